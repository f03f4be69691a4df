#include "net/ConnectionEnds.h"

#include "net/RefusalTrace.h"
#include "net/ServerAccess.h"
#include "platform/Text.h"

std::string ClosedByServiceText(const char* port, const std::string& address, const std::string& why) {
  return Format("The %s connection from %s was closed by the service%s", port, address.c_str(), why.c_str());
}

std::string ClosedByPeerText(const char* port, const std::string& address, bool reset,
                             const std::string& when) {
  return Format("The %s connection from %s was %s by the peer %s", port, address.c_str(),
                reset ? "reset" : "closed", when.c_str());
}

void ReportClosedByService(const char* port, const in_addr& address, const std::string& why) {
  if (RefusalTrace::Count(address)) ReportRefusal(ClosedByServiceText(port, DottedAddress(address), why));
}
