// The C-FIND answers built and waiting for their peers to take them, all associations together: what
// an association holds from the first response of a batch built to the end of its send (the
// responses' bytes, and the lines that log them once they are sent), counted by peer address
// (AddressShares). A peer that reads slowly, or never, holds its part until its send ends. While the answers
// waiting hold more than the budget, an address holding more than its fair part of it sends its responses one
// by one as it builds them; one within its fair part (a fresh modality beside strangers who leave their
// answers unread) still sends them a batch at a time. However many peers leave their answers unread, what
// they hold beyond twice the budget is one response each, besides their own requests; what the
// kernel holds for each is bounded by the socket's own low-water mark (kAnswerNotSentLowWaterBytes).
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

inline constexpr std::uint64_t kWaitingAnswerBudgetBytes = 64u * 1024u * 1024u;
// Tests may lower it.
extern std::atomic<std::uint64_t> g_WaitingAnswerBudgetBytes;

// What a provider's socket may hold of an answer beyond what its peer has been sent
// (TCP_NOTSENT_LOWAT): a send waits while more is queued, so a peer that does not read costs the
// kernel this much and what is on its way, not a send buffer grown to megabytes; one that reads
// keeps every byte its window takes in flight.
inline constexpr int kAnswerNotSentLowWaterBytes = 16 * 1024;
// Sets it on a provider's socket; false when the kernel refuses it.
bool BoundUnsentAnswer(int socket);

// One batch of responses from its first response built to its send's end.
class WaitingAnswer {
 public:
  // Begins a batch for the peer at `address` and reserves what it may build before it sends it:
  // `most` bytes while the answers waiting leave room for that many more, or while the address
  // holds no more than its fair part of the budget with them; else none (each response goes out
  // as it is built).
  WaitingAnswer(const in_addr& address, std::uint64_t most);
  ~WaitingAnswer();
  WaitingAnswer(const WaitingAnswer&) = delete;
  WaitingAnswer& operator=(const WaitingAnswer&) = delete;

  // The bytes the batch may build before it is sent: once it holds as many, it goes.
  std::uint64_t Limit() const { return limit_; }
  // What the batch holds now (its responses' bytes and their log lines); counted once it is more
  // than was reserved.
  void Holds(std::uint64_t bytes);

  // What the answers waiting hold now, all addresses together, and of one address.
  static std::uint64_t Waiting();
  static std::uint64_t WaitingFor(const in_addr& address);

 private:
  const in_addr address_;
  std::uint64_t limit_ = 0;
  std::uint64_t counted_ = 0;
};
