// What every TLS connection of one side shares, made once: the OpenSSL context with the protocol
// versions and ciphers of the BCP 195 profile (TLS 1.2 and 1.3, AEAD suites with forward secrecy
// only), this side's certificate and key, and the CA that the peers' certificates must chain to.
// Sessions are resumed: the server keeps a session cache and issues tickets, and a client offers
// the last session it was given, so that a modality's next association skips the full handshake.
#pragma once

#include <memory>
#include <mutex>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_session_st SSL_SESSION;

// The PEM files of the settings "TLS Certificate File", "TLS Private Key File" and "TLS CA File".
struct TlsFiles {
  std::string certificateFile;
  std::string privateKeyFile;
  std::string caFile;
};

class TlsContext {
 public:
  enum class Side { Server, Client };

  // The server needs its certificate and key; with a CA file it asks every peer for a certificate
  // and refuses one that does not chain to it. A client shows its certificate when both files are
  // given and checks the server's against the CA file, else against the system's trusted CAs.
  // Null when a file cannot be used, with `error` naming the setting and the cause.
  static std::shared_ptr<TlsContext> Create(Side side, const TlsFiles& files, std::string& error);

  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* Handle() const { return context_; }
  Side GetSide() const { return side_; }

  // The days from now until this side's certificate expires (negative once it has; rounded down)
  // and its "notAfter" as OpenSSL prints it; false when the context holds no certificate.
  bool CertificateExpiry(int& daysLeft, std::string& notAfter) const;
  // Whether this side's certificate may serve a TLS server by its key usage, extended key usage
  // and Netscape type, as peers check them; false when the context holds no certificate.
  bool CertificateServesTlsServer() const;

  // Client side: the session to offer on the next connection (a new reference, or null), and the
  // one the server just gave.
  SSL_SESSION* TakeSessionToResume() const;
  void KeepSession(SSL_SESSION* session);

 private:
  TlsContext(Side side, SSL_CTX* context) : side_(side), context_(context) {}

  const Side side_;
  SSL_CTX* const context_;
  mutable std::mutex sessionMutex_;
  SSL_SESSION* lastSession_ = nullptr;
};

// The text of OpenSSL's last error on this thread, or `otherwise` when it has none; the queue is
// emptied.
std::string TakeTlsErrorText(const std::string& otherwise);
