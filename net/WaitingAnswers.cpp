/*
 * Each WaitingAnswer charges its bytes to its peer's address in one process-wide AddressShares,
 * under one mutex. The constructor reserves, Holds raises the charge and the destructor gives it
 * back, so the object must live until the send has ended.
 */
#include "net/WaitingAnswers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <mutex>

#include "platform/AddressShares.h"

std::atomic<std::uint64_t> g_WaitingAnswerBudgetBytes{kWaitingAnswerBudgetBytes};

namespace {

struct Answers {
  std::mutex mutex;
  AddressShares shares;
};

// Never destroyed: an association may end while the process does.
Answers& TheAnswers() {
  static Answers* answers = new Answers;
  return *answers;
}

}  // namespace

bool BoundUnsentAnswer(int socket) {
  const int bytes = kAnswerNotSentLowWaterBytes;
  return ::setsockopt(socket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bytes, sizeof bytes) == 0;
}

WaitingAnswer::WaitingAnswer(const in_addr& address, std::uint64_t most) : address_(address) {
  Answers& waiting = TheAnswers();
  const std::uint64_t budget = g_WaitingAnswerBudgetBytes.load();
  std::lock_guard<std::mutex> lock(waiting.mutex);
  // Within the budget anyone gets room; beyond it, only an address within its fair part. Otherwise
  // the limit stays 0.
  if (waiting.shares.Held() + most <= budget || waiting.shares.WithinFairPart(address.s_addr, most, budget))
    limit_ = most;
  counted_ = limit_;
  waiting.shares.Add(address_.s_addr, counted_);
}

WaitingAnswer::~WaitingAnswer() {
  Answers& waiting = TheAnswers();
  std::lock_guard<std::mutex> lock(waiting.mutex);
  waiting.shares.Remove(address_.s_addr, counted_);
}

void WaitingAnswer::Holds(std::uint64_t bytes) {
  // The charge only grows: with 1000 reserved, holding 600 changes nothing and 1500 adds 500. The
  // destructor therefore removes exactly counted_.
  if (bytes <= counted_) return;
  Answers& waiting = TheAnswers();
  std::lock_guard<std::mutex> lock(waiting.mutex);
  waiting.shares.Add(address_.s_addr, bytes - counted_);
  counted_ = bytes;
}

std::uint64_t WaitingAnswer::Waiting() {
  Answers& waiting = TheAnswers();
  std::lock_guard<std::mutex> lock(waiting.mutex);
  return waiting.shares.Held();
}

std::uint64_t WaitingAnswer::WaitingFor(const in_addr& address) {
  Answers& waiting = TheAnswers();
  std::lock_guard<std::mutex> lock(waiting.mutex);
  return waiting.shares.HeldBy(address.s_addr);
}
