// One TCP connection as its readers and writers see it, in the clear or under TLS: the upper
// layer, the requesters, the MLLP intake and the HL7 sender all receive and send through this one
// type, so that each of them works unchanged over TLS.
//
// The descriptor belongs to whoever made the connection, who closes it; this only reads, writes,
// handshakes and, for TLS, says goodbye (close_notify). All of it happens on the owner's thread;
// another thread may only shut the descriptor down, which wakes a blocked receive.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class TlsContext;
typedef struct ssl_st SSL;

class Connection {
 public:
  Connection() = default;
  explicit Connection(int socket) : socket_(socket) {}
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Socket() const { return socket_; }
  bool IsTls() const { return tls_ != nullptr; }
  // Whether the TLS handshake resumed an earlier session instead of a full one.
  bool Resumed() const;

  // The TLS handshake as server or as client, finished within `timeoutMs` however slowly the peer
  // sends (a silent peer, or plain bytes on a TLS port, fail it). A client checks that the server's
  // certificate names `host` (a name or a dotted address). False with the cause in `error`; the
  // connection then carries nothing more.
  bool AcceptTls(const TlsContext& context, int timeoutMs, std::string& error);
  bool ConnectTls(TlsContext& context, const std::string& host, int timeoutMs, std::string& error);

  // As recv and send on a blocking socket with its time-outs: the bytes moved, 0 when the peer
  // closed (receive only), -1 on failure. A failed receive says whether the receive time-out ended it.
  ssize_t Receive(void* buffer, std::size_t capacity);
  ssize_t Send(const void* data, std::size_t length);
  bool SendAll(const void* data, std::size_t length);
  bool LastReceiveTimedOut() const { return receiveTimedOut_; }
  // Whether bytes are at hand now, without waiting.
  bool Readable() const;
  // Whether TLS holds bytes it has taken off the socket and not handed out yet, which a wait on the
  // socket cannot see.
  bool HasPendingBytes() const;
  // Waits until bytes are at hand, the peer closed or the wait failed (true: a receive tells which),
  // or until the peer has been silent for `silenceMs` (false): it sent nothing and read nothing of
  // what it was sent. A peer reading a long answer out of the socket's buffers is not silent,
  // however long ago the last byte went out: its receive window moves on as it reads.
  bool AwaitBytes(int silenceMs) const;

  // Sends the TLS close_notify once, unless the connection failed; nothing in the clear.
  void EndTls();

  // The bytes handed to the socket since the connection began, which is what the peer's TCP
  // acknowledges: in the clear what was sent, under TLS its records and its handshake. This and
  // WireBytesTaken may be asked on any thread (the interrupt's close asks them).
  std::uint64_t WireBytesSent() const { return wireSent_.load(); }
  // How many of those the peer's end has taken: what its TCP acknowledged. A peer's reset comes
  // with an acknowledgement of all its end received, which the kernel does not act on, and a peer
  // that reads its answer and resets at once has often let no acknowledgement of the answer's last
  // segment go before it: after a reset, what was on its way to the peer then counts as taken too.
  // All the bytes sent on a socket that tells nothing of it.
  std::uint64_t WireBytesTaken() const;

 private:
  // A new TLS state on the descriptor; false, with the cause, when there is no memory for one.
  bool BeginTls(const TlsContext& context, std::string& error);
  bool Handshake(bool asServer, int timeoutMs, std::string& error);
  void Release();

  int socket_ = -1;
  SSL* tls_ = nullptr;
  bool failed_ = false;
  bool receiveTimedOut_ = false;
  // Counts what TLS has written to the socket so far.
  void CountTlsWire();

  // Whether a receive or a send met the peer's reset.
  std::atomic<bool> peerReset_{false};
  std::atomic<std::uint64_t> wireSent_{0};
};
