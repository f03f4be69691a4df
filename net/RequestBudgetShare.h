// What one association's request in progress holds of the bytes that the requests being received
// share, all associations together (g_UnfinishedRequestBudgetBytes): a stranger's stalled requests
// can never hold more of the process's memory than that, and the small requests of others go on.
#pragma once

#include <cstdint>

class RequestBudgetShare {
 public:
  RequestBudgetShare() = default;
  ~RequestBudgetShare();
  RequestBudgetShare(const RequestBudgetShare&) = delete;
  RequestBudgetShare& operator=(const RequestBudgetShare&) = delete;

  // Makes the share `bytes`. False, the share kept as it was, when the growth does not fit: past
  // the budget, or, for a share beyond kSmallRequestBytes, past the part of it large requests may
  // take. A share that shrinks always fits.
  bool Resize(std::uint64_t bytes);
  std::uint64_t Bytes() const { return bytes_; }

 private:
  std::uint64_t bytes_ = 0;
};

// What every share holds together now.
std::uint64_t UnfinishedRequestBytes();
