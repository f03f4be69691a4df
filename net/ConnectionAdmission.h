// A connection's place among those the server holds open: admitted at its accept when its peer
// address has room for one more and the server for one more open connection (the caps of
// net/ConnectionLimits.h), given back when its socket closes. A peer that opens connections and
// holds them, idle or busy, can thus fill its own share and no one else's.
//
// A full table still lets a fresh peer in: the connection that has gone longest without progress
// makes way for it. First one still in its set-up (its TLS handshake and A-ASSOCIATE-RQ; on the HL7
// port, its first whole message) g_MakesWayAfterMs after its accept, then one idle that long
// between requests or messages (a quiet association, a kept HL7 connection); of those alike, the
// one of the address holding most places, and of that address the one waiting longest. Beyond its
// address's cap, the address's own connection goes; beyond the total, one of an address holding
// more places than the newcomer's, and never the only connection of an address while another
// holds more. A connection in the middle of a request or an answer, or in
// its first seconds, never goes: where none may, the new connection is closed at once.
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
  // woken here, its address in `madeWay` (else it is left as it was): one in set-up or on the HL7
  // port is shut down, an association only for reading, so that its own thread can send its
  // A-ABORT. That thread then ends it, saying why (WhyMadeWay), and closes its descriptor.
  static std::unique_ptr<ConnectionAdmission> Admit(const in_addr& address, int socket, std::string& refusal,
                                                    in_addr* madeWay = nullptr);
  ~ConnectionAdmission();
  ConnectionAdmission(const ConnectionAdmission&) = delete;
  ConnectionAdmission& operator=(const ConnectionAdmission&) = delete;

  // The connection has finished its set-up, and is busy with what follows (an A-ASSOCIATE-AC, an
  // answer).
  void EndSetUp();
  // In the middle of a request or an answer: it never makes way meanwhile. False when it has made
  // way already: the connection must end.
  bool Busy();
  // Between requests or messages: once idle for g_MakesWayAfterMs it may make way. An association's
  // place is then shut down for reading only (`abortable`), so that it can still send its A-ABORT.
  // Neither changes a connection still in its set-up, which may make way busy or not.
  void Idle(bool abortable);
  // Its socket is closed (or about to be, by its own thread): its place is given back.
  void LeaveWire();
  // Whether it made way for another connection.
  bool MadeWay() const;
  // Why it made way, in the journal's words: "to make way for a new connection, still in its set-up
  // 5012 ms after its accept", or "idle for 7300 ms between <between>".
  std::string WhyMadeWay(const char* between) const;

  // Connections of `address` open now, connections open in all, and those of them in set-up and
  // those idle that may make way.
  static int OpenFrom(const in_addr& address);
  static int Open();
  static int InSetUp();
  static int IdleNow();

  struct Place;

 private:
  explicit ConnectionAdmission(Place* place) : place_(place) {}
  Place* const place_;
};
