// A connection's place among those the server holds open: admitted at its accept when its peer
// address has room for one more in set-up and the server for one more open connection (the caps
// of net/ConnectionLimits.h), released when the connection ends. A peer that opens connections and
// sends nothing can thus fill its own share and no one else's.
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

  // The set-up is over (the A-ASSOCIATE-RQ, or the first HL7 message, has come whole): the
  // connection no longer counts against its address's set-up cap. Once; later calls do nothing.
  void EndSetUp();

  // Connections of `address` in set-up, and connections open, now.
  static int InSetUp(const in_addr& address);
  static int Open();

 private:
  explicit ConnectionAdmission(std::uint32_t address) : address_(address) {}
  const std::uint32_t address_;
  bool inSetUp_ = true;
};
