// A connection's place among those the server holds open: admitted at its accept when its peer
// address has room for one more and the server for one more open connection (the caps of
// net/ConnectionLimits.h), released when the connection ends. A peer that opens connections and
// holds them, idle or busy, can thus fill its own share and no one else's.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

class ConnectionAdmission {
 public:
  // The admission of a connection from `address`; null, with the cap that refused it in `refusal`,
  // when it must be closed at once.
  static std::unique_ptr<ConnectionAdmission> Admit(const in_addr& address, std::string& refusal);
  ~ConnectionAdmission();
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // Connections of `address` open now, and connections open in all.
  static int OpenFrom(const in_addr& address);
  static int Open();

 private:
  explicit ConnectionAdmission(std::uint32_t address) : address_(address) {}
  const std::uint32_t address_;
};
