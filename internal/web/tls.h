// TLS for https: a client context with the trusted certificates, and a
// connection that runs TLS over any Conn (a socket or a proxy tunnel). Only
// built when a URL is https, so plain http never initialises OpenSSL.
#ifndef KELP_INTERNAL_WEB_TLS_H_
#define KELP_INTERNAL_WEB_TLS_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "internal/base/status.h"
#include "internal/web/socket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace kelp::web {

// Where trust comes from, as the caller read it (the command layer takes it
// from SSL_CERT_DIR and SSL_CERT_FILE). Empty values are unset.
struct TlsSettings {
  std::string cert_dir;   // hashed certificate directories, colon-separated
  std::string cert_file;  // a bundle of trusted certificates
  // A PEM client certificate to present when a server asks for one, and
  // its key: in client_key, or in the same file when that is empty.
  std::string client_cert;
  std::string client_key;
};

// The client side of TLS: TLS 1.2 or later, peers always verified, ALPN
// offering h2 and http/1.1. Owns its SSL_CTX.
class TlsContext {
 public:
  // Trusts the hashed certificate directory (/etc/ssl/certs, or the
  // settings' cert_dir), whose files are read only when a chain needs them,
  // plus the bundle cert_file names. A bundle is parsed otherwise only when
  // no directory has hashed entries, since parsing the whole system bundle
  // costs tens of milliseconds. Fails when cert_file cannot be loaded:
  // "SSL_CERT_FILE PATH is not a readable file"; and when the client
  // certificate or its key cannot be used, naming the file:
  // "KELP_CLIENT_KEY PATH: the key is encrypted; kelp cannot ask for its
  // passphrase".
  static Result<std::unique_ptr<TlsContext>> New(const TlsSettings& settings);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  SSL_CTX* get() const { return ctx_; }

 private:
  explicit TlsContext(SSL_CTX* ctx) : ctx_(ctx) {}
  SSL_CTX* ctx_;
};

// TLS over another Conn, which it owns. Owns its SSL.
class TlsConn : public Conn {
 public:
  // Runs the handshake for `host` within `timeout`: SNI for names, the
  // certificate chain and the name (or IP address) always checked, the name
  // only against subjectAltName, with one trailing dot ignored. Fails
  // with "certificate not trusted (...)", "certificate is not valid for
  // HOST", a time-out or the TLS library's reason.
  static Result<std::unique_ptr<TlsConn>> Handshake(const TlsContext& ctx,
                                                    std::unique_ptr<Conn> inner,
                                                    const std::string& host, bool host_is_ip,
                                                    std::chrono::milliseconds timeout);
  ~TlsConn() override;
  TlsConn(const TlsConn&) = delete;
  TlsConn& operator=(const TlsConn&) = delete;

  Status Write(std::string_view data) override;
  Result<size_t> Read(char* buf, size_t n) override;
  void SetDeadline(std::optional<Clock::time_point> deadline) override {
    inner_->SetDeadline(deadline);
  }
  std::optional<Clock::time_point> Deadline() const override { return inner_->Deadline(); }
  void SetIdle(const std::function<void()>* idle) override { inner_->SetIdle(idle); }

  // True when the server chose HTTP/2 through ALPN.
  bool http2() const { return http2_; }

  // Used by the BIO that connects OpenSSL to inner_.
  struct Bridge;

 private:
  TlsConn(std::unique_ptr<Conn> inner, SSL* ssl) : inner_(std::move(inner)), ssl_(ssl) {}
  // The cause of a failed TLS call: our transport's error when it had one.
  std::string failure(int rc, const char* what);

  std::unique_ptr<Conn> inner_;
  SSL* ssl_;
  std::optional<Error> io_error_;  // the last failure of inner_
  bool eof_ = false;               // inner_ reached its end
  bool http2_ = false;
};

}  // namespace kelp::web

#endif  // KELP_INTERNAL_WEB_TLS_H_
