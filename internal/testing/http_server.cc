/*
 * Runs an HTTP server on the loopback interface for tests, with certificates made by the openssl
 * command line tool and helpers to write and read raw HTTP/2 frames. The constructor binds a port,
 * sets up TLS if asked, and starts an accept thread, which gives each connection a worker thread
 * and an Io around its socket. The worker hands the Io to a script, or reads requests as HTTP/1.x
 * or HTTP/2 and passes each to Impl::answer, which records it and picks the reply. The accept
 * thread, the workers and the test share the state in Impl under `mu`, while `answer_mu` makes
 * handlers run one after another. Shutdown stops the accept thread first, so that no worker can
 * appear while the others are being joined.
 */
#include "internal/testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "internal/base/strings.h"

namespace kelp::testing {

namespace {

// For setup steps a test cannot go on without: the process ends here, so callers need no error
// path after it.
[[noreturn]] void die(const std::string& what) {
  (void)std::fprintf(stderr, "test server: %s\n", what.c_str());
  std::abort();
}

// Text for the status line only. A status not listed still gets a well-formed line, such as
// "HTTP/1.1 418 Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 404:
      return "Not Found";
    case 407:
      return "Proxy Authentication Required";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// One accepted connection: a socket, and TLS over it once started.
class Io : public Wire {
 public:
  // Takes ownership of `fd`: the destructor closes it, so nobody else may.
  explicit Io(int fd) : fd_(fd) {}
  ~Io() override {
    if (ssl_ != nullptr) SSL_free(ssl_);
    close(fd_);
  }
  // A copy would free the TLS object and close the descriptor a second time.
  Io(const Io&) = delete;
  Io& operator=(const Io&) = delete;

  // Runs the server side of the handshake, blocking until it ends. SSL_set_fd does not hand over
  // the socket, so the destructor still closes it. From here on Read and Write go through TLS,
  // even when the handshake failed, so callers drop the connection on false.
  bool StartTls(SSL_CTX* ctx) {
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  bool tls() const { return ssl_ != nullptr; }
  // The host name the client asked for in its TLS handshake; empty on a plain connection or when
  // the client named none.
  std::string Sni() const {
    const char* name =
        ssl_ != nullptr ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
    return name != nullptr ? name : "";
  }
  // `p` stays null when no protocol was agreed on, and the result is then empty. Impl::serve takes
  // that to mean HTTP/1.x.
  std::string Alpn() const override {
    const unsigned char* p = nullptr;
    unsigned len = 0;
    if (ssl_ != nullptr) SSL_get0_alpn_selected(ssl_, &p, &len);
    return std::string(reinterpret_cast<const char*>(p), p == nullptr ? 0 : len);
  }
  // Bytes read; 0 at the end or on an error (reads give up after 10 s).
  size_t Read(char* buf, size_t n) override {
    // A clean TLS close, a timeout and a protocol error all come back as 0, so callers cannot tell
    // them apart.
    if (ssl_ != nullptr) {
      int got = SSL_read(ssl_, buf, static_cast<int>(n));
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
    for (;;) {
      ssize_t got = recv(fd_, buf, n, 0);
      if (got < 0 && errno == EINTR) continue;
      return got > 0 ? static_cast<size_t>(got) : 0;
    }
  }
  // Loops because one call may take only part of the data. False means the client is gone or the
  // send timed out, and some of the bytes may have been sent by then.
  bool Write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_ != nullptr) {
        n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      } else {
        n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Says we are done and waits (briefly) for the client to hang up, so that
  // closing cannot reset a connection the client still reads from.
  void Finish() override {
    // The order matters: the TLS close notice has to go out before the sending side of the socket
    // is shut, and only then does waiting for the client make sense.
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    shutdown(fd_, SHUT_WR);
    WaitForHangUp();
  }
  // Reads and drops whatever comes until the client hangs up (reads give up
  // after 10 s).
  void WaitForHangUp() {
    char buf[4096];
    // The count bounds the wait against a client that keeps sending: at most 1000 reads of 4096
    // bytes, about 4 MB. The bytes are read from the socket itself, past TLS, since they are
    // thrown away.
    for (int i = 0; i < 1000; ++i) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
    }
  }
  // Makes closing the socket send a TCP reset.
  void ResetOnClose() {
    // Lingering switched on with a time of zero makes close drop the connection at once instead of
    // ending it in order. Nothing is sent here; the reset goes out when the destructor closes the
    // socket.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

// Picks the protocol from the client's ALPN list, which is a run of names with a length byte
// before each: 2 "h2" 8 "http/1.1". "h2" wins wherever it stands in the list, provided the server
// allows it; otherwise "http/1.1" is taken if offered.
int alpnSelect(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
               unsigned inlen, void* arg) {
  // `arg` is the address of the server's own `opts.h2`, registered in the ScriptedServer
  // constructor.
  const bool h2 = *static_cast<bool*>(arg);
  const unsigned char* http11 = nullptr;
  for (unsigned i = 0; i < inlen;) {
    unsigned len = in[i];
    // A length that runs past the end of the list ends the search, so no byte beyond `inlen` is
    // read.
    if (i + 1 + len > inlen) break;
    std::string_view proto(reinterpret_cast<const char*>(in + i + 1), len);
    if (proto == "h2" && h2) {
      *out = in + i + 1;
      *outlen = static_cast<unsigned char>(len);
      return SSL_TLSEXT_ERR_OK;
    }
    // Remembered, not returned, as "h2" may still follow. The pointer is to the length byte, so
    // both the name and its length can be had from it below.
    if (proto == "http/1.1") http11 = in + i;
    i += 1 + len;
  }
  if (http11 != nullptr) {
    *out = http11 + 1;
    *outlen = *http11;
    return SSL_TLSEXT_ERR_OK;
  }
  // Without a common protocol the handshake goes on with none chosen, and the connection is served
  // as HTTP/1.x.
  return SSL_TLSEXT_ERR_NOACK;
}

// The status line and header lines of `r`, up to the blank line.
std::string formatHead(const Reply& r) {
  // A header in `r` is written as given, even when it contradicts the body, so a test can send a
  // wrong Content-Length on purpose.
  std::string s = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  bool framed = false;
  for (const auto& [name, value] : r.headers) {
    if (EqualsIgnoreCase(name, "Content-Length") || EqualsIgnoreCase(name, "Transfer-Encoding"))
      framed = true;
    s.append(name).append(": ").append(value).append("\r\n");
  }
  // A length is added only when the reply brings no framing header of its own. 1xx and 204 replies
  // have no body by definition and get none.
  if (!framed && r.status >= 200 && r.status != 204) {
    s.append("Content-Length: ").append(std::to_string(r.body.size())).append("\r\n");
  }
  s.append("\r\n");
  return s;
}

// Runs `cmd` through the shell with its output discarded, so the abort message names the command
// but not the reason it failed. Arguments are not quoted here; callers build them from plain words
// and paths.
void runCommand(const std::string& cmd) {
  std::string full = cmd + " >/dev/null 2>&1";
  if (std::system(full.c_str()) != 0) die("command failed: " + cmd);
}

}  // namespace

// The value of the first header with that name in any letter case; later duplicates are seen only
// through HeaderCount or `headers`.
std::optional<std::string> ReceivedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) return v;
  }
  return std::nullopt;
}

// Tells a header sent twice from one sent once, which Header cannot.
int ReceivedRequest::HeaderCount(std::string_view name) const {
  int count = 0;
  for (const auto& [n, v] : headers) {
    if (EqualsIgnoreCase(n, name)) ++count;
  }
  return count;
}

// An ordinary reply: formatHead adds the status line and, where needed, the length.
Reply Respond(int status, std::string body, Fields headers) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

// `bytes` go out exactly as given, with no status line or length added, so a reply may be
// malformed or cut short. `end` says what becomes of the connection afterwards.
Reply RawReply(std::string bytes, Reply::End end) {
  Reply r;
  r.raw = std::move(bytes);
  r.end = end;
  return r;
}

// The answer to a proxy CONNECT. With `start_tls` set, serveHttp1 tells serve to begin a handshake
// on the same connection once these bytes are out.
Reply TunnelEstablished() {
  Reply r = RawReply("HTTP/1.1 200 Connection established\r\n\r\n");
  r.start_tls = true;
  return r;
}

// ---- TestCa

namespace {

// mkdtemp replaces the XXXXXX in place, so `tmpl` holds the real directory name afterwards. Each
// CA has its own directory, and files of the same name do not clash between CAs.
std::string makeCaDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kelp-ca-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp failed");
  return tmpl;
}

}  // namespace

// An intermediate CA, signed by `issuer`. The issuer's files are read only during construction;
// later certificates are signed with this CA's own key. The paths are built from `dir_`, so it has
// to be declared before them in the class.
TestCa::TestCa(const TestCa& issuer, const std::string& name)
    : dir_(makeCaDir()), ca_file_(dir_ + "/ca.pem"), ca_key_(dir_ + "/ca.key") {
  std::string csr = dir_ + "/ca.csr";
  std::string ext = dir_ + "/ca.ext";
  FILE* out = std::fopen(ext.c_str(), "w");
  if (out == nullptr) die("cannot write " + ext);
  (void)std::fprintf(out,
                     "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n");
  (void)std::fclose(out);
  // Two steps, because the issuer has to sign: first a new key and a signing request, then a
  // certificate made from the request and the extension file. Without CA:TRUE in that file,
  // clients would reject what this CA signs.
  runCommand("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
             name + "' -keyout " + ca_key_ + " -out " + csr);
  runCommand("openssl x509 -req -days 2 -in " + csr + " -CA " + issuer.ca_file_ + " -CAkey " +
             issuer.ca_key_ + " -CAcreateserial -extfile " + ext + " -out " + ca_file_);
  // Covers the names a test may connect by. The wildcard stands for one label: it matches
  // a.kelp.test but not a.b.kelp.test.
  server_ = Issue("server", "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:kelp.test,DNS:*.kelp.test");
}

// A root CA: `-x509` makes the certificate signed by its own key, so no request file is needed.
TestCa::TestCa() : dir_(makeCaDir()), ca_file_(dir_ + "/ca.pem"), ca_key_(dir_ + "/ca.key") {
  runCommand(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj '/CN=kelp test CA' -keyout " +
      ca_key_ + " -out " + ca_file_ +
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  server_ = Issue("server", "IP:127.0.0.1,IP:::1,DNS:localhost,DNS:kelp.test,DNS:*.kelp.test");
}

TestCa::~TestCa() {
  // The error code overload is used so that a failed removal cannot throw out of the destructor.
  // Certificates and keys issued by this CA vanish with the directory, so the CA has to outlive
  // their use.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Built at first use and kept until the process exits, so the openssl commands behind it run once
// for all tests that share it.
TestCa& SharedCa() {
  static TestCa instance;
  return instance;
}

CertFiles TestCa::Issue(const std::string& name, const std::string& san) {
  return issue(name, san, "serverAuth");
}

// A client certificate is identified by its subject, so it carries no alternative names.
CertFiles TestCa::IssueClient(const std::string& name) { return issue(name, "", "clientAuth"); }

// Writes an encrypted copy beside the original, which stays as it is.
std::string TestCa::EncryptKey(const std::string& key_file) {
  std::string out = key_file + ".enc";
  runCommand("openssl pkey -in " + key_file + " -aes128 -passout pass:kelp -out " + out);
  return out;
}

// `name` becomes part of file names and of a shell command, so it has to be a plain word. It must
// not be "ca", whose files are the CA's own, and a name used twice overwrites the earlier
// certificate and key.
CertFiles TestCa::issue(const std::string& name, const std::string& san, const char* usage) {
  CertFiles f{dir_ + "/" + name + ".pem", dir_ + "/" + name + ".key"};
  std::string ext = dir_ + "/" + name + ".ext";
  std::string csr = dir_ + "/" + name + ".csr";
  FILE* out = std::fopen(ext.c_str(), "w");
  if (out == nullptr) die("cannot write " + ext);
  // The line is left out when there are no names, as openssl does not accept an empty list.
  if (!san.empty()) (void)std::fprintf(out, "subjectAltName=%s\n", san.c_str());
  (void)std::fprintf(out,
                     "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                     "extendedKeyUsage=%s\n",
                     usage);
  (void)std::fclose(out);
  runCommand("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
             name + "' -keyout " + f.key_file + " -out " + csr);
  runCommand("openssl x509 -req -days 2 -in " + csr + " -CA " + ca_file_ + " -CAkey " + ca_key_ +
             " -CAcreateserial -extfile " + ext + " -out " + f.cert_file);
  return f;
}

// ---- ScriptedServer

struct ScriptedServer::Impl {
  // Fallback for requests whose path has no route; may be empty.
  Handler handler;
  ServerOptions opts;
  int listen_fd = -1;
  // A pipe that ends the accept loop: the destructor writes a byte to one end, and run() polls the
  // other together with the listening socket.
  int wake[2] = {-1, -1};
  // Null on a server without TLS, which also makes serveHttp1 ignore `start_tls`.
  SSL_CTX* ctx = nullptr;
  // Held while a route or the handler runs: one request at a time.
  std::mutex answer_mu;
  // Guards everything below.
  mutable std::mutex mu;
  std::vector<ReceivedRequest> requests;
  // The transparent comparison allows a lookup by string_view, without building a string for each
  // request.
  std::map<std::string, Handler, std::less<>> routes;
  // The connections being served, by descriptor, and their threads; a
  // thread that is done leaves its id in `finished` to be joined.
  std::set<int> live;
  // Threads leave this map by being moved out, in reap() or the server's destructor, and joined
  // there. One destroyed while still joinable would end the process.
  std::map<std::thread::id, std::thread> workers;
  std::vector<std::thread::id> finished;

  // Runs after the body of ~ScriptedServer has joined every thread, so nobody still uses the
  // descriptors or the TLS context.
  ~Impl() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
    if (listen_fd >= 0) close(listen_fd);
    if (wake[0] >= 0) close(wake[0]);
    if (wake[1] >= 0) close(wake[1]);
  }

  // Lock order is `answer_mu`, then `mu`. The route is copied out under `mu` and called after its
  // release, so a handler may itself call On() or Requests(), which take `mu`. A slow handler
  // holds up the requests of all other connections.
  Reply answer(const ReceivedRequest& req) {
    std::lock_guard<std::mutex> one_at_a_time(answer_mu);
    Handler route;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before it is answered, so a test that has its reply also finds the request in
      // Requests().
      requests.push_back(req);
      std::string_view path(req.target);
      // The query does not take part in the match: "/v1/x?a=1" finds the route "/v1/x". Without a
      // '?' find gives npos, and substr then keeps the whole target.
      auto it = routes.find(path.substr(0, path.find('?')));
      if (it != routes.end()) route = it->second;
    }
    if (route) return route(req);
    if (handler) return handler(req);
    return Respond(404, "{\"error\":\"no route\"}");
  }

  // Serves the connection on `fd` on a thread of its own.
  void start(int fd);
  // Joins the threads of connections that are done.
  void reap();
  void serve(Io& io);
  bool serveHttp1(Io& io);
  void serveH2(Io& io);
};

namespace {

// Reads one HTTP/1.x request: the head up to the blank line, then as many
// body bytes as its Content-Length says.
std::optional<ReceivedRequest> readRequest(Io& io) {
  // Gives nothing when the client hangs up before the blank line or the request line has fewer
  // than two spaces. `raw` collects the bytes exactly as they came, and the other fields are cut
  // from it.
  ReceivedRequest req;
  char buf[16384];
  size_t head_end = std::string::npos;
  while ((head_end = req.raw.find("\r\n\r\n")) == std::string::npos) {
    size_t n = io.Read(buf, sizeof buf);
    if (n == 0) return std::nullopt;
    req.raw.append(buf, n);
  }
  // From here `head_end` is the offset of the first body byte, past the blank line.
  head_end += 4;
  std::string_view head(req.raw.data(), head_end);
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // The target is what lies between the first and the last space. In "GET /x HTTP/1.1" these are
  // at 3 and 6, so the target is the 2 bytes from offset 4.
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.protocol = line.substr(sp2 + 1);
  size_t length = 0;
  // After the last header `at` stands on the blank line, at head_end - 2, and the loop ends there.
  for (size_t at = eol + 2; at + 2 < head_end;) {
    size_t next = head.find("\r\n", at);
    std::string_view h = head.substr(at, next - at);
    at = next + 2;
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(h.substr(0, colon));
    std::string value(TrimOws(h.substr(colon + 1)));
    // Lines in other letter cases (content-length) are what the tests look
    // at, so only the exact spelling frames the body.
    if (name == "Content-Length") length = std::strtoull(value.c_str(), nullptr, 10);
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  // What follows a CONNECT head belongs to the tunnel, not to a body.
  if (req.method == "CONNECT") length = 0;
  // Part of the body may have arrived with the head, so only the rest is read. If the client stops
  // early the request is kept with the shorter body.
  while (req.raw.size() < head_end + length) {
    size_t n = io.Read(buf, std::min(sizeof buf, head_end + length - req.raw.size()));
    if (n == 0) break;
    req.raw.append(buf, n);
  }
  req.body = req.raw.substr(head_end);
  req.tls = io.tls();
  req.sni = io.Sni();
  return req;
}

}  // namespace

void ScriptedServer::Impl::serve(Io& io) {
  // With `tls_after_connect` the connection starts plain, and the handshake waits for a CONNECT to
  // be answered.
  if (opts.tls && !opts.tls_after_connect && !io.StartTls(ctx)) return;
  // A script takes over the whole connection: nothing is parsed or recorded, and routes and
  // handlers are not used.
  if (opts.script) {
    opts.script(io);
    return;
  }
  // Goes round at most twice: serveHttp1 returns true only on a plain connection, and the second
  // round is inside TLS. The protocol is looked at again there, since the handshake may have
  // agreed on h2.
  for (;;) {
    if (io.Alpn() == "h2") {
      serveH2(io);
      return;
    }
    if (!serveHttp1(io)) return;
    // start_tls: the same connection, now inside TLS.
    if (!io.StartTls(ctx)) return;
  }
}

namespace {

// Writes the body of `reply` in ten pieces spread over its trickle_ms.
bool trickle(Io& io, const Reply& reply) {
  const std::string_view body(reply.body);
  // Rounded up, so that ten pieces are enough. A body of 25 bytes gives pieces of 3 and 9 writes;
  // with a trickle_ms of 1000 each follows a pause of 100 ms, 900 ms in all. With an empty body
  // the piece is 0, but the loop does not run.
  const size_t piece = (body.size() + 9) / 10;
  for (size_t at = 0; at < body.size(); at += piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.trickle_ms / 10));
    if (!io.Write(body.substr(at, piece))) return false;
  }
  return true;
}

}  // namespace

// Serves one request; true when TLS is to start on the connection next.
bool ScriptedServer::Impl::serveHttp1(Io& io) {
  // A connection carries one request, or two when a CONNECT turns it into TLS; there is no
  // keep-alive.
  auto req = readRequest(io);
  if (!req) return false;
  Reply reply = answer(*req);
  if (reply.raw) {
    if (!io.Write(*reply.raw)) return false;
  } else if (reply.trickle_ms > 0) {
    if (!io.Write(formatHead(reply)) || !trickle(io, reply)) return false;
  } else {
    if (!io.Write(formatHead(reply) + reply.body)) return false;
  }
  // The connection lives on, so `reply.end` is passed over in this case.
  if (reply.start_tls && ctx != nullptr && !io.tls()) return true;
  switch (reply.end) {
    case Reply::End::kClose:
      io.Finish();
      break;
    case Reply::End::kReset:
      // Only arms the reset; it is sent when the worker destroys its Io.
      io.ResetOnClose();
      break;
    case Reply::End::kHoldOpen:
      // The client sees neither more data nor an end of input, as with a stalled server, until it
      // gives up or the read times out.
      io.WaitForHangUp();
      break;
  }
  return false;
}

namespace {

// One request and its reply on an HTTP/2 connection. nghttp2 keeps a pointer to it while the body
// is sent, so it must not move or go away before the session does.
struct H2Stream {
  ReceivedRequest req;
  std::string out;
  // How much of `out` nghttp2 has taken so far.
  size_t sent = 0;
};

// What the nghttp2 callbacks share, passed to them as their user pointer. It belongs to one
// connection and one thread, so it has no lock. Streams are not erased, and std::map keeps their
// addresses fixed as others are added.
struct H2State {
  ScriptedServer::Impl* server;
  std::string sni;
  std::map<int32_t, H2Stream> streams;
};

// Called by nghttp2 whenever it can send more of a body. If it asks for up to 16384 bytes of a
// 20000 byte body, the first call copies 16384 and the second the last 3616 and sets the EOF flag,
// which ends the stream.
ssize_t readReplyBody(nghttp2_session*, int32_t, uint8_t* buf, size_t length, uint32_t* data_flags,
                      nghttp2_data_source* source, void*) {
  auto* st = static_cast<H2Stream*>(source->ptr);
  size_t n = std::min(length, st->out.size() - st->sent);
  std::copy_n(st->out.data() + st->sent, n, buf);
  st->sent += n;
  if (st->sent == st->out.size()) *data_flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

// Points into the two strings without copying, so they have to live until nghttp2_submit_response
// has made its own copy. The casts are there because nghttp2 declares the pointers non-const; it
// does not write through them.
nghttp2_nv field(const std::string& name, const std::string& value) {
  return {reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(), value.size(),
          NGHTTP2_NV_FLAG_NONE};
}

int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
  auto* state = static_cast<H2State*>(user);
  // Only the headers that open a request make a stream. Trailers also arrive as HEADERS, but of
  // another category.
  if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
    H2Stream& s = state->streams[frame->hd.stream_id];
    s.req.protocol = "h2";
    s.req.tls = true;
    s.req.sni = state->sni;
  }
  return 0;
}

int onHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t namelen,
             const uint8_t* value, size_t valuelen, uint8_t, void* user) {
  auto* state = static_cast<H2State*>(user);
  auto it = state->streams.find(frame->hd.stream_id);
  if (it == state->streams.end()) return 0;
  std::string n(reinterpret_cast<const char*>(name), namelen);
  std::string v(reinterpret_cast<const char*>(value), valuelen);
  ReceivedRequest& req = it->second.req;
  // The pseudo headers go to fields of their own; others that start with a colon, such as :scheme,
  // are dropped. Trailers come through here too and end up among the headers.
  if (n == ":method") {
    req.method = v;
  } else if (n == ":path") {
    req.target = v;
  } else if (n == ":authority") {
    req.authority = v;
  } else if (!n.empty() && n[0] != ':') {
    req.headers.emplace_back(std::move(n), std::move(v));
  }
  return 0;
}

// Called once for each piece of a request body, in order.
int onData(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data, size_t len,
           void* user) {
  auto* state = static_cast<H2State*>(user);
  auto it = state->streams.find(stream_id);
  if (it != state->streams.end())
    it->second.req.body.append(reinterpret_cast<const char*>(data), len);
  return 0;
}

// The request is complete with the frame that carries END_STREAM: HEADERS without a body, DATA
// with one. The handler runs inside this callback, so other streams of the connection wait for it.
// Only the status, headers and body of the reply are used here.
int onFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
  auto* state = static_cast<H2State*>(user);
  if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
      (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
    return 0;
  }
  auto it = state->streams.find(frame->hd.stream_id);
  if (it == state->streams.end()) return 0;
  H2Stream& s = it->second;
  Reply reply = state->server->answer(s.req);
  // Holds the text that `nva` points into, as name and value in turn. AsciiLower makes a new
  // string, and HTTP/2 requires header names in lower case.
  std::vector<std::string> strings;
  strings.reserve(2 + 2 * reply.headers.size());
  strings.push_back(":status");
  strings.push_back(std::to_string(reply.status));
  for (const auto& [name, value] : reply.headers) {
    strings.push_back(AsciiLower(name));
    strings.push_back(value);
  }
  std::vector<nghttp2_nv> nva;
  for (size_t i = 0; i + 1 < strings.size(); i += 2)
    nva.push_back(field(strings[i], strings[i + 1]));
  // Moved into the stream because nghttp2 reads the body after this callback has returned.
  s.out = std::move(reply.body);
  nghttp2_data_provider provider{};
  provider.source.ptr = &s;
  provider.read_callback = readReplyBody;
  // Without a provider the HEADERS frame ends the stream. A reply to HEAD keeps its headers but
  // must not carry a body.
  bool has_body = !s.out.empty() && s.req.method != "HEAD";
  nghttp2_submit_response(session, frame->hd.stream_id, nva.data(), nva.size(),
                          has_body ? &provider : nullptr);
  return 0;
}

}  // namespace

// Drives one nghttp2 session by hand: send everything it has queued, then read what the client
// sent and feed it in, which calls the callbacks above and queues replies.
void ScriptedServer::Impl::serveH2(Io& io) {
  H2State state{this, io.Sni(), {}};
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, onBeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(cbs, onHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, onData);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, onFrame);
  nghttp2_session* session = nullptr;
  nghttp2_session_server_new(&session, cbs, &state);
  // The session has its own copy of the callbacks.
  nghttp2_session_callbacks_del(cbs);
  nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  // HTTP/2 requires SETTINGS as the server's first frame. It is only queued here, and the first
  // round of the loop sends it.
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, iv, 1);
  char buf[16384];
  for (;;) {
    bool ok = true;
    std::string out;
    // The bytes nghttp2 returns are valid only until its next call, so they are gathered first and
    // then written at once.
    for (;;) {
      const uint8_t* data = nullptr;
      ssize_t n = nghttp2_session_mem_send(session, &data);
      if (n < 0) ok = false;
      if (n <= 0) break;
      out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    if (!out.empty() && !io.Write(out)) ok = false;
    // When the session wants neither to read nor to write it is over, for example after a GOAWAY.
    // Testing this before the read avoids waiting for a client with nothing more to say.
    if (!ok ||
        (nghttp2_session_want_read(session) == 0 && nghttp2_session_want_write(session) == 0))
      break;
    size_t n = io.Read(buf, sizeof buf);
    if (n == 0) break;
    if (nghttp2_session_mem_recv(session, reinterpret_cast<const uint8_t*>(buf), n) < 0) break;
  }
  nghttp2_session_del(session);
  io.Finish();
}

ScriptedServer::ScriptedServer() : ScriptedServer(Handler()) {}

ScriptedServer::ScriptedServer(ServerOptions opts) : ScriptedServer(Handler(), std::move(opts)) {}

ScriptedServer::ScriptedServer(Handler handler, ServerOptions opts)
    : impl_(std::make_unique<Impl>()) {
  // The server writes to clients that may have gone; that must not kill the
  // test binary.
  (void)signal(SIGPIPE, SIG_IGN);
  impl_->handler = std::move(handler);
  impl_->opts = std::move(opts);
  // Also needed with `tls_after_connect`, where the context is used later.
  if (impl_->opts.tls) {
    impl_->ctx = SSL_CTX_new(TLS_server_method());
    if (impl_->ctx == nullptr ||
        SSL_CTX_use_certificate_chain_file(impl_->ctx, impl_->opts.tls->cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->ctx, impl_->opts.tls->key_file.c_str(),
                                    SSL_FILETYPE_PEM) != 1) {
      die("cannot set up TLS");
    }
    // The callback keeps this address, so the options must already be in their final place in
    // `impl_`, and stay there.
    SSL_CTX_set_alpn_select_cb(impl_->ctx, alpnSelect, &impl_->opts.h2);
    const std::string& client_ca = impl_->opts.client_ca;
    if (!client_ca.empty()) {
      if (SSL_CTX_load_verify_locations(impl_->ctx, client_ca.c_str(), nullptr) != 1) {
        die("cannot load " + client_ca);
      }
      // Both flags are needed: the first asks for a client certificate, the second fails the
      // handshake when none comes.
      SSL_CTX_set_verify(impl_->ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    const std::string& suite = impl_->opts.cipher_suite;
    if (!suite.empty()) {
      // OpenSSL sets suites of TLS 1.3, such as TLS_AES_128_GCM_SHA256, apart from those of
      // earlier versions. Each call leaves the other list alone, so the version is pinned as well;
      // otherwise the two sides could agree on a suite from the other list.
      const bool tls13 = suite.starts_with("TLS_");
      const bool set = tls13 ? SSL_CTX_set_min_proto_version(impl_->ctx, TLS1_3_VERSION) == 1 &&
                                   SSL_CTX_set_ciphersuites(impl_->ctx, suite.c_str()) == 1
                             : SSL_CTX_set_max_proto_version(impl_->ctx, TLS1_2_VERSION) == 1 &&
                                   SSL_CTX_set_cipher_list(impl_->ctx, suite.c_str()) == 1;
      if (!set) die("cannot set up TLS with " + suite);
    }
  }
  // The system picks the port, so servers in parallel tests do not collide. Connections queue from
  // here on, even before the accept thread runs.
  impl_->listen_fd = BindLoopback(SOMAXCONN, &port_, impl_->opts.ipv6);
  if (impl_->listen_fd < 0 || pipe(impl_->wake) != 0)
    die(std::string("cannot listen: ") + std::strerror(errno));
  // The accept thread is under way before the server is handed out. A test
  // that forks next (RunIsolated) copies every lock as it stands, and a
  // thread still starting may hold one: the sanitizers' allocator takes
  // its lock there, and the child's next thread then waits for it forever.
  std::promise<void> started;
  std::future<void> running = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value();
    run();
  });
  running.wait();
}

ScriptedServer::~ScriptedServer() {
  char c = 0;
  // One byte wakes the poll in run(). Joining that thread first means `live` and `workers` gain no
  // more entries below.
  ssize_t ignored = write(impl_->wake[1], &c, 1);
  (void)ignored;
  thread_.join();
  // Clients still connected get an end of input, so every thread finishes.
  std::map<std::thread::id, std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // A worker leaves `live` under this lock before it closes its descriptor, so a number found
    // here cannot have been reused for something else.
    for (int fd : impl_->live) shutdown(fd, SHUT_RDWR);
    // Taken out so that the joins happen without `mu`, which each worker needs once more to
    // finish. Threads that are done but not yet reaped are among them.
    workers.swap(impl_->workers);
  }
  for (auto& [id, worker] : workers) worker.join();
}

// Replaces an earlier route for the same path, and may be called while requests are being served.
// `path` is compared whole and without a query.
void ScriptedServer::On(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[path] = std::move(handler);
}

// A fixed reply, copied for each request.
void ScriptedServer::On(const std::string& path, Reply reply) {
  On(path, [reply = std::move(reply)](const ReceivedRequest&) { return reply; });
}

void ScriptedServer::Impl::start(int fd) {
  std::lock_guard<std::mutex> lock(mu);
  live.insert(fd);
  // The thread cannot say it is done before it is in `workers`: that takes
  // the lock held here.
  std::thread worker([this, fd] {
    {
      // The inner block ends the life of the Io, and so closes the socket, before the thread
      // reports itself done.
      Io io(fd);
      serve(io);
      std::lock_guard<std::mutex> done(mu);
      live.erase(fd);
    }  // closes fd, after it left `live`
    std::lock_guard<std::mutex> done(mu);
    finished.push_back(std::this_thread::get_id());
  });
  // The id is read before the move takes place, which happens inside emplace.
  workers.emplace(worker.get_id(), std::move(worker));
}

// Called by the accept thread before each new connection, so finished threads do not pile up. They
// are moved out under the lock and joined after it, because a thread listed here may still be
// releasing `mu`. Each id is sure to be in `workers`, as start() fills it before the thread can
// report.
void ScriptedServer::Impl::reap() {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> lock(mu);
    for (std::thread::id id : finished) {
      auto it = workers.find(id);
      done.push_back(std::move(it->second));
      workers.erase(it);
    }
    finished.clear();
  }
  for (std::thread& t : done) t.join();
}

void ScriptedServer::run() {
  for (;;) {
    pollfd p[2] = {{impl_->listen_fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so shutdown wins over clients still waiting in the
    // queue.
    if (p[1].revents != 0) return;
    int fd = accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // The client may have gone between poll and accept; that costs nothing but another round.
    if (fd < 0) continue;
    connections_.fetch_add(1);
    int one = 1;
    // Small writes go out at once instead of being held back to be merged, so the pieces of a
    // trickled body arrive one by one.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A silent client can hold a worker for 10 seconds per read or write, not forever. The
    // descriptor stays blocking, and the timed out call simply fails.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    impl_->reap();
    impl_->start(fd);
  }
}

// `path` is appended as it is, so it should start with a slash. A server that starts TLS after
// CONNECT is addressed with http, since its first request is plain.
std::string ScriptedServer::Url(std::string_view path) const {
  bool https = impl_->opts.tls && !impl_->opts.tls_after_connect;
  return std::string(https ? "https://" : "http://") + HostPort() + std::string(path);
}

// An IPv6 address needs brackets, or its colons would run into the one before the port.
std::string ScriptedServer::HostPort() const {
  return (impl_->opts.ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
}

// Returns a copy, so the caller can look through it while further requests arrive.
std::vector<ReceivedRequest> ScriptedServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

// ---- Wire and HTTP/2 frames

std::optional<std::string> Wire::ReadExactly(size_t n) {
  // All or nothing: if the input ends early, the bytes read so far are lost. With `n` 0 it returns
  // an empty string without reading.
  std::string out(n, '\0');
  for (size_t got = 0; got < n;) {
    size_t k = Read(out.data() + got, n - got);
    if (k == 0) return std::nullopt;
    got += k;
  }
  return out;
}

std::optional<std::string> Wire::ReadUntil(std::string_view delim) {
  // Reads one byte at a time so that nothing after `delim` is consumed and the next read starts
  // right there. The result includes `delim`.
  std::string out;
  char c = 0;
  while (out.size() < delim.size() ||
         out.compare(out.size() - delim.size(), delim.size(), delim) != 0) {
    if (Read(&c, 1) == 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// The frame head is 9 bytes: length in 3, type, flags, and the stream in 4, high byte first. A
// payload of 300 bytes has the length bytes 00 01 2c. Nothing is checked, so a script can build
// frames that break the protocol.
std::string H2FrameBytes(const H2Frame& f) {
  const size_t n = f.payload.size();
  std::string out;
  out.push_back(static_cast<char>((n >> 16) & 0xff));
  out.push_back(static_cast<char>((n >> 8) & 0xff));
  out.push_back(static_cast<char>(n & 0xff));
  out.push_back(static_cast<char>(f.type));
  out.push_back(static_cast<char>(f.flags));
  // The top bit of the stream number is reserved and sent as 0, hence the narrower mask for the
  // first byte.
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((f.stream >> shift) & (shift == 24 ? 0x7f : 0xff)));
  return out + f.payload;
}

namespace {

// An HPACK string literal, without Huffman coding; short strings only.
void appendHpackString(std::string_view s, std::string* out) {
  // The length has 7 bits here, and 127 would announce further length bytes. The top bit stays 0,
  // which marks the text as not Huffman coded.
  if (s.size() >= 127) die("header text too long for the test encoder");
  out->push_back(static_cast<char>(s.size()));
  out->append(s);
}

uint32_t bigEndian(std::string_view b) {
  uint32_t v = 0;
  // The cast keeps bytes from 0x80 up from being sign extended into the higher bits.
  for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

}  // namespace

// The field "a: b" becomes the bytes 00 01 61 01 62. Nothing enters the receiver's header table,
// so a block does not depend on those sent before it. Names are written as given; lower case is up
// to the caller.
std::string H2HeaderBlock(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out.push_back('\0');  // literal field without indexing, new name
    appendHpackString(name, &out);
    appendHpackString(value, &out);
  }
  return out;
}

// Six bytes for each setting, the id in 2 and the value in 4. Id 4 with value 65535 gives 00 04 00
// 00 ff ff.
std::string H2SettingsPayload(const std::vector<std::pair<uint16_t, uint32_t>>& settings) {
  std::string out;
  for (const auto& [id, value] : settings) {
    out.push_back(static_cast<char>(id >> 8));
    out.push_back(static_cast<char>(id & 0xff));
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<char>((value >> shift) & 0xff));
  }
  return out;
}

std::optional<H2Frame> ReadH2Frame(Wire& wire) {
  auto head = wire.ReadExactly(9);
  if (!head) return std::nullopt;
  H2Frame f;
  f.type = static_cast<uint8_t>((*head)[3]);
  f.flags = static_cast<uint8_t>((*head)[4]);
  // Drops the reserved top bit, which a receiver has to ignore.
  f.stream = bigEndian(std::string_view(*head).substr(5)) & 0x7fffffff;
  auto payload = wire.ReadExactly(bigEndian(std::string_view(*head).substr(0, 3)));
  if (!payload) return std::nullopt;
  f.payload = std::move(*payload);
  return f;
}

// The server's half of an HTTP/2 opening, for scripts that go on by hand. It returns the frames in
// the order they came, the client's SETTINGS among them, once the request on stream 1 is complete.
// Nothing is returned if the connection ends before that.
std::optional<std::vector<H2Frame>> ReadH2Request(
    Wire& wire, const std::vector<std::pair<uint16_t, uint32_t>>& settings) {
  if (!wire.ReadExactly(24)) return std::nullopt;  // "PRI * HTTP/2.0..."
  if (!wire.Write(H2FrameBytes({kH2Settings, 0, 0, H2SettingsPayload(settings)})))
    return std::nullopt;
  std::vector<H2Frame> frames;
  for (;;) {
    auto f = ReadH2Frame(wire);
    if (!f) return std::nullopt;
    // Only the client's own settings are acknowledged. Its acknowledgement of ours must not be
    // answered.
    if (f->type == kH2Settings && (f->flags & kH2Ack) == 0 &&
        !wire.Write(H2FrameBytes({kH2Settings, kH2Ack, 0, ""}))) {
      return std::nullopt;
    }
    frames.push_back(*f);
    // The type is tested because the flag's meaning depends on it: the bit that ends a stream on
    // HEADERS and DATA means an acknowledgement on SETTINGS. Stream 1 is the first a client may
    // open.
    if ((f->type == kH2Headers || f->type == kH2Data) && f->stream == 1 &&
        (f->flags & kH2EndStream) != 0) {
      return frames;
    }
  }
}

// ---- ClosedPort

int BindLoopback(int backlog, uint16_t* port, bool ipv6) {
  // The port in the zeroed address is 0, so the system picks a free one. With `backlog` 0 the
  // socket is bound but does not listen. Returns -1 with errno set on failure; otherwise the
  // caller owns the descriptor.
  int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  }
  // getsockname comes last and overwrites `addr` with the port that was really given.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      (backlog > 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // close may change errno, and the caller reports the first failure.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  *port = ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  return fd;
}

ClosedPort::ClosedPort() {
  // Bound but not listening: connecting to the port is refused, and while the descriptor is held
  // the system does not give the port to another socket that asks for a free one.
  fd_ = BindLoopback(0, &port_);
  if (fd_ < 0) die("cannot bind a closed port");
}

ClosedPort::~ClosedPort() { close(fd_); }

}  // namespace kelp::testing
