// The C-FIND answers built and waiting for their peers to take them, all associations together: what
// an association holds while its send is under way (the responses' bytes, and the lines that log
// them once they are sent). A peer that reads slowly, or never, holds its part until its send ends.
// While the answers waiting hold more than the budget, every association sends its responses one by
// one as it builds them: however many peers leave their answers unread, what they hold beyond the
// budget is one response each, besides their own requests.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr std::uint64_t kWaitingAnswerBudgetBytes = 64u * 1024u * 1024u;
// Tests may lower it.
extern std::atomic<std::uint64_t> g_WaitingAnswerBudgetBytes;

class WaitingAnswer {
 public:
  // Counts `bytes` as waiting for its peer until it goes out of scope.
  explicit WaitingAnswer(std::uint64_t bytes);
  ~WaitingAnswer();
  WaitingAnswer(const WaitingAnswer&) = delete;
  WaitingAnswer& operator=(const WaitingAnswer&) = delete;

  // How many bytes of responses an answer may build before it sends them: `most` while the answers
  // waiting leave room for that many more, else 0 (each response goes out as it is built).
  static std::uint64_t BytesPerSend(std::uint64_t most);
  // What the answers waiting hold now.
  static std::uint64_t Waiting();

 private:
  std::uint64_t bytes_;
};
