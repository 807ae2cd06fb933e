// The one test HTTP server, on 127.0.0.1 (port 0, so parallel runs never
// collide): it records every request byte for byte and answers what the test
// says, by path or from one handler, over plain TCP, TLS or HTTP/2; also
// misbehaving: raw bytes, bodies cut short or trickled, resets, no answer, a
// connection held open. Beside it a throwaway certificate authority made with
// the openssl command line.
#ifndef KELP_INTERNAL_TESTING_HTTP_SERVER_H_
#define KELP_INTERNAL_TESTING_HTTP_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kelp::testing {

using Fields = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct ReceivedRequest {
  std::string protocol;  // "HTTP/1.1" (or what the request line said), or "h2"
  bool tls = false;
  std::string sni;  // the server name the client sent in its TLS hello
  std::string raw;  // HTTP/1.x: head and body exactly as received
  std::string method;
  std::string target;     // the request target; :path on h2
  std::string authority;  // :authority on h2
  Fields headers;         // as received, in order (h2: without pseudo-headers)
  std::string body;

  // The first value of header `name`, compared without letter case, or
  // nullopt when there is none.
  std::optional<std::string> Header(std::string_view name) const;
  // How many lines carry header `name`, compared without letter case.
  int HeaderCount(std::string_view name) const;
};

// What the server answers to one request.
struct Reply {
  int status = 200;
  Fields headers;
  std::string body;
  // HTTP/1.x: exactly these bytes instead (may be empty: close without a
  // word, or cut short on purpose).
  std::optional<std::string> raw;
  // After writing the answer, run TLS as the server on the same connection
  // and serve the requests inside it: the far end of a CONNECT tunnel.
  bool start_tls = false;
  // HTTP/1.x: the body goes out after the head in ten pieces spread over
  // this many milliseconds.
  int trickle_ms = 0;
  // HTTP/1.x: how the connection ends once the answer is written.
  enum class End {
    kClose,     // orderly: the client reads all that was sent, then the end
    kReset,     // a TCP reset instead
    kHoldOpen,  // nothing more: the connection stays open until the client
                // hangs up (or 10 s pass)
  };
  End end = End::kClose;
};

// status, headers and body; HTTP/1.x adds Content-Length unless `headers`
// frame the body themselves.
Reply Respond(int status, std::string body = "", Fields headers = {});
// These bytes, written as they are, and then the connection ends as `end`
// says.
Reply RawReply(std::string bytes, Reply::End end = Reply::End::kClose);
// "200 Connection established" to a CONNECT, then TLS on the connection as
// the tunnel's far end (a server made with tls_after_connect).
Reply TunnelEstablished();

// A certificate and its key, as PEM files.
struct CertFiles {
  std::string cert_file;
  std::string key_file;
};

// A throwaway certificate authority in a temporary directory, removed with
// the object. Aborts the test binary when the openssl command fails.
class TestCa {
 public:
  // Also issues server() for 127.0.0.1, ::1, localhost, kelp.test and
  // *.kelp.test.
  TestCa();
  // An intermediate CA with subject CN `name`, signed by `issuer`; its
  // ca_file() holds only its own certificate, and its server() is signed by
  // it and holds no chain.
  TestCa(const TestCa& issuer, const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate: what a client should trust (SSL_CERT_FILE).
  const std::string& ca_file() const { return ca_file_; }
  const CertFiles& server() const { return server_; }
  // The CA's own certificate and key, served as a server's: a certificate
  // that signed itself.
  CertFiles SelfSigned() const { return {ca_file_, ca_key_}; }
  // Another server certificate with subject CN `name`; `san` as openssl
  // writes it ("DNS:other.test,IP:127.0.0.1"), or empty for a certificate
  // without subjectAltName.
  CertFiles Issue(const std::string& name, const std::string& san);
  // A client certificate with subject CN `name`, for a server that asks
  // for one (ServerOptions::client_ca).
  CertFiles IssueClient(const std::string& name);
  // A copy of the key in `key_file` encrypted with a passphrase; its path.
  std::string EncryptKey(const std::string& key_file);

 private:
  CertFiles issue(const std::string& name, const std::string& san, const char* usage);

  std::string dir_;
  std::string ca_file_;
  std::string ca_key_;
  CertFiles server_;
};

// One throwaway CA for the whole test binary: the openssl runs are the slow
// part. Destroyed at exit, which removes its directory.
TestCa& SharedCa();

// One connection as a script sees it: TLS (when the server has it) is
// already running, and the script reads and writes every byte itself.
class Wire {
 public:
  virtual ~Wire() = default;
  // Up to `n` bytes; 0 at the end, on an error or after 10 s without data.
  virtual size_t Read(char* buf, size_t n) = 0;
  // All of `data`, or false.
  virtual bool Write(std::string_view data) = 0;
  // Says the server is done writing and waits (briefly) for the client to
  // hang up. Without it the connection is simply closed when the script
  // returns (reset, when the client's bytes were left unread).
  virtual void Finish() = 0;
  // The ALPN protocol agreed on ("h2"), empty without TLS or ALPN.
  virtual std::string Alpn() const = 0;

  // Exactly `n` bytes, or nullopt when the connection ends first.
  std::optional<std::string> ReadExactly(size_t n);
  // Everything up to and including the first `delim`, or nullopt.
  std::optional<std::string> ReadUntil(std::string_view delim);
};

struct ServerOptions {
  // Serve TLS with this certificate (https:// URLs), and for start_tls.
  std::optional<CertFiles> tls;
  // Speak plain HTTP first and TLS only after a start_tls reply, like a
  // proxy that answers CONNECT as the tunnel's far end itself.
  bool tls_after_connect = false;
  // With tls, require a client certificate issued by the CA in this file;
  // a client without one is refused in the handshake.
  std::string client_ca;
  // Speak HTTP/2 when the client offers it through ALPN.
  bool h2 = false;
  // With tls, accept only this cipher suite: a TLS 1.3 one
  // ("TLS_AES_128_GCM_SHA256"), or a TLS 1.2 one ("ECDHE-ECDSA-AES128-SHA")
  // with TLS 1.2 at most.
  std::string cipher_suite;
  // Listen on ::1 instead of 127.0.0.1.
  bool ipv6 = false;
  // Hand every connection to this script instead of reading requests and
  // answering them with the handler (which may then be empty): for bytes no
  // well-behaved server sends, and for answers that do not wait for the
  // whole request.
  std::function<void(Wire&)> script;
};

// A server on 127.0.0.1 that answers each request with the route On set for
// its path, or else with what the handler given at construction returns, or
// else 404. One request per connection; each connection is served on a
// thread of its own, but the routes and the handler are called for one
// request at a time. Reads wait at most 10 s, so a silent client cannot hang
// it.
class ScriptedServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  // Only the routes.
  ScriptedServer();
  explicit ScriptedServer(ServerOptions opts);
  explicit ScriptedServer(Handler handler, ServerOptions opts = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Answers every method on `path` (the target without its query) with
  // `handler`, or with `reply`; a later call for the same path replaces it.
  void On(const std::string& path, Handler handler);
  void On(const std::string& path, Reply reply);

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" + path ("https://" with TLS).
  std::string Url(std::string_view path = "/") const;
  // "127.0.0.1:PORT" ("[::1]:PORT" with ipv6)
  std::string HostPort() const;
  // Every request so far, in arrival order.
  std::vector<ReceivedRequest> Requests() const;
  // Connections accepted so far.
  int Connections() const { return connections_.load(); }

  struct Impl;

 private:
  void run();

  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// HTTP/2 frames, for scripts that speak HTTP/2 byte by byte.
enum H2Type : uint8_t {
  kH2Data = 0,
  kH2Headers = 1,
  kH2RstStream = 3,
  kH2Settings = 4,
  kH2Goaway = 7,
  kH2WindowUpdate = 8,
  kH2Continuation = 9,
};
enum H2Flag : uint8_t {
  kH2EndStream = 0x1,  // DATA, HEADERS
  kH2Ack = 0x1,        // SETTINGS
  kH2EndHeaders = 0x4,
};
struct H2Frame {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};
// The frame's bytes: the 9-byte frame header, then the payload.
std::string H2FrameBytes(const H2Frame& f);
// A header block of literal fields (no compression state needed), for the
// payload of a HEADERS frame: ":status" first, names as given.
std::string H2HeaderBlock(const Fields& fields);
// A SETTINGS payload of (identifier, value) pairs.
std::string H2SettingsPayload(const std::vector<std::pair<uint16_t, uint32_t>>& settings);
// The next frame, or nullopt when the connection ends first.
std::optional<H2Frame> ReadH2Frame(Wire& wire);
// Reads the client's connection preface and its frames up to the end of its
// first request (a HEADERS or DATA frame with END_STREAM on stream 1),
// answering SETTINGS with an ACK, after sending the server's own
// `settings` first. Returns the client's frames after the preface, or
// nullopt when the connection ends first.
std::optional<std::vector<H2Frame>> ReadH2Request(
    Wire& wire, const std::vector<std::pair<uint16_t, uint32_t>>& settings = {});

// A TCP socket bound to 127.0.0.1 (::1 with `ipv6`) on a port the system
// picks, listening when `backlog` is above zero. Returns the descriptor and
// sets *port, or returns -1 (errno set) when any step fails.
int BindLoopback(int backlog, uint16_t* port, bool ipv6 = false);

// A port on 127.0.0.1 that refuses connections: bound, never listening, and
// kept bound (so no other test takes it) while the object lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace kelp::testing

#endif  // KELP_INTERNAL_TESTING_HTTP_SERVER_H_
