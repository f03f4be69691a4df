// The limits that keep a port serving the next well-behaved peer however others abuse it: the whole
// deadlines of a connection's set-up, as DICOM's ARTIM timer means them, however slowly its bytes
// come. Each is a constant, and an atomic copy that connections read and tests may lower. The
// README lists them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "net/LogWriteQueue.h"
#include "worklist/KeptWorklistConnections.h"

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

// At most this many connections from one peer address may be open at once (in set-up or
// established), both ports together, and never more than half of all the server keeps open;
// beyond it a connection of that address that has gone longest without progress makes way for the
// new one, or the new one is closed at once (net/ConnectionAdmission.h). A burst of 200 modalities behind one
// NAT fits where the descriptor limit leaves room for 400 connections, and one address can never take every
// place from the others. A connection counts from its accept until its socket closes.
inline constexpr int kMaxConnectionsPerAddress = 256;
extern std::atomic<int> g_MaxConnectionsPerAddress;
int MaxConnectionsPerAddress();

// A connection makes way for a newcomer beyond a cap only once it has gone this long without
// progress: still in its set-up this long after its accept (a TLS handshake and an A-ASSOCIATE-RQ,
// or an HL7 sender's first message, take far less, even a burst's behind one NAT address), or idle
// this long between requests or messages. Tests may lower it.
inline constexpr int kMakesWayAfterMs = 5000;
extern std::atomic<int> g_MakesWayAfterMs;

// What one open connection may cost in descriptors while it is served: its socket, its log file,
// and the database connection its search or order holds (SQLite's main file and its write-ahead
// log; the shared-memory file is one for the process).
inline constexpr int kDescriptorsPerConnection = 4;
// The descriptors that come with no connection: the standard streams, the listeners, the log
// database, the folders walked, the connections kept open between searches (two each), and the
// association text files being written, one a log writer (net/LogWriteQueue.h).
inline constexpr int kDescriptorsBesideConnections =
    32 + 2 * static_cast<int>(KeptWorklistConnections::kMaxKept) + LogWriteQueue::kWriterThreads;

// Open connections of both ports together take at most the descriptors the limit leaves beside
// what the process holds without them, so that the limit is met at the door, never inside a
// search. Tests may set a number instead (0: what the limit leaves).
extern std::atomic<int> g_MaxOpenConnections;
int MaxOpenConnections();
// The connections a descriptor limit leaves room for.
int MaxOpenConnectionsUnder(long descriptorLimit);

// Of the connections from one address that are refused (by a cap, an allow-list or TLS) or closed
// before their first PDU, the first this many in a minute leave their whole trace: the journal
// line and, on the DICOM port, the association's text file and row. The rest of that minute are
// counted, and one journal line per address gives the count.
inline constexpr int kTracedRefusalsPerMinute = 10;
extern std::atomic<int> g_TracedRefusalsPerMinute;
// The length of that minute; tests may shorten it.
extern std::atomic<int> g_RefusalMinuteMs;

// A request (its command and data set, every PDU of them) has this long from its first byte to
// arrive whole, however slowly its bytes trickle in; then its association ends with an A-ABORT.
// Between requests the association's silence time-out alone applies.
inline constexpr int kRequestDeadlineMs = 30000;
extern std::atomic<int> g_RequestDeadlineMs;

// The bytes that the requests being received hold, all associations together, with the messages
// being received on the HL7 port (their open frames), counted by peer address (RequestBudgetShare).
// An address may take all that no other address is waiting for. When a request or frame of another
// address needs room beyond it, and that address holds less than its fair part (the budget over the
// addresses holding any, itself counted), the address holding most yields its largest request or
// frame: the request's association ends with an A-ABORT, the frame is cut short and its connection
// closed. An asker at or past its fair part, or for whom no room can be made, is itself refused so.
// Tests may lower it.
inline constexpr std::uint64_t kUnfinishedRequestBudgetBytes = 256u * 1024u * 1024u;
extern std::atomic<std::uint64_t> g_UnfinishedRequestBudgetBytes;
// How long a request or frame that room is made for waits, at most, for those cut short to let go
// of their bytes: their threads are woken at once, so a moment is plenty. Tests may lower it.
inline constexpr int kBudgetRoomWaitMs = 2000;
extern std::atomic<int> g_BudgetRoomWaitMs;

// A PDU that announces a length beyond this, 16 times the maximum the provider announces, is
// refused at its header: far more than a peer that rounds the maximum up to 64 KiB sends, or one
// that puts a whole worklist identifier in one PDU.
inline constexpr std::uint64_t kMaxReadPduLength = 1024u * 1024u;
