// The TCP plumbing that the DICOM server, the requesters and the HL7 transport share: finding a
// host, connecting within a time, time-outs, no-delay and sending every byte. Sockets are plain
// descriptors owned by their callers; nothing here closes one.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The host read as a dotted IPv4 address, else the first IPv4 address its name resolves to. False
// when it is neither.
bool ResolveIPv4(const std::string& host, in_addr& address);

// Connects the (blocking) socket to address and port within timeoutMs: a peer that never completes
// the handshake fails the attempt instead of holding the caller for the kernel's own limit, about two
// minutes. The socket is blocking again afterwards. When `stop` is given and becomes true, the
// attempt fails within a tenth of a second. On failure errno says why (ECONNREFUSED, ETIMEDOUT,
// EINTR for the stop, ...).
bool ConnectWithin(int socket, const in_addr& address, std::uint16_t port, int timeoutMs,
                   const std::atomic<bool>* stop = nullptr);

// Sets the receive and the send time-out of a socket, in milliseconds.
void SetSocketTimeouts(int socket, int receiveMs, int sendMs);

// Every message goes out as soon as it is written: without it each exchange waits for the peer's
// delayed acknowledgement.
void SetNoDelay(int socket);

// Sends every byte, continuing after partial sends and interruptions, never raising SIGPIPE. False
// when the connection failed first.
bool SendAll(int socket, const void* data, std::size_t length);
