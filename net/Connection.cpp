/*
 * Moves bytes over a socket either with plain recv and send or through an OpenSSL session, chosen
 * on each call by whether tls_ is set. BeginTls creates the session, Handshake drives it against a
 * deadline, and Receive and Send then use it until EndTls or a failure sets failed_. Alongside,
 * wireSent_ counts the bytes given to the socket, which WireBytesTaken sets against what the
 * kernel reports as acknowledged; a reset met by Receive or Send changes that sum.
 */
#include "net/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "net/tls/TlsContext.h"
#include "platform/Text.h"

namespace {

// Why a handshake step failed, in the words an operator can act on.
std::string HandshakeFailure(SSL* tls, int error) {
  const long verified = SSL_get_verify_result(tls);
  if (verified != X509_V_OK) {
    ERR_clear_error();
    return Format("the peer's certificate is refused: %s", X509_verify_cert_error_string(verified));
  }
  // SSL_ERROR_SYSCALL with an empty queue carries no OpenSSL reason. This relies on Handshake
  // clearing the queue before each step: a stale entry would select the other text.
  if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0))
    return TakeTlsErrorText("the peer closed the connection");
  return TakeTlsErrorText("the connection failed");
}

}  // namespace

Connection::~Connection() { Release(); }

// The source is left without descriptor or session, so its destructor frees nothing. Each atomic
// is carried over on its own; the move as a whole is not atomic.
Connection::Connection(Connection&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)),
      tls_(std::exchange(other.tls_, nullptr)),
      failed_(other.failed_),
      receiveTimedOut_(other.receiveTimedOut_),
      peerReset_(other.peerReset_.load()),
      wireSent_(other.wireSent_.exchange(0)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Frees the replaced session without a close_notify. The old descriptor is merely overwritten,
    // so its owner must still know it to close it.
    Release();
    socket_ = std::exchange(other.socket_, -1);
    tls_ = std::exchange(other.tls_, nullptr);
    failed_ = other.failed_;
    receiveTimedOut_ = other.receiveTimedOut_;
    peerReset_ = other.peerReset_.load();
    wireSent_ = other.wireSent_.exchange(0);
  }
  return *this;
}

void Connection::Release() {
  if (tls_ != nullptr) SSL_free(tls_);  // the descriptor stays open: SSL_set_fd does not own it
  tls_ = nullptr;
}

bool Connection::BeginTls(const TlsContext& context, std::string& error) {
  Release();
  tls_ = SSL_new(context.Handle());
  failed_ = tls_ == nullptr || SSL_set_fd(tls_, socket_) != 1;
  if (failed_) error = TakeTlsErrorText("out of memory");
  return !failed_;
}

bool Connection::AcceptTls(const TlsContext& context, int timeoutMs, std::string& error) {
  return BeginTls(context, error) && Handshake(true, timeoutMs, error);
}

bool Connection::ConnectTls(TlsContext& context, const std::string& host, int timeoutMs, std::string& error) {
  if (!BeginTls(context, error)) return false;
  in_addr address{};
  // An address is matched against the certificate's IP entries and sent without SNI, which carries
  // only DNS names. Both branches merely register what to expect, so they must come before the
  // handshake.
  const bool checked =
      ::inet_pton(AF_INET, host.c_str(), &address) == 1
          ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls_), host.c_str()) == 1
          : SSL_set_tlsext_host_name(tls_, host.c_str()) == 1 && SSL_set1_host(tls_, host.c_str()) == 1;
  if (!checked) {
    error = TakeTlsErrorText("the host name cannot be checked");
    failed_ = true;
    return false;
  }
  // SSL_set_session takes a reference of its own, so the one handed over here is dropped at once.
  if (SSL_SESSION* session = context.TakeSessionToResume()) {
    SSL_set_session(tls_, session);
    SSL_SESSION_free(session);
  }
  return Handshake(false, timeoutMs, error);
}

bool Connection::Handshake(bool asServer, int timeoutMs, std::string& error) {
  // Non-blocking for the handshake alone, so that its whole length is bounded, not each read.
  const int flags = ::fcntl(socket_, F_GETFL, 0);
  if (flags < 0 || ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) < 0) {
    error = "the connection cannot be read";
    failed_ = true;
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool done = false;
  for (;;) {
    // SSL_get_error also looks at this thread's error queue, so an entry left by an earlier call
    // would distort the verdict on this step.
    ERR_clear_error();
    const int result = asServer ? SSL_accept(tls_) : SSL_connect(tls_);
    CountTlsWire();
    if (result == 1) {
      done = true;
      break;
    }
    const int step = SSL_get_error(tls_, result);
    const short waitFor = step == SSL_ERROR_WANT_READ ? POLLIN : step == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (waitFor == 0) {
      error = HandshakeFailure(tls_, step);
      break;
    }
    // Recomputed each round, so a peer trickling bytes cannot stretch the handshake: of 5000 ms
    // with 4200 gone, poll gets 800. At zero or below poll is skipped, since a negative time-out
    // would wait for ever.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    pollfd waiting{socket_, waitFor, 0};
    const int ready = left > 0 ? ::poll(&waiting, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      error = Format("no TLS handshake within %d ms", timeoutMs);
      break;
    }
  }
  // The loop is left only by break, so each outcome restores the saved flags. Receive depends on
  // that: it reads a wish to read again as a time-out.
  ERR_clear_error();
  ::fcntl(socket_, F_SETFL, flags);
  failed_ = !done;
  return done;
}

ssize_t Connection::Receive(void* buffer, std::size_t capacity) {
  receiveTimedOut_ = false;
  if (tls_ == nullptr) {
    ssize_t received;
    do {
      received = ::recv(socket_, buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    // A time-out in the clear leaves failed_ alone, so the caller may receive again.
    receiveTimedOut_ = received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (received < 0 && errno == ECONNRESET) peerReset_ = true;
    return received;
  }
  if (failed_) return -1;
  std::size_t received = 0;
  ERR_clear_error();
  const bool read = SSL_read_ex(tls_, buffer, capacity, &received) == 1;
  CountTlsWire();  // reading may answer the peer (a key update)
  if (read) return static_cast<ssize_t>(received);
  const int step = SSL_get_error(tls_, 0);
  ERR_clear_error();
  // The peer's close_notify is an orderly end, reported as recv does. failed_ stays false, so
  // EndTls can still send ours.
  if (step == SSL_ERROR_ZERO_RETURN) return 0;
  // On a blocking socket only its receive time-out makes OpenSSL ask to read again.
  receiveTimedOut_ = step == SSL_ERROR_WANT_READ && (errno == EAGAIN || errno == EWOULDBLOCK);
  if (step == SSL_ERROR_SYSCALL && errno == ECONNRESET) peerReset_ = true;
  // Any other TLS failure is final, a time-out included: later calls return -1 without reaching
  // OpenSSL.
  failed_ = true;
  return -1;
}

ssize_t Connection::Send(const void* data, std::size_t length) {
  if (tls_ == nullptr) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // by default ends the process.
    const ssize_t sent = ::send(socket_, data, length, MSG_NOSIGNAL);
    if (sent > 0) wireSent_ += static_cast<std::uint64_t>(sent);
    if (sent < 0 && errno == ECONNRESET) peerReset_ = true;
    return sent;
  }
  if (failed_) return -1;
  if (length == 0) return 0;
  std::size_t written = 0;
  ERR_clear_error();
  const bool wrote = SSL_write_ex(tls_, data, length, &written) == 1;
  CountTlsWire();
  if (wrote) return static_cast<ssize_t>(written);
  if (SSL_get_error(tls_, 0) == SSL_ERROR_SYSCALL && errno == ECONNRESET) peerReset_ = true;
  ERR_clear_error();
  failed_ = true;
  return -1;
}

bool Connection::SendAll(const void* data, std::size_t length) {
  const char* bytes = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t sent = Send(bytes, length);
    // Only a clear send is repeated after a signal; under TLS, Send has already set failed_. When
    // this returns false, a leading part of the data may already have gone out.
    if (sent < 0 && tls_ == nullptr && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    length -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool Connection::Resumed() const { return tls_ != nullptr && SSL_session_reused(tls_) == 1; }

bool Connection::HasPendingBytes() const {
  // SSL_pending counts decrypted bytes only; SSL_has_pending also sees records not yet processed,
  // so true does not promise application data.
  return tls_ != nullptr && (SSL_pending(tls_) > 0 || SSL_has_pending(tls_) == 1);
}

bool Connection::Readable() const {
  if (HasPendingBytes()) return true;
  pollfd readable{socket_, POLLIN, 0};
  return ::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0;
}

namespace {

// Where the peer's receive window ends, as a count of the bytes of the stream: the bytes it has
// acknowledged and the window it offers beyond them. It moves on only as the peer reads, making
// room in its buffer; 0 where the socket is no TCP socket.
std::uint64_t PeerWindowEnd(int socket) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  // With 50000 acknowledged and a window of 20000 the end is 70000. If 5000 more arrive unread,
  // 55000 and 15000 still give 70000; only reading moves it.
  std::uint64_t end = info.tcpi_bytes_acked;
  // Kernels before 5.4 do not give the window: the acknowledged bytes alone show reading while
  // the send queue holds bytes.
  if (length >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) end += info.tcpi_snd_wnd;
  return end;
}

// How often a wait looks at the peer's window.
constexpr int kWindowLookMs = 1000;

}  // namespace

bool Connection::AwaitBytes(int silenceMs) const {
  if (HasPendingBytes()) return true;
  std::uint64_t windowEnd = PeerWindowEnd(socket_);
  auto silentSince = std::chrono::steady_clock::now();
  for (;;) {
    const auto silent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - silentSince)
            .count();
    if (silent >= silenceMs) return false;
    pollfd readable{socket_, POLLIN, 0};
    // Capped so that the window is looked at between polls: 2500 ms of silence is waited out as
    // 1000, 1000 and 500.
    const int wait = static_cast<int>(std::min<long long>(silenceMs - silent, kWindowLookMs));
    if (::poll(&readable, 1, wait) != 0) return true;
    const std::uint64_t now = PeerWindowEnd(socket_);
    // Silence restarts when the change is noticed, not when the peer read, so a wait can run up to
    // one look longer.
    if (now != windowEnd) {
      windowEnd = now;
      silentSince = std::chrono::steady_clock::now();
    }
  }
}

void Connection::CountTlsWire() {
  // The BIO keeps a running total, hence a store and not an addition. Other threads read this copy
  // without touching tls_.
  if (BIO* wire = SSL_get_wbio(tls_)) wireSent_.store(BIO_number_written(wire));
}

std::uint64_t Connection::WireBytesTaken() const {
  const std::uint64_t sent = WireBytesSent();
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(socket_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
    // A Unix socket's: all but what the peer has not read yet.
    int queued = 0;
    if (::ioctl(socket_, SIOCOUTQ, &queued) != 0 || queued < 0) return sent;
    // The min keeps the unsigned subtraction from wrapping: with 500 sent, 200 queued gives 300
    // and 700 queued gives 0.
    return sent - std::min<std::uint64_t>(static_cast<std::uint64_t>(queued), sent);
  }
  std::uint64_t taken = info.tcpi_bytes_acked;
  if (peerReset_) {
    // Sent but not acknowledged (SIOCOUTQ), less what never left this end (SIOCOUTQNSD).
    int unacknowledged = 0, unsent = 0;
    // With 9000 acknowledged, 1500 unacknowledged and 500 of those unsent, 1000 were on their way
    // and 10000 count as taken.
    if (::ioctl(socket_, SIOCOUTQ, &unacknowledged) == 0 && ::ioctl(socket_, SIOCOUTQNSD, &unsent) == 0 &&
        unacknowledged > unsent)
      taken += static_cast<std::uint64_t>(unacknowledged - unsent);
  }
  return std::min(taken, sent);
}

void Connection::EndTls() {
  if (tls_ == nullptr || failed_) return;
  // Called once, this sends our close_notify without waiting for the peer's.
  SSL_shutdown(tls_);
  CountTlsWire();
  ERR_clear_error();
  failed_ = true;  // nothing more goes out on it
}
