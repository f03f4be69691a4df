// What one request or message in progress holds of the bytes that everything being received
// shares, the DICOM port's requests and the HL7 port's open messages together
// (g_UnfinishedRequestBudgetBytes): a stranger's stalled requests and frames can never hold more of
// the process's memory than that, and the small requests of others go on.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>

enum class ShareResize {
  Done,             // the share is the size asked
  PastBudget,       // the growth would take what every share holds past the budget, or, for a share
                    // beyond kSmallRequestBytes, past the part of it large requests may take
  PastAddressPart,  // the growth would take what the shares of its address hold past their part
};

class RequestBudgetShare {
 public:
  RequestBudgetShare() = default;
  // A share that also counts with the other shares of `address`, which together may hold only
  // their part of the budget (kAddressBudgetParts).
  explicit RequestBudgetShare(const in_addr& address) : address_(address.s_addr) {}
  ~RequestBudgetShare();
  RequestBudgetShare(const RequestBudgetShare&) = delete;
  RequestBudgetShare& operator=(const RequestBudgetShare&) = delete;

  // Makes the share `bytes`; when the growth does not fit, the share is kept as it was. A share
  // that shrinks always fits.
  ShareResize Resize(std::uint64_t bytes);
  std::uint64_t Bytes() const { return bytes_; }

 private:
  ShareResize ResizeWithinBudget(std::uint64_t bytes);

  std::optional<std::uint32_t> address_;
  std::uint64_t bytes_ = 0;
};

// What every share holds together now.
std::uint64_t UnfinishedRequestBytes();
// What the shares of `address` hold together now.
std::uint64_t UnfinishedRequestBytesFrom(const in_addr& address);
