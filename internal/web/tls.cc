#include "internal/web/tls.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>
#include <vector>

#include "internal/web/cert_bundle.h"
#include "internal/web/openssl.h"
// Last: turns the OpenSSL calls below into calls through the loaded library.
#include "internal/web/openssl_calls.h"

namespace kelp::web {

namespace {

constexpr char kSystemCertDir[] = "/etc/ssl/certs";
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
// ALPN wire format: length-prefixed protocol names, most wanted first.
constexpr unsigned char kAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

std::vector<std::string> splitColons(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    size_t colon = s.find(':');
    if (colon != 0) out.emplace_back(s.substr(0, colon));
    if (colon == std::string_view::npos) break;
    s.remove_prefix(colon + 1);
  }
  return out;
}

// True when `dir` holds a file named like a subject hash ("5ad8a5d6.0"),
// the layout X509_LOOKUP_hash_dir reads.
bool hasHashedEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() < 10 || name[8] != '.') continue;
    bool hex = true;
    for (size_t i = 0; i < 8; ++i) hex = hex && std::isxdigit(static_cast<unsigned char>(name[i]));
    if (hex && std::isdigit(static_cast<unsigned char>(name[9]))) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

bool isFile(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The reason text of OpenSSL's latest error, "unknown error" when there is
// none.
std::string openSslReason() {
  unsigned long e = ERR_peek_last_error();
  if (e == 0) return "unknown error";
  openssl::LoadErrorStrings();
  if (const char* r = ERR_reason_error_string(e)) return r;
  // A part of the library without texts of its own: its code, as
  // "error:1C800066:Provider routines::reason(102)".
  char code[256];
  ERR_error_string_n(e, code, sizeof code);
  return code;
}

// Told when OpenSSL wants a passphrase for a key: there is none to give, and
// asking on the terminal is not ours to do, so the key is refused and marked
// encrypted.
int noPassphrase(char*, int, int, void* asked) {
  *static_cast<bool*>(asked) = true;
  return 0;
}

// The client certificate and key of `settings` in `raw`, each file named in
// its errors as the variable that gives it.
Status useClientCertificate(SSL_CTX* raw, const TlsSettings& settings) {
  const std::string cert = "KELP_CLIENT_CERT " + settings.client_cert;
  const bool own_key = !settings.client_key.empty();
  const std::string key = own_key ? "KELP_CLIENT_KEY " + settings.client_key : cert;
  const std::string& key_path = own_key ? settings.client_key : settings.client_cert;
  for (const std::string* path : {&settings.client_cert, &key_path}) {
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return Error((path == &settings.client_cert ? cert : key) + ": " + std::strerror(errno));
    }
    ::close(fd);
  }
  if (SSL_CTX_use_certificate_chain_file(raw, settings.client_cert.c_str()) != 1) {
    ERR_clear_error();
    return Error(cert + ": no certificate in PEM form");
  }
  bool asked = false;
  SSL_CTX_set_default_passwd_cb(raw, noPassphrase);
  SSL_CTX_set_default_passwd_cb_userdata(raw, &asked);
  const int used = SSL_CTX_use_PrivateKey_file(raw, key_path.c_str(), SSL_FILETYPE_PEM);
  SSL_CTX_set_default_passwd_cb(raw, nullptr);
  SSL_CTX_set_default_passwd_cb_userdata(raw, nullptr);
  // The key is checked against the certificate as it is taken.
  const unsigned long why = ERR_peek_last_error();
  const bool mismatch =
      ERR_GET_LIB(why) == ERR_LIB_X509 && ERR_GET_REASON(why) == X509_R_KEY_VALUES_MISMATCH;
  ERR_clear_error();
  if (asked) return Error(key + ": the key is encrypted; kelp cannot ask for its passphrase");
  if (used != 1 && !mismatch) return Error(key + ": no private key in PEM form");
  if (mismatch || SSL_CTX_check_private_key(raw) != 1) {
    ERR_clear_error();
    return Error(key + ": the key does not match the certificate in " + cert);
  }
  return Status::Ok();
}

}  // namespace

// Connects OpenSSL's reads and writes to the TlsConn's inner Conn, blocking
// as the Conn does, so OpenSSL never sees a retry.
struct TlsConn::Bridge {
  static TlsConn* self(BIO* b) { return static_cast<TlsConn*>(BIO_get_data(b)); }

  static int write(BIO* b, const char* data, int len) {
    TlsConn* c = self(b);
    Status st = c->inner_->Write(std::string_view(data, static_cast<size_t>(len)));
    if (!st.ok()) {
      c->io_error_ = st.error();
      return -1;
    }
    return len;
  }
  static int read(BIO* b, char* buf, int len) {
    TlsConn* c = self(b);
    auto n = c->inner_->Read(buf, static_cast<size_t>(len));
    if (!n.ok()) {
      c->io_error_ = n.error();
      return -1;
    }
    if (*n == 0) c->eof_ = true;
    return static_cast<int>(*n);
  }
  static long ctrl(BIO* b, int cmd, long, void*) {
    if (cmd == BIO_CTRL_FLUSH) return 1;
    if (cmd == BIO_CTRL_EOF) return self(b)->eof_ ? 1 : 0;
    return 0;
  }
  static int create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
  }
  static int destroy(BIO*) { return 1; }

  static const BIO_METHOD* method() {
    // One method table for the process, made on first use.
    static const BIO_METHOD* m = [] {
      BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kelp conn");
      if (bm == nullptr) return static_cast<BIO_METHOD*>(nullptr);
      BIO_meth_set_write(bm, write);
      BIO_meth_set_read(bm, read);
      BIO_meth_set_ctrl(bm, ctrl);
      BIO_meth_set_create(bm, create);
      BIO_meth_set_destroy(bm, destroy);
      return bm;
    }();
    return m;
  }
};

Result<std::unique_ptr<TlsContext>> TlsContext::New(const TlsSettings& settings) {
  Status loaded = openssl::Load();
  if (!loaded.ok()) return loaded.error();
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return Error("cannot set up TLS: " + openSslReason());
  std::unique_ptr<TlsContext> ctx(new TlsContext(raw));
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // A server that closes without close_notify ends a body that runs to the
  // close; bodies with a length or chunks are checked by the reader anyway.
  SSL_CTX_set_options(raw, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Each read takes what has arrived, several records at once, instead of
  // a record's header and then its body.
  SSL_CTX_set_read_ahead(raw, 1);
  if (SSL_CTX_set_alpn_protos(raw, kAlpn, sizeof kAlpn) != 0)
    return Error("cannot set up TLS: ALPN");

  std::vector<std::string> dirs = !settings.cert_dir.empty()
                                      ? splitColons(settings.cert_dir)
                                      : std::vector<std::string>{kSystemCertDir};

  // The bundle to trust besides the directories: the one SSL_CERT_FILE
  // names, or the system's when no directory has hashed entries (looked
  // for only then: it costs a directory read).
  const char* file = settings.cert_file.c_str();
  const bool named = *file != '\0';
  const char* bundle = nullptr;
  if (named) {
    if (!isFile(file))
      return Error(std::string("SSL_CERT_FILE ") + file + " is not a readable file");
    bundle = file;
  } else if (std::none_of(dirs.begin(), dirs.end(), hasHashedEntries)) {
    bundle = X509_get_default_cert_file();
    if (!isFile(bundle)) bundle = kSystemBundle;
    // Without it nothing verifies; the handshake then says so.
    if (!isFile(bundle)) bundle = nullptr;
  }
  // The bundle's certificates are found before the directories' (a bundle
  // loaded whole is in the store before any lookup is asked), so its lookup
  // comes first; a file it does not take is loaded whole after the
  // directories' lookup is set up, which gives the same order.
  X509_STORE* store = SSL_CTX_get_cert_store(raw);
  const bool lazy = bundle != nullptr && AddLazyBundle(store, bundle);
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (lookup == nullptr) return Error("cannot set up TLS: " + openSslReason());
  for (const std::string& d : dirs) X509_LOOKUP_add_dir(lookup, d.c_str(), X509_FILETYPE_PEM);

  if (bundle != nullptr && !lazy && SSL_CTX_load_verify_locations(raw, bundle, nullptr) != 1 &&
      named) {
    return Error(std::string("no certificates loaded from SSL_CERT_FILE ") + file + ": " +
                 openSslReason());
  }
  ERR_clear_error();
  if (!settings.client_cert.empty()) {
    if (Status st = useClientCertificate(raw, settings); !st.ok()) return st.error();
  }
  return ctx;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

Result<std::unique_ptr<TlsConn>> TlsConn::Handshake(const TlsContext& ctx,
                                                    std::unique_ptr<Conn> inner,
                                                    const std::string& host, bool host_is_ip,
                                                    std::chrono::milliseconds timeout) {
  // "api.example." is the name api.example written as fully qualified: SNI
  // carries no trailing dot, and certificates name it without one.
  std::string name = host;
  if (!host_is_ip && name.size() > 1 && name.back() == '.') name.pop_back();
  const BIO_METHOD* method = Bridge::method();
  SSL* ssl = SSL_new(ctx.get());
  if (method == nullptr || ssl == nullptr) {
    if (ssl != nullptr) SSL_free(ssl);
    return Error("cannot set up TLS: " + openSslReason());
  }
  std::unique_ptr<TlsConn> conn(new TlsConn(std::move(inner), ssl));
  BIO* bio = BIO_new(method);
  if (bio == nullptr) return Error("cannot set up TLS: " + openSslReason());
  BIO_set_data(bio, conn.get());
  SSL_set_bio(ssl, bio, bio);

  // Names count only in subjectAltName, never in the subject's CN, and a
  // wildcard only as a whole label ("*.example", not "s*.example").
  SSL_set_hostflags(ssl,
                    X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (host_is_ip) {
    // No SNI for addresses; the certificate must name the address.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, name.c_str());
    SSL_set1_host(ssl, name.c_str());
  }

  ERR_clear_error();
  conn->inner_->SetDeadline(Clock::now() + timeout);
  int rc = SSL_connect(ssl);
  conn->inner_->SetDeadline(std::nullopt);
  if (rc == 1) {
    const unsigned char* proto = nullptr;
    unsigned len = 0;
    SSL_get0_alpn_selected(ssl, &proto, &len);
    conn->http2_ = len == 2 && std::memcmp(proto, "h2", 2) == 0;
    return conn;
  }

  long verify = SSL_get_verify_result(ssl);
  switch (verify) {
    case X509_V_OK:
      break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return Error("certificate is not valid for " + name);
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return Error(std::string("certificate not trusted (") +
                   X509_verify_cert_error_string(verify) +
                   "); to trust a private CA, set SSL_CERT_FILE to its certificate file");
    default:
      return Error(std::string("certificate verify failed (") +
                   X509_verify_cert_error_string(verify) + ")");
  }
  if (conn->io_error_ && conn->io_error_->Is(ErrorKind::kTimeout)) {
    return Error("TLS handshake timed out after " + DurationText(timeout), ErrorKind::kTimeout);
  }
  return Error(conn->failure(rc, "TLS handshake"));
}

TlsConn::~TlsConn() {
  if (!io_error_ && !eof_) {
    // close_notify, without waiting for the peer's.
    inner_->SetDeadline(Clock::now() + std::chrono::seconds(1));
    SSL_shutdown(ssl_);
  }
  SSL_free(ssl_);
}

std::string TlsConn::failure(int rc, const char* what) {
  int err = SSL_get_error(ssl_, rc);
  std::string cause;
  if (io_error_) {
    cause = io_error_->message();
  } else if (eof_ || err == SSL_ERROR_ZERO_RETURN) {
    cause = "connection closed by peer";
  } else {
    cause = openSslReason();
  }
  ERR_clear_error();
  return std::string(what) + ": " + cause;
}

Status TlsConn::Write(std::string_view data) {
  while (!data.empty()) {
    int len = static_cast<int>(std::min<size_t>(data.size(), INT_MAX / 2));
    ERR_clear_error();
    int rc = SSL_write(ssl_, data.data(), len);
    if (rc <= 0) {
      if (io_error_) return *io_error_;
      return Error(failure(rc, "TLS"));
    }
    data.remove_prefix(static_cast<size_t>(rc));
  }
  return Status::Ok();
}

Result<size_t> TlsConn::Read(char* buf, size_t n) {
  int len = static_cast<int>(std::min<size_t>(n, INT_MAX / 2));
  ERR_clear_error();
  int rc = SSL_read(ssl_, buf, len);
  if (rc > 0) return static_cast<size_t>(rc);
  int err = SSL_get_error(ssl_, rc);
  if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && eof_ && !io_error_))
    return size_t{0};
  if (io_error_) return *io_error_;
  return Error(failure(rc, "TLS"));
}

}  // namespace kelp::web
