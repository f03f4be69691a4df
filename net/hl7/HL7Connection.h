// One accepted HL7 connection: a stream of MLLP-framed messages read one after another, and the
// answers written back. Every byte that comes in or goes out of an HL7 connection passes through
// this class (ReadSome, ReadableAtOnce, Send), so that a layer under it (TLS, say) has one place to
// go; nothing else calls recv or send on its socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/Connection.h"
#include "net/ConnectionAdmission.h"
#include "net/RequestBudgetShare.h"
#include "net/tls/TlsContext.h"

// The receive time-out inside a message and the send time-out of an answer, in milliseconds.
inline constexpr int kHL7ReceiveTimeoutMs = 5000;
// How long a kept connection may stay quiet between two messages (and before its first) before
// the service closes it, in milliseconds.
inline constexpr int kHL7IdleTimeoutMs = 60000;
// The two time-outs as connections read them; tests may lower them.
extern std::atomic<int> g_HL7ConnectionTimeoutMs;
extern std::atomic<int> g_HL7IdleTimeoutMs;

// The largest message accepted, counted between the start byte and the end byte (MllpMessageLength);
// a longer one is discarded unread.
inline constexpr std::size_t kMaxHL7MessageSize = 16 * 1024 * 1024;
// From this size on a message is a large one: its buffers are mapped apart, it is decoded and
// parsed in its turn, and its orders commit in a group of their own.
inline constexpr std::size_t kLargeHL7Message = 1024 * 1024;

enum class MllpReceive {
  // `message` holds one message: its bytes up to and including its end block (0x1C, with the
  // 0x0D that follows it when one does). Bytes behind it stay for the next message.
  Message,
  // The peer closed, failed or fell silent for the receive time-out in the middle of a message:
  // `message` holds the bytes it sent, which have no end block.
  Unended,
  // The peer closed, failed or fell silent before the first byte of a message.
  Nothing,
  // The message outgrew kMaxHL7MessageSize before its end block; what was read of it is dropped.
  Overlong,
  // The message, still open, would have taken what the requests and messages being received hold
  // past their budget, or was cut short to make room for another address's (RequestBudgetShare):
  // it is cut short there, with its journal line, and what was read of it is dropped.
  OverBudget,
  // A TLS handshake was all that had come: the connection waits quietly for its first message.
  Established,
  // Only bytes between frames had come (behind an end block, before the next start byte), and were
  // dropped: the connection waits quietly for its next message.
  BetweenFrames,
};

class HL7Connection {
 public:
  // Takes the accepted socket, which it closes when it is destroyed, and sets its time-outs. With
  // `tls` (a TLS port) the first Receive runs the TLS handshake, on the connection thread its first
  // bytes woke, bounded by the receive time-out; a failed one is logged and reads as Nothing.
  // `peer` is the sender's address, for that log line.
  // `admission` is its place under the caps of open connections (none in tests).
  explicit HL7Connection(int socket, std::shared_ptr<const TlsContext> tls = nullptr, std::string peer = "",
                         std::unique_ptr<ConnectionAdmission> admission = nullptr);
  ~HL7Connection();
  HL7Connection(const HL7Connection&) = delete;
  HL7Connection& operator=(const HL7Connection&) = delete;

  // Reads the next message. The receive time-out applies to each wait for bytes. While it arrives,
  // what the connection holds of it is a share of the budget of what is being received; once it is
  // handed out, or the connection falls quiet, the connection holds none.
  MllpReceive Receive(std::string& message);
  // Its first message has come whole: it is past its set-up.
  void EndSetUp();
  // It waits quietly for its next message, and may make way for a new connection once it has
  // waited a while (ConnectionAdmission); its next message has come: false when it has made way
  // meanwhile, and must be closed.
  void Quiet();
  bool Busy();
  const in_addr& PeerAddress() const { return peerAddress_; }
  // Whether the bytes of a message that never came whole (`bytes` of them) are kept as a raw message
  // file. On a connection still in set-up they count with the refusals of its address, so that a
  // flood of fragments leaves a bounded trace: the first few a minute are kept, and logged.
  bool KeepsFragment(std::size_t bytes);
  // Sends every byte in one send call; false when the connection failed first.
  bool Send(std::string_view bytes);

  // Whether bytes of the next message have already been read (they came with the last one), so
  // that a wait on the socket would not see them. A TLS layer adds here the bytes it has
  // decrypted and not handed out yet: poll on the socket cannot see those either.
  bool HasBufferedBytes() const { return !buffer_.empty() || link_.HasPendingBytes(); }
  // Whether bytes can be read without waiting: held in the buffer, or come on the socket.
  bool HasBytesToRead() { return HasBufferedBytes() || ReadableAtOnce(); }
  // Whether bytes can be read, or the peer closed, within that many milliseconds.
  bool HasBytesToReadWithin(int milliseconds);

  // The descriptor an idle wait polls on; never read from or written to outside this class.
  int Descriptor() const { return socket_; }
  // Ends the connection from another thread (a stop): a read or send that waits on it returns at
  // once and every later one fails. The descriptor stays open until the destructor.
  void WakeUp();

 private:
  MllpReceive ReadFrame(std::string& message);
  // The journal's line for bytes skipped outside a frame, when they are noise: at most once a minute.
  void NameNoise(std::string_view skipped);
  // Makes room for `more` bytes behind those held, the budget charged first; nothing changes when
  // that does not fit.
  ShareResize MakeRoom(std::size_t more);
  // Ends the open frame of `bytes` bytes that did not fit (`why`), with its journal line.
  MllpReceive CutShort(std::size_t bytes, ShareResize why);
  // What the buffer holds on the heap.
  std::uint64_t HeldBytes() const;

  // The socket's two primitives: bytes read (0 at the peer's close, -1 on a failure or time-out),
  // and whether bytes can be read without waiting (a TLS layer counts its decrypted bytes here too).
  long ReadSome(char* into, std::size_t size);
  // The TLS handshake of a TLS port; false (logged) when it failed or stalled.
  bool Handshake();
  bool ReadableAtOnce();
  // Before a read inside a message: lowers the receive time-out to what is left of the message's
  // deadline (g_HL7MessageDeadlineMs from its first byte); false once nothing is left.
  bool WithinMessageDeadline();
  void SetReceiveTimeout(int milliseconds);

  const int socket_;
  // The socket in the clear, or under TLS once the handshake has run.
  Connection link_;
  std::shared_ptr<const TlsContext> tls_;
  const std::string peer_;
  const in_addr peerAddress_;
  std::unique_ptr<ConnectionAdmission> admission_;
  // What `buffer_` holds of the budget.
  RequestBudgetShare budget_;
  // Bytes read and not yet handed out as a message; `scanned_` of them hold no end byte.
  std::string buffer_;
  std::size_t scanned_ = 0;
  // When the message whose first bytes `buffer_` holds must have come whole.
  std::chrono::steady_clock::time_point messageEnds_;
  // Its first byte has come, or noise before it that was dropped: its deadline runs, so that noise
  // trickled before a frame holds the connection no longer than a message would.
  bool messageBegun_ = false;
  int receiveTimeoutMs_;
  // A message has ended and the next has not begun: bytes before a start byte are dropped.
  bool behindEndBlock_ = false;
  // No message has come whole yet.
  bool setUp_ = true;
  // The peer reset the connection: why the bytes of a message never whole ended.
  bool peerReset_ = false;
};
