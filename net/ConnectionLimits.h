// The limits that keep a port serving the next well-behaved peer however others abuse it: the whole
// deadlines of a connection's set-up, as DICOM's ARTIM timer means them, however slowly its bytes
// come. Each is a constant, and an atomic copy that connections read and tests may lower. The
// README lists them.
#pragma once

#include <atomic>
#include <chrono>

// A DICOM connection has this long from its accept to finish its TLS handshake (on a TLS port) and
// to send its whole A-ASSOCIATE-RQ; then its association is closed "Failed (time out)".
inline constexpr int kSetUpDeadlineMs = 30000;
extern std::atomic<int> g_SetUpDeadlineMs;

// An HL7 message has this long from its first byte to arrive whole; then the connection is closed
// as after a message cut short.
inline constexpr int kHL7MessageDeadlineMs = 30000;
extern std::atomic<int> g_HL7MessageDeadlineMs;

// Milliseconds from now until `deadline`, at most `limit` and at least 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline, int limit);
