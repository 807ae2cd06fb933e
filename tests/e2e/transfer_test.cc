// The transfer as the user sees it: what TLS failures say, what reaches
// standard output when an answer arrives whole or is cut short, large
// bodies both ways, and HTTP/2 streams that end early.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/testing/gzip.h"
#include "internal/testing/http_server.h"
#include "internal/testing/isolation.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using kelp::testing::ScriptedServer;
using kelp::testing::ServerOptions;
using kelp::testing::Wire;

class Transfer : public KelpTest {};

// OpenSSL starts without its error texts, which only a failure needs: the
// texts must still be there when one is reported.
TEST_F(Transfer, TlsFailuresCarryTheLibrarysReason) {
  ServerOptions plain;
  // Answers the TLS hello with plain HTTP.
  plain.script = [](Wire& w) {
    w.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    w.Finish();
  };
  ScriptedServer not_tls(plain);
  ServerOptions tls;
  tls.tls = testing::SharedCa().server();
  ScriptedServer server(
      [](const kelp::testing::ReceivedRequest&) { return kelp::testing::Respond(200, "ok"); }, tls);
  struct Case {
    const char* name;
    std::string url;
    std::string cert_file;
    std::string cause;
  };
  const Case cases[] = {
      {"a TLS library reason", "https://" + not_tls.HostPort() + "/", testing::SharedCa().ca_file(),
       "TLS handshake: wrong version number"},
      {"a crypto library reason", server.Url("/"), testing::SharedCa().server().key_file,
       "no certificates loaded from SSL_CERT_FILE " + testing::SharedCa().server().key_file +
           ": no certificate or crl found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", "GET " + c.url + "\n");
    auto r = run({"q"}, {{"SSL_CERT_FILE", c.cert_file}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "GET " + c.url + ": " + c.cause + "\n");
  }
}

// An HTTP/2 server that breaks the rules, or ends the connection, is named
// as the one that did, and nothing is printed or captured.
TEST_F(Transfer, Http2FailuresSayWhoBrokeTheExchange) {
  namespace t = kelp::testing;
  struct Case {
    const char* name;
    std::string frames;
    std::string cause;
  };
  const Case cases[] = {
      {"an upper-case name",
       t::H2FrameBytes({t::kH2Headers, t::kH2EndHeaders, 1,
                        t::H2HeaderBlock({{":status", "200"}, {"X-Token", "new"}})}),
       "HTTP/2 protocol error from the server: upper-case header name in the answer"},
      {"the server's GOAWAY",
       t::H2FrameBytes({t::kH2Goaway, 0, 0, std::string("\0\0\0\0\0\0\0\x02overloaded", 18)}),
       "the server ended the connection (INTERNAL_ERROR: overloaded); the request was not "
       "processed"},
  };
  conf("ships/s.json", "{\"plunder\":{\"q\":{\"token\":\"token\"}}}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o;
    o.tls = testing::SharedCa().server();
    o.h2 = true;
    o.script = [&c](Wire& w) {
      if (!t::ReadH2Request(w)) return;
      w.Write(c.frames);
      w.Finish();
    };
    ScriptedServer server(o);
    conf("quests/q", "GET " + server.Url("/") + "\n");
    conf("holds/s.json", "{\"token\":\"old\"}\n");
    auto r = run({"q", "s", "x"}, {{"SSL_CERT_FILE", testing::SharedCa().ca_file()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "GET " + server.Url("/") + ": " + c.cause + "\n");
    EXPECT_EQ(read("holds/s.json"), "{\"token\":\"old\"}\n");
  }
}

// TLS takes its ciphers from the providers by their own names, never from
// the table by legacy name, which is left unfilled: each kind of cipher the
// client offers still completes a handshake, in TLS 1.3 and 1.2.
TEST_F(Transfer, EachOfferedCipherCompletesAHandshake) {
  const char* const suites[] = {
      "TLS_AES_128_GCM_SHA256",        "TLS_AES_256_GCM_SHA384",
      "TLS_CHACHA20_POLY1305_SHA256",  "ECDHE-ECDSA-AES128-GCM-SHA256",
      "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-ECDSA-CHACHA20-POLY1305",
      "ECDHE-ECDSA-AES128-SHA256",     "ECDHE-ECDSA-AES256-SHA384",
      "ECDHE-ECDSA-AES128-SHA",        "ECDHE-ECDSA-AES256-SHA",
  };
  for (const char* suite : suites) {
    SCOPED_TRACE(suite);
    ServerOptions tls;
    tls.tls = testing::SharedCa().server();
    tls.cipher_suite = suite;
    ScriptedServer server(
        [](const kelp::testing::ReceivedRequest&) { return kelp::testing::Respond(200, "ok"); },
        tls);
    conf("quests/q", "GET " + server.Url("/") + "\n");
    auto r = run({"q"}, {{"SSL_CERT_FILE", testing::SharedCa().ca_file()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ok\n");
  }
}

// `body` as DATA frames of stream 1 within the smallest frame size, the
// stream left open.
std::string dataFrames(const std::string& body) {
  std::string out;
  for (size_t at = 0; at < body.size(); at += 16384) {
    out += kelp::testing::H2FrameBytes({kelp::testing::kH2Data, 0, 1, body.substr(at, 16384)});
  }
  return out;
}

// Where standard output goes in the streaming tests.
struct Out {
  const char* name;
  testing::RunOptions::At at;  // for a file
  bool file;                   // a file (else a pipe, read by the test)
};
const Out kOuts[] = {
    {"a file, written as the body arrives", testing::RunOptions::At::kEnd, true},
    {"a file opened for appending, written once the body is whole",
     testing::RunOptions::At::kAppend, true},
    {"a pipe, written once the body is whole", testing::RunOptions::At::kStart, false},
};
constexpr char kBefore[] = "what was there before\n";

class Streaming : public Transfer {
 protected:
  // Runs kelp with standard output where `out` says, after the file held
  // kBefore; returns the run and sets *after to what the file (or pipe)
  // holds afterwards.
  testing::RunResult runTo(const Out& out, std::vector<std::string> args, std::string* after,
                           const std::string& program = "", std::vector<std::string> pre = {}) {
    const std::string file = tmp_.Join("out.txt");
    testing::WriteFile(file, kBefore);
    testing::RunOptions o;
    o.args = std::move(pre);
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"SSL_CERT_FILE", testing::SharedCa().ca_file()}};
    if (out.file) {
      o.stdout_file = file;
      o.stdout_at = out.at;
    }
    auto r = program.empty() ? runWith(o) : runProgram(program, o);
    *after = out.file ? testing::ReadFile(file).value_or("<missing>") : r.out;
    return r;
  }
  std::string before(const Out& out) const { return out.file ? kBefore : ""; }
};

// A body that cannot be read to its end leaves nothing on standard output,
// whatever it is, and nothing captured in the hold: written to a file as it
// arrived, the file is cut back to what it held before.
TEST_F(Streaming, AnAnswerCutShortLeavesStandardOutputAsItWas) {
  const std::string part(200000, 'x');
  ScriptedServer plain;
  plain.On("/cut", kelp::testing::RawReply("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n"
                                           "{\"token\":\"new\",\"pad\":\"" +
                                           part));
  // Short enough to be held on the heap.
  plain.On("/cut-short", kelp::testing::RawReply("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\n\r\n"
                                                 "{\"token\":\"new\"}"));
  // A redirect that names no target fails like a cut body.
  plain.On("/moved", kelp::testing::RawReply("HTTP/1.1 302 Found\r\nContent-Length: 17\r\n\r\n"
                                             "{\"token\":\"new\"}\n"));
  // A switch to a protocol kelp does not speak, unasked, with bytes after it.
  plain.On("/switch", kelp::testing::RawReply("HTTP/1.1 101 Switching Protocols\r\n"
                                              "Upgrade: h2c\r\nConnection: Upgrade\r\n\r\n"
                                              "{\"token\":\"new\"}"));
  ServerOptions h2_options;
  h2_options.tls = testing::SharedCa().server();
  h2_options.h2 = true;
  // HTTP/2: a stream reset with NO_ERROR before END_STREAM.
  h2_options.script = [&](Wire& w) {
    if (!kelp::testing::ReadH2Request(w)) return;
    w.Write(kelp::testing::H2FrameBytes({kelp::testing::kH2Headers, kelp::testing::kH2EndHeaders, 1,
                                         kelp::testing::H2HeaderBlock({{":status", "200"}})}) +
            dataFrames("{\"token\":\"new\",\"pad\":\"" + part) +
            kelp::testing::H2FrameBytes(
                {kelp::testing::kH2RstStream, 0, 1, std::string("\0\0\0\0", 4)}));
    w.Finish();
  };
  ScriptedServer h2(h2_options);
  struct Server {
    std::string url;
    std::string cause;
  };
  const Server servers[] = {
      {plain.Url("/cut"), "body cut short: connection closed after 200022 of 300000 bytes"},
      {plain.Url("/cut-short"), "body cut short: connection closed after 15 of 3000 bytes"},
      {h2.Url("/cut"), "body cut short: stream reset (NO_ERROR)"},
      {plain.Url("/moved"), "302 response without a Location header"},
      {plain.Url("/switch"),
       "the server switched protocols (101 Switching Protocols), which kelp does not speak"},
  };
  const std::string hold = "{\"token\":\"old\"}\n";
  conf("ships/s.json", "{\"plunder\":{\"q\":{\"token\":\"token\"}}}");
  for (const Server& server : servers) {
    for (const Out& out : kOuts) {
      for (bool ship : {false, true}) {
        SCOPED_TRACE(server.url + ", " + out.name + (ship ? ", with a ship" : ""));
        conf("quests/q", "GET " + server.url + "\n");
        conf("holds/s.json", hold);
        std::vector<std::string> args = {"q"};
        if (ship) args.insert(args.end(), {"s", "x"});
        std::string after;
        auto r = runTo(out, args, &after);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "GET " + server.url + ": " + server.cause + "\n");
        EXPECT_EQ(after.size(), before(out).size());
        EXPECT_EQ(after, before(out));
        EXPECT_EQ(read("holds/s.json"), hold);
      }
    }
  }
}

// A whole body reaches standard output once, with its line feed, after what
// was there; a run with a ship captures from it as before. A body that is
// held goes out alike whether it is short, large or larger than the first
// memory held for it.
TEST_F(Streaming, AWholeAnswerReachesStandardOutputOnce) {
  std::string body = "{\"token\":\"t-";
  body.append(size_t{3} << 20, 'b');
  body.append("\",\"id\":\"7\"}");
  std::string larger(size_t{9} << 20, 'l');
  for (size_t i = 0; i < larger.size(); i += 4093) larger[i] = static_cast<char>('a' + i % 26);
  const std::string shorter = "{\"id\":\"short\"}";
  ScriptedServer server;
  server.On("/big", kelp::testing::Respond(200, body, {{"X-Trace", "abc"}}));
  server.On("/gzip",
            kelp::testing::Respond(200, kelp::testing::Gzip(body), {{"Content-Encoding", "gzip"}}));
  server.On("/larger", kelp::testing::Respond(200, larger));
  server.On("/short", kelp::testing::Respond(200, shorter));
  conf("ships/s.json", "{\"plunder\":{\"q\":{\"token\":\"token\",\"id\":\"id\"}}}");
  // The token is far longer than a hold takes; the id beside it is stored.
  const std::string too_long =
      "Warning: the value captured for hold key \"token\" is 3145730 bytes, more than 65536, and "
      "was not stored\n";
  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> args;
    std::string head;  // printed before the body
    const std::string* body;
  };
  const Case cases[] = {
      {"without a ship", "/big", {"q"}, "", &body},
      {"headers first",
       "/big",
       {"-v", "q"},
       "Content-Length [" + std::to_string(body.size()) + "]\nX-Trace [abc]\n",
       &body},
      {"gzip, with a ship", "/gzip", {"q", "s", "x"}, "", &body},
      {"larger", "/larger", {"q"}, "", &larger},
      {"short, with a ship", "/short", {"q", "s", "x"}, "", &shorter},
  };
  for (const Out& out : kOuts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(out.name) + ", " + c.name);
      conf("quests/q", "GET " + server.Url(c.path) + "\n");
      conf("holds/s.json", "{}\n");
      std::string after;
      auto r = runTo(out, c.args, &after);
      const bool captures = c.body == &body && c.args.size() > 1 && c.args[1] == "s";
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, captures ? too_long : "");
      EXPECT_EQ(after.size(), before(out).size() + c.head.size() + c.body->size() + 1);
      EXPECT_TRUE(after == before(out) + c.head + *c.body + "\n");
      if (captures) {
        EXPECT_EQ(read("holds/s.json"), "{\"id\":\"7\"}\n");
      }
    }
  }
  // A device that keeps nothing takes the body as it arrives.
  conf("quests/q", "GET " + server.Url("/gzip") + "\n");
  conf("holds/s.json", "{}\n");
  testing::RunOptions o;
  o.args = {"q", "s", "x"};
  o.stdout_file = "/dev/null";
  auto r = runWith(o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, too_long);
  EXPECT_EQ(read("holds/s.json"), "{\"id\":\"7\"}\n");
}

// What fails after a body was written as it arrived takes it back: a hold
// that cannot be saved, or a standard output that takes no more.
TEST_F(Streaming, AFailureAfterTheBodyTakesItBack) {
  ScriptedServer server;
  server.On("/q", kelp::testing::Respond(200, "{\"token\":\"new\"}"));
  conf("quests/q", "GET " + server.Url("/q") + "\n");
  conf("ships/s.json", "{\"plunder\":{\"q\":{\"token\":\"token\"}}}");
  const std::string hold = "{\"token\":\"old\"}\n";
  const Out& file = kOuts[0];
  {
    SCOPED_TRACE("the hold cannot be saved: the body is kept, the error follows");
    conf("holds/s.json", hold);
    // The temporary file the save writes first cannot be made.
    ASSERT_EQ(mkdir(path("holds/.s.json.tmp").c_str(), 0700), 0);
    std::string after;
    auto r = runTo(file, {"q", "s", "x"}, &after);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "write .kelp/holds/s.json: Is a directory\n");
    EXPECT_EQ(after, std::string(kBefore) + "{\"token\":\"new\"}\n");
    EXPECT_EQ(read("holds/s.json"), hold);
    rmdir(path("holds/.s.json.tmp").c_str());
  }
  for (bool ship : {false, true}) {
    SCOPED_TRACE(ship ? "no room in the file, with a ship" : "no room in the file");
    conf("holds/s.json", hold);
    std::vector<std::string> args = {"q"};
    if (ship) args.insert(args.end(), {"s", "x"});
    std::string after;
    auto r = runTo(file, args, &after, "/bin/sh",
                   {"-c", "ulimit -f 0; exec \"$0\" \"$@\"", testing::KelpBinary()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "write error: File too large\n");
    EXPECT_EQ(after, kBefore);
    EXPECT_EQ(read("holds/s.json"), hold);
  }
}

// A quest's body goes out as the request text has it, long literal runs
// sent from where they lie in the quest file's text, over HTTP/1.1 and
// HTTP/2 alike.
TEST_F(Transfer, ABodyHeldForAPipeWaitsInATemporaryFileAndMemoryStaysBounded) {
  // A small gzip answer that unpacks to 300 MiB: held for the pipe until it
  // is whole, in an unnamed file in TMPDIR once past 64 MiB.
  const size_t size = size_t{300} << 20;
  ScriptedServer server(
      [gz = testing::Gzip(std::string(size, 'z'), 1)](const testing::ReceivedRequest&) {
        return testing::Respond(200, gz, {{"Content-Encoding", "gzip"}});
      });
  conf("quests/big", "GET " + server.Url("/big") + "\n");
  ASSERT_EQ(mkdir(tmp_.Join("spill").c_str(), 0700), 0);
  testing::RunOptions o;
  o.args = {"big"};
  o.cwd = tmp_.path();
  o.env = {{"TMPDIR", tmp_.Join("spill")}};
  o.count_out = true;
  // time(1) reports the peak of kelp alone: a child's peak counts the
  // process it was forked from, and this one holds the server.
  o.args = {"-f", "%M", "-o", tmp_.Join("rss"), testing::KelpBinary(), "big"};
  testing::RunResult r = testing::Run("/usr/bin/time", o);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out_bytes, size + 1);
  if (!kSanitized) {
    const long peak_kib = std::stol(testing::ReadFile(tmp_.Join("rss")).value_or("0"));
    EXPECT_GT(peak_kib, 0);
    EXPECT_LE(peak_kib * 1024, 80'000'000) << "peak resident size in KiB: " << peak_kib;
  }
  EXPECT_TRUE(testing::Tree(tmp_.Join("spill")).empty());

  // A temporary file that cannot take the body (here: a file size limit, as
  // a full disk would) fails the run with nothing printed.
  o.args = {"--fsize=" + std::to_string(size_t{16} << 20), testing::KelpBinary(), "big"};
  r = testing::Run("/usr/bin/prlimit", o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out_bytes, 0u);
  EXPECT_EQ(r.err, "cannot keep the body in a temporary file in " + tmp_.Join("spill") +
                       ": File too large\n");
}

TEST_F(Transfer, AnUploadGoesOutAsTheQuestWroteIt) {
  std::string big1(100000, 'a');
  std::string big2(200000, 'b');
  for (size_t i = 0; i < big2.size(); i += 1000) big2[i] = ' ';  // fields in a long line
  auto echo = [](const kelp::testing::ReceivedRequest& r) {
    return kelp::testing::Respond(200, std::to_string(r.body.size()));
  };
  ScriptedServer plain(echo);
  ServerOptions tls;
  tls.tls = testing::SharedCa().server();
  tls.h2 = true;
  ScriptedServer h2(echo, tls);
  const std::string quest =
      "Content-Type: text/plain\nPOST {{.Args.Arg1}}\n{{.Args.Arg0}}:" + big1 + "\n\n   \n" + big2 +
      "{{.Args.Arg0}}\nshort line\n\n";
  const std::string want = "x:" + big1 + "\n" + big2 + "x\nshort line";
  conf("quests/up", quest);
  for (ScriptedServer* server : {&plain, &h2}) {
    SCOPED_TRACE(server->Url("/up"));
    auto r =
        run({"up", "x", server->Url("/up")}, {{"SSL_CERT_FILE", testing::SharedCa().ca_file()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::to_string(want.size()) + "\n");
    auto got = server->Requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].body == want);
    EXPECT_EQ(got[0].Header("content-length"), std::to_string(want.size()));
    EXPECT_EQ(got[0].Header("content-type"), "text/plain");
  }
}

// A server may refuse a large upload as soon as it has its head (413) and
// close the connection, which cuts the upload short: its answer is the
// answer.
TEST_F(Transfer, AnEarlyAnswerToAnUploadIsTheAnswer) {
  ServerOptions early;
  early.script = [](Wire& w) {
    if (!w.ReadUntil("\r\n\r\n")) return;
    w.Write(
        "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
        "too large");
    // Closing with the body unread resets the connection.
  };
  ScriptedServer server(early);
  conf("quests/up", "POST " + server.Url("/up") + "\n" + std::string(size_t{16} << 20, 'u') + "\n");
  auto r = run({"-v", "up"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Connection [close]\nContent-Length [9]\ntoo large\n");
  EXPECT_EQ(r.err, "");
}

// The file the loader finds for `soname`, as a linked library would be found.
std::string libraryFile(const char* soname) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  link_map* map = nullptr;
  if (handle == nullptr || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0) return "";
  char resolved[PATH_MAX];
  return realpath(map->l_name, resolved) != nullptr ? resolved : "";
}

// nghttp2 and zlib are loaded only by runs that need them: a run that needs
// neither works without them, and one that does says which is missing.
TEST_F(Transfer, LibrariesLoadOnlyWhenARunNeedsThem) {
  ScriptedServer plain;
  plain.On("/plain", kelp::testing::Respond(200, "plain"));
  plain.On("/gzip",
           kelp::testing::Respond(200, kelp::testing::Gzip("hi"), {{"Content-Encoding", "gzip"}}));
  ServerOptions tls;
  tls.tls = testing::SharedCa().server();
  tls.h2 = true;
  ScriptedServer h2(tls);
  h2.On("/", kelp::testing::Respond(200, "h2"));
  struct Case {
    const char* name;
    std::string url;
    std::string outcome;  // status, standard output, the start of standard error
  };
  const Case cases[] = {
      {"neither", plain.Url("/plain"), "0 plain\n|"},
      {"zlib for a gzip answer", plain.Url("/gzip"),
       "1 |GET " + plain.Url("/gzip") + ": cannot load gzip library libz.so.1: "},
      {"nghttp2 once the server chose HTTP/2", h2.Url("/"),
       "1 |GET " + h2.Url("/") + ": cannot load HTTP/2 library libnghttp2.so.14: "},
  };
  // Both libraries are empty files where the loader finds them.
  kelp::testing::Isolation hidden;
  for (const char* soname : {"libz.so.1", "libnghttp2.so.14"}) {
    const std::string file = libraryFile(soname);
    ASSERT_FALSE(file.empty()) << soname;
    hidden.files[file] = "";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    conf("quests/q", "GET " + c.url + "\n");
    auto got = kelp::testing::RunIsolated(hidden, [&] {
      auto r = run({"q"}, {{"SSL_CERT_FILE", testing::SharedCa().ca_file()}});
      const size_t want = c.outcome.size() - c.outcome.find('|') - 1;
      return std::to_string(r.status) + " " + r.out + "|" + r.err.substr(0, want);
    });
    if (!got.ran) GTEST_SKIP() << got.text;
    EXPECT_EQ(got.text, c.outcome);
  }
}

}  // namespace
}  // namespace kelp::e2e
