// The MLLP order server: the thread routine of one accepted HL7 connection.
#pragma once

#include <atomic>
#include <cstddef>

struct ConnectionRecord;

// The receive and send time-out of an HL7 connection, in milliseconds; tests may lower it.
extern std::atomic<int> g_HL7ConnectionTimeoutMs;
// The largest message accepted; a longer one is discarded unread.
inline constexpr std::size_t kMaxHL7MessageSize = 16 * 1024 * 1024;

// Serves one connection: receives one MLLP message, keeps its raw copy, applies its order to the
// worklist, acknowledges it when that is wanted, then closes the connection and frees the record.
void HL7ConnectionThread(ConnectionRecord* connection);
