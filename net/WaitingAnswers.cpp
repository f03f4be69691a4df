#include "net/WaitingAnswers.h"

std::atomic<std::uint64_t> g_WaitingAnswerBudgetBytes{kWaitingAnswerBudgetBytes};

namespace {

std::atomic<std::uint64_t> waiting{0};

}  // namespace

WaitingAnswer::WaitingAnswer(std::uint64_t bytes) : bytes_(bytes) { waiting += bytes_; }

WaitingAnswer::~WaitingAnswer() { waiting -= bytes_; }

std::uint64_t WaitingAnswer::BytesPerSend(std::uint64_t most) {
  return waiting.load() + most <= g_WaitingAnswerBudgetBytes.load() ? most : 0;
}

std::uint64_t WaitingAnswer::Waiting() { return waiting.load(); }
