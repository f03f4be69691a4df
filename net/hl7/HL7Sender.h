// The MLLP order sender: one already framed message to an HL7 host, and its answer.
#pragma once

#include <atomic>
#include <string>

class TlsContext;

// The time-outs of the sender, in milliseconds; tests may lower them. The send time-out also limits
// the connection attempt.
extern std::atomic<int> g_HL7SendReceiveTimeoutMs;
extern std::atomic<int> g_HL7SendTimeoutMs;

// Connects to host (a dotted IPv4 address, or a name to resolve) at port within the send time-out,
// sends the length bytes at data and waits once for an answer. The answer's CR, LF and printable bytes from
// 0x21 to 0x7F are appended to reply, and every byte of it is kept as a message file in today's log folder.
// True when every byte was sent, whatever the answer; false for an empty host and every failure to connect.
// With `tls` the message goes only under TLS: a failed handshake sends nothing and returns false.
bool SendHL7Message(const std::string& host, int port, const char* data, int length, std::string& reply,
                    TlsContext* tls = nullptr);
