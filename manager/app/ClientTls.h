// The TLS of the manager's own clients. The worklist server of the query dialog and the HL7 host are
// reached under TLS when their profile section holds "TLS=1", one more value beside the host and
// the port. The client shows the certificate and key of "TLS Certificate File" and "TLS Private Key
// File" when they are set, and checks the server's certificate against "TLS CA File" (else against
// the system's trusted CAs) and against the host it was asked to reach.
#pragma once

#include <memory>
#include <string>

#include "net/tls/TlsContext.h"

inline constexpr const char* kClientTlsValue = "TLS";
// The profile section of the HL7 host that the sender and the record commands send to.
inline constexpr const char* kHL7HostProfileSection = "HL7 Host";

// True with `tls` null when the section's TLS is off, with a context when it is on. False, after
// telling the user which setting cannot be used and why, when the files cannot be used: the
// client then does not connect at all, rather than in the clear.
bool ClientTlsFor(const std::string& section, std::shared_ptr<TlsContext>& tls);
