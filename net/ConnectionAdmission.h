// A connection's place among those the server holds open: admitted at its accept when its peer
// address has room for one more and the server for one more open connection (the caps of
// net/ConnectionLimits.h), given back when its socket closes. A peer that opens connections and
// holds them, idle or busy, can thus fill its own share and no one else's.
//
// A full table still lets a fresh peer in: a connection that has not finished its set-up (its TLS
// handshake and A-ASSOCIATE-RQ; on the HL7 port, its first whole message) makes way for it. Beyond
// its address's cap, the address's own connection that has waited longest without finishing its
// set-up goes; beyond the total, the longest-waiting one of the address that holds the most
// connections in set-up, so that a stranger's flood of silent connections from one address or many
// pushes out its own, never a modality's one connection. A connection past its set-up is never
// pushed out: beyond the caps with none in set-up, the new connection is closed at once.
//
// What a connection leaves to do once its socket has closed (an association's log file and record)
// holds no place: the log writers do it behind the connection (LogWriteQueue), and no connection
// ever waits for them.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class ConnectionAdmission {
 public:
  // The admission of the connection `socket` from `address`, in set-up; null, with the cap that
  // refused it in `refusal`, when it must be closed at once. A connection that makes way for it is
  // shut down here, its address in `madeWay` (else it is left as it was); its own thread then
  // ends it as a connection its peer closed, and closes its descriptor.
  static std::unique_ptr<ConnectionAdmission> Admit(const in_addr& address, int socket, std::string& refusal,
                                                    in_addr* madeWay = nullptr);
  ~ConnectionAdmission();
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // The connection has finished its set-up: from now on it never makes way for another.
  void EndSetUp();
  // Its socket is closed (or about to be, by its own thread): its place is given back.
  void LeaveWire();
  // Whether it made way for another connection.
  bool MadeWay() const;

  // Connections of `address` open now, and connections open in all.
  static int OpenFrom(const in_addr& address);
  static int Open();

  struct Place;

 private:
  explicit ConnectionAdmission(Place* place) : place_(place) {}
  Place* const place_;
};
