// Until the MLLP order server is in place, an HL7 connection is accepted and closed at once, so
// that the HL7 listener can run. The order server replaces this file with its own thread routine.
#include <unistd.h>

#include "net/ServerRuntime.h"

void HL7ConnectionThread(ConnectionRecord* connection)
{
    ::close(connection->socket);
    delete connection;
}
