/*
 * Builds the OpenSSL context from which a server's or client's TLS connections are made, and
 * answers questions about its certificate and session. Create makes the SSL_CTX and has Configure
 * set protocol, ciphers, certificate, trusted CAs and session handling; the first error text ends
 * the attempt, and an empty one means success. On the client side OpenSSL hands each new session
 * to KeepNewSession, which stores it in the owning TlsContext for TakeSessionToResume to give to a
 * later connection. A mutex guards the stored session.
 */
#include "net/tls/TlsContext.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/Text.h"

namespace {

// BCP 195 for TLS 1.2: ephemeral key exchange and AEAD ciphers only, as DICOM's BCP 195 profiles
// name them. TLS 1.3 keeps OpenSSL's suites, which are all of that kind.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
// Names this program's sessions in the server's cache, which OpenSSL requires once peers are verified.
constexpr unsigned char kSessionIdContext[] = "RerazWorklist";

constexpr const char* kCertificateSetting = "TLS Certificate File";
constexpr const char* kPrivateKeySetting = "TLS Private Key File";
constexpr const char* kCaSetting = "TLS CA File";

// A key protected by a passphrase cannot be used by a service nobody types into; without this
// callback OpenSSL would ask on the terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Empty when the file can be opened for reading, else why not.
std::string CannotOpen(const char* setting, const std::string& path) {
  if (path.empty()) return Format("\"%s\" is not set", setting);
  // Opened once just to learn the system's reason, such as a missing file, which a later PEM error
  // would not tell as plainly.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return Format("\"%s\" (%s) cannot be read: %s", setting, path.c_str(), std::strerror(errno));
  std::fclose(file);
  return {};
}

EVP_PKEY* ReadPrivateKey(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return nullptr;
  // NoPassphrase gives a length of 0, so an encrypted key fails to load and returns null like a
  // file that is not PEM. The caller frees the key returned.
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, NoPassphrase, nullptr);
  std::fclose(file);
  return key;
}

// This side's certificate (with the chain the file holds) and its key, checked against each other.
std::string UseCertificateAndKey(SSL_CTX* context, const TlsFiles& files) {
  if (std::string error = CannotOpen(kCertificateSetting, files.certificateFile); !error.empty())
    return error;
  if (std::string error = CannotOpen(kPrivateKeySetting, files.privateKeyFile); !error.empty()) return error;
  if (SSL_CTX_use_certificate_chain_file(context, files.certificateFile.c_str()) != 1)
    return Format("\"%s\" (%s) holds no PEM certificate: %s", kCertificateSetting,
                  files.certificateFile.c_str(), TakeTlsErrorText("unreadable").c_str());
  EVP_PKEY* key = ReadPrivateKey(files.privateKeyFile);
  if (key == nullptr)
    return Format("\"%s\" (%s) holds no PEM private key without a passphrase: %s", kPrivateKeySetting,
                  files.privateKeyFile.c_str(), TakeTlsErrorText("unreadable").c_str());
  // The certificate is borrowed from the context and must not be freed. Comparing first lets a
  // mismatched pair be told from a key the library refuses for another reason.
  const bool matches = X509_check_private_key(SSL_CTX_get0_certificate(context), key) == 1;
  const bool used = matches && SSL_CTX_use_PrivateKey(context, key) == 1;
  // The context holds its own reference to a key it took, so ours is dropped on success and
  // failure alike.
  EVP_PKEY_free(key);
  // A failed check leaves entries in this thread's error queue, where a later SSL_get_error could
  // take them for its own.
  ERR_clear_error();
  if (!matches)
    return Format("\"%s\" (%s) does not match \"%s\" (%s)", kPrivateKeySetting, files.privateKeyFile.c_str(),
                  kCertificateSetting, files.certificateFile.c_str());
  if (!used) return Format("\"%s\" (%s) cannot be used", kPrivateKeySetting, files.privateKeyFile.c_str());
  return {};
}

std::string UseCaFile(SSL_CTX* context, const std::string& path) {
  if (std::string error = CannotOpen(kCaSetting, path); !error.empty()) return error;
  if (SSL_CTX_load_verify_locations(context, path.c_str(), nullptr) != 1)
    return Format("\"%s\" (%s) holds no PEM certificate: %s", kCaSetting, path.c_str(),
                  TakeTlsErrorText("unreadable").c_str());
  return {};
}

int KeepNewSession(SSL* connection, SSL_SESSION* session) {
  auto* owner = static_cast<TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(connection)));
  if (owner == nullptr) return 0;
  owner->KeepSession(session);
  return 1;  // the reference is ours now
}

std::string Configure(SSL_CTX* context, TlsContext::Side side, const TlsFiles& files) {
  SSL_CTX_set_default_passwd_cb(context, NoPassphrase);
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
      SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1)
    return "the TLS library refuses the BCP 195 protocol versions and ciphers: " +
           TakeTlsErrorText("unknown");
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION |
                                   SSL_OP_CIPHER_SERVER_PREFERENCE |
                                   // A peer that closes without close_notify has simply closed, as over TCP:
                                   // PDUs and MLLP frames carry their own ends.
                                   SSL_OP_IGNORE_UNEXPECTED_EOF);
  // The DHE suites in the list need parameters on the server side; this lets OpenSSL choose them
  // to suit the key.
  SSL_CTX_set_dh_auto(context, 1);

  // Naming either file asks for both: a client with only a key file set fails because "TLS
  // Certificate File" is not set. A client with neither presents no certificate.
  const bool hasOwnCertificate = !files.certificateFile.empty() || !files.privateKeyFile.empty();
  if (side == TlsContext::Side::Server || hasOwnCertificate) {
    if (std::string error = UseCertificateAndKey(context, files); !error.empty()) return error;
  }
  if (side == TlsContext::Side::Server) {
    // The size leaves out the terminating zero: 14 - 1 = 13 bytes.
    SSL_CTX_set_session_id_context(context, kSessionIdContext, sizeof kSessionIdContext - 1);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    if (!files.caFile.empty()) {
      if (std::string error = UseCaFile(context, files.caFile); !error.empty()) return error;
      // The peers are told which CA their certificate must come from.
      SSL_CTX_set_client_CA_list(context, SSL_load_client_CA_file(files.caFile.c_str()));
      // SSL_VERIFY_PEER alone would let in a client that sends no certificate; the second flag
      // ends that handshake. Without a CA file the server asks for none.
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
  } else {
    if (!files.caFile.empty()) {
      if (std::string error = UseCaFile(context, files.caFile); !error.empty()) return error;
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
      return "the system's trusted CAs cannot be read: " + TakeTlsErrorText("unknown");
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // The sessions are kept by KeepNewSession alone, so OpenSSL's own store is switched off.
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(context, KeepNewSession);
  }
  return {};
}

}  // namespace

std::string TakeTlsErrorText(const std::string& otherwise) {
  // The newest entry is the one told, and the whole queue is then emptied so that old errors do
  // not show up in a later message.
  const unsigned long code = ERR_peek_last_error();
  std::string text = otherwise;
  if (code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

std::shared_ptr<TlsContext> TlsContext::Create(Side side, const TlsFiles& files, std::string& error) {
  // OpenSSL writes to its socket without MSG_NOSIGNAL: a peer gone must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* context = SSL_CTX_new(side == Side::Server ? TLS_server_method() : TLS_client_method());
  if (context == nullptr) {
    error = "the TLS library cannot make a context: " + TakeTlsErrorText("out of memory");
    return nullptr;
  }
  // From here `made` owns the context, so a failed Configure frees it through the destructor when
  // the pointer goes.
  std::shared_ptr<TlsContext> made(new TlsContext(side, context));
  SSL_CTX_set_app_data(context, made.get());
  error = Configure(context, side, files);
  if (!error.empty()) return nullptr;
  return made;
}

TlsContext::~TlsContext() {
  if (lastSession_ != nullptr) SSL_SESSION_free(lastSession_);
  SSL_CTX_free(context_);
}

SSL_SESSION* TlsContext::TakeSessionToResume() const {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  if (lastSession_ == nullptr || SSL_SESSION_is_resumable(lastSession_) != 1) return nullptr;
  // The caller gets a reference of its own and must free it; taking it under the lock keeps
  // KeepSession from freeing the session in between.
  SSL_SESSION_up_ref(lastSession_);
  return lastSession_;
}

// Takes over the caller's reference; the newest session replaces the last.
void TlsContext::KeepSession(SSL_SESSION* session) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  if (lastSession_ != nullptr) SSL_SESSION_free(lastSession_);
  lastSession_ = session;
}

bool TlsContext::CertificateServesTlsServer() const {
  X509* certificate = SSL_CTX_get0_certificate(context_);
  return certificate != nullptr && X509_check_purpose(certificate, X509_PURPOSE_SSL_SERVER, 0) == 1;
}

bool TlsContext::CertificateExpiry(int& daysLeft, std::string& notAfter) const {
  X509* certificate = SSL_CTX_get0_certificate(context_);
  const ASN1_TIME* end = certificate != nullptr ? X509_get0_notAfter(certificate) : nullptr;
  int days = 0, seconds = 0;
  if (end == nullptr || ASN1_TIME_diff(&days, &seconds, nullptr, end) != 1) return false;
  // ASN1_TIME_diff cuts towards zero, so a started day past the end is counted in full: an hour
  // expired is 0 days and -3600 seconds and gives -1, 25 hours give -2. A 0 therefore means less
  // than a day left.
  daysLeft = days - (days <= 0 && seconds < 0 ? 1 : 0);
  BIO* text = BIO_new(BIO_s_mem());
  if (text != nullptr && ASN1_TIME_print(text, end) == 1) {
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(text, &bytes);
    notAfter.assign(bytes, static_cast<std::size_t>(length));
  }
  BIO_free(text);
  return true;
}
