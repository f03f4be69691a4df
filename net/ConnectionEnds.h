// The journal's words for a connection that ended before it was served, or that the service ended:
// who closed it, the service or its peer, why, and the peer's address, so that a connection the
// service pushed out or timed out is never told as one its peer gave up.
#pragma once

#include <netinet/in.h>

#include <string>

// "The DICOM connection from 10.0.0.7 was closed by the service <why>", `why` beginning with what
// follows "service": " at once: the server holds ...", " to make way for ...", " at its set-up
// deadline: ...".
std::string ClosedByServiceText(const char* port, const std::string& address, const std::string& why);
// "The DICOM connection from 10.0.0.7 was closed by the peer <when>", or "reset by the peer".
std::string ClosedByPeerText(const char* port, const std::string& address, bool reset,
                             const std::string& when);

// The line of ClosedByServiceText in the journal, counted with the refusals of `address`
// (RefusalTrace), so that a flood leaves a bounded trace.
void ReportClosedByService(const char* port, const in_addr& address, const std::string& why);
