// The settings a run takes from the environment: failing on HTTP errors, a
// time limit, retries, client certificates and the trace, each against a
// server started by the test, with what it received, the exit status, both
// outputs and the hold.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::RawReply;
using testing::ReceivedRequest;
using testing::Reply;
using testing::Respond;
using testing::ScriptedServer;
using testing::ServerOptions;

using Env = std::map<std::string, std::optional<std::string>>;

// Runs the program under test once per case with chosen environment variables and compares exit
// status, standard output, standard error and the hold file with exact expectations. A case writes
// a quest, often a ship and a hold as well, points the quest at a server started inside the test,
// and then calls `run` or `timed`. Most servers outlive several runs and their request list keeps
// growing, so counts are taken relative to a `before` value. The hold starts as `kOldHold`, which
// makes an unwanted capture visible as a changed file and a missing one as an unchanged file.
class Settings : public KelpTest {
 protected:
  // A quest `q` that GETs `url`, and a ship `s` that captures "t" from the
  // answer into a hold that holds t=old.
  void questAndShip(const std::string& request) {
    // All three files are written again on each call. Loops call this per case because a
    // successful ship run replaces the hold, and the next case would otherwise start from that
    // captured value instead of t=old.
    conf("quests/q", request);
    conf("ships/s.json", "{\"plunder\":{\"q\":{\"t\":\"t\"}}}");
    conf("holds/s.json", kOldHold);
  }
  // The tests compare this byte for byte with what `read` returns, so the final newline is part of
  // the expectation.
  static constexpr const char* kOldHold = "{\"t\":\"old\"}\n";

  // Seconds the run took.
  double timed(const std::vector<std::string>& args, const Env& env, testing::RunResult* r) {
    // The steady clock cannot jump when the system time is set, which matters because callers
    // check narrow bounds. The figure covers the whole of `run`, so the program's start and exit
    // count as well as its network time.
    const auto start = std::chrono::steady_clock::now();
    *r = run(args, env);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// Each case runs twice, with and without a ship, and the status and both outputs must be the same
// both times. Only the hold may differ. The body is expected on standard output even when the exit
// status is 4 or 5, which shows that failing does not suppress delivery.
TEST_F(Settings, FailTurnsTheFinalStatusIntoTheExitStatusAfterDelivering) {
  ScriptedServer server;
  server.On("/404", Respond(404, "{\"t\":\"missing\"}"));
  server.On("/503", Respond(503, "{\"t\":\"busy\"}"));
  server.On("/200", Respond(200, "{\"t\":\"fine\"}"));
  server.On("/moved", Respond(302, "", {{"Location", "/404"}}));
  // The head announces 50 bytes but only the four characters {"t" follow, which gives the "4 of 50
  // bytes" in the expected message.
  server.On("/cut", RawReply("HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\n{\"t\""));
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> fail;
    int status;
    std::string err;  // HOST stands for the server's
    std::string out;
  };
  // The exit status is the first digit of a 4xx or 5xx answer: 404 gives 4 and 503 gives 5. The
  // redirect case expects /404 in its message although the quest asks for /moved, and the cut body
  // keeps status 1 because the transfer itself failed.
  const Case cases[] = {
      {"4xx", "/404", "1", 4, "HTTP 404 Not Found from GET http://HOST/404\n",
       "{\"t\":\"missing\"}\n"},
      {"5xx", "/503", "yes", 5, "HTTP 503 Service Unavailable from GET http://HOST/503\n",
       "{\"t\":\"busy\"}\n"},
      {"below 400", "/200", "1", 0, "", "{\"t\":\"fine\"}\n"},
      {"the URL after redirects", "/moved", "1", 4, "HTTP 404 Not Found from GET http://HOST/404\n",
       "{\"t\":\"missing\"}\n"},
      {"unset", "/404", std::nullopt, 0, "", "{\"t\":\"missing\"}\n"},
      {"zero is off", "/503", "0", 0, "", "{\"t\":\"busy\"}\n"},
      {"empty is off", "/503", "", 0, "", "{\"t\":\"busy\"}\n"},
      {"a cut body stays status 1", "/cut", "1", 1,
       "GET http://HOST/cut: body cut short: connection closed after 4 of 50 bytes\n", ""},
  };
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  for (const Case& c : cases) {
    for (bool ship : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (ship ? ", with a ship" : ""));
      questAndShip("GET " + server.Url(c.path) + "\n");
      // The server serves all the cases and its list is never cleared, so only the growth since
      // this point belongs to the run. /moved adds two requests, one for the redirect and one for
      // its target.
      const size_t before = server.Requests().size();
      auto r = run(ship ? std::vector<std::string>{"q", "s", "x"} : std::vector<std::string>{"q"},
                   {{"KELP_FAIL", c.fail}});
      std::string err = c.err;
      // The port is known only once the server is up, so the table holds a placeholder. Each
      // message has at most one HOST, so a single replacement of its four characters is enough.
      if (size_t at = err.find("HOST"); at != std::string::npos) err.replace(at, 4, host);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(server.Requests().size(), before + (c.path == "/moved" ? 2 : 1));
      // The plunder rules run whatever the status (the answers' bodies are
      // holds as the writer writes them); a cut body captures nothing.
      EXPECT_EQ(read("holds/s.json"), ship && !c.out.empty() ? c.out : kOldHold);
    }
  }
}

// The error must be the same with and without a ship, and the hold must stay as it was. The
// servers' handler would answer any request with 200, so a value wrongly accepted would show up as
// status 0.
TEST_F(Settings, ValuesThatCannotBeUsedFailBeforeAnythingIsSent) {
  ScriptedServer server([](const ReceivedRequest&) { return Respond(200, "x"); });
  // This is a real key file, so the case that uses it can fail only for the lack of a certificate
  // and not because the file cannot be read.
  const std::string key = testing::SharedCa().IssueClient("refused").key_file;
  struct Case {
    Env env;
    std::string err;
  };
  const Case cases[] = {
      {{{"KELP_TIMEOUT", "abc"}}, "KELP_TIMEOUT: \"abc\" is not a number of seconds\n"},
      {{{"KELP_TIMEOUT", "-1"}}, "KELP_TIMEOUT: \"-1\" is not a number of seconds\n"},
      {{{"KELP_TIMEOUT", "1e3"}}, "KELP_TIMEOUT: \"1e3\" is not a number of seconds\n"},
      {{{"KELP_TIMEOUT", "."}}, "KELP_TIMEOUT: \".\" is not a number of seconds\n"},
      {{{"KELP_RETRY", "11"}}, "KELP_RETRY: \"11\" is not a number of retries from 0 to 10\n"},
      {{{"KELP_RETRY", "two"}}, "KELP_RETRY: \"two\" is not a number of retries from 0 to 10\n"},
      {{{"KELP_CLIENT_KEY", key}},
       "KELP_CLIENT_KEY " + key +
           ": a key without KELP_CLIENT_CERT, the certificate it goes with\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    questAndShip("GET " + server.Url("/") + "\n");
    for (bool ship : {false, true}) {
      auto r = run(ship ? std::vector<std::string>{"q", "s", "x"} : std::vector<std::string>{"q"},
                   c.env);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read("holds/s.json"), kOldHold);
    }
  }
  // Checked once, after all the runs. It counts connections and not requests, so even a connection
  // opened and dropped without sending anything would fail the test.
  EXPECT_EQ(server.Connections(), 0);
}

// Three ways to run out of time are covered: no answer at all, a body that arrives too slowly, and
// a slow body reached through a redirect. The second half then shows that the same slow answer
// succeeds when the limit is off or generous.
TEST_F(Settings, TheTimeLimitCoversASilentServerAndATricklingBody) {
  ScriptedServer server;
  server.On("/silent", RawReply("", Reply::End::kHoldOpen));
  // The body is 6 + 1000 + 2 = 1008 bytes. Spread over 6000 ms it outlasts the limits of 1.5 and
  // 1.25 seconds, yet ends well within the 30 seconds used further down.
  Reply slow = Respond(200, "{\"t\":\"" + std::string(1000, 'x') + "\"}");
  slow.trickle_ms = 6000;
  server.On("/trickle", slow);
  // The limit starts over at every run; a redirect spends it too.
  server.On("/to-trickle", Respond(307, "", {{"Location", "/trickle"}}));
  struct Case {
    std::string path;
    std::string limit;
    double seconds;
    std::string shown;
  };
  const Case cases[] = {
      {"/silent", "1", 1.0, "1 s"},
      {"/trickle", "1.5", 1.5, "1.5 s"},
      {"/to-trickle", "1.25", 1.25, "1.25 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    questAndShip("GET " + server.Url(c.path) + "\n");
    testing::RunResult r;
    const double took = timed({"q", "s", "x"}, {{"KELP_TIMEOUT", c.limit}}, &r);
    EXPECT_EQ(r.status, 1);
    // The message names the URL being fetched when time ran out, so after the redirect it is
    // /trickle and not the address in the quest.
    const std::string fetched = c.path == "/to-trickle" ? "/trickle" : c.path;
    EXPECT_EQ(r.err, "GET " + server.Url(fetched) + ": timed out after " + c.shown + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read("holds/s.json"), kOldHold);
    // The limit must neither fire early nor overrun by more than a tenth. For 1.25 seconds the run
    // has to take between 1.125 and 1.375 seconds.
    EXPECT_GE(took, c.seconds * 0.9);
    EXPECT_LE(took, c.seconds * 1.1);
  }
  // Zero is no limit, and a limit that is not reached changes nothing.
  for (const char* limit : {"0", "30"}) {
    questAndShip("GET " + server.Url("/to-trickle") + "\n");
    conf("quests/q", "GET " + server.Url("/to-trickle") + "\n");
    auto r = run({"q"}, {{"KELP_TIMEOUT", limit}});
    EXPECT_EQ(r.status, 0) << limit;
    // The 1008 bytes of the body plus the newline that ends the printed output. The size alone
    // shows that the body arrived whole.
    EXPECT_EQ(r.out.size(), 1009u) << limit;
  }
}

// A server that answers an upload at once without reading it and then
// sends the body a byte at a time for ever: the upload cannot finish, the
// answer is read after it, and the limit ends that read too.
TEST_F(Settings, TheTimeLimitHoldsOverAnEarlyAnswerToAnUpload) {
  ServerOptions o;
  // The script waits only for the end of the request head and then answers. It sends at most 6 +
  // 200 bytes of the 100000 announced, so the answer never completes. 200 pauses of 100 ms last
  // about 20 seconds, far beyond the limit, and a failed write ends the loop as soon as the client
  // has gone.
  o.script = [](testing::Wire& w) {
    if (!w.ReadUntil("\r\n\r\n")) return;
    if (!w.Write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"t\":\"")) return;
    for (int i = 0; i < 200 && w.Write("x"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  ScriptedServer server(o);
  // The body is 16 MiB, 16777216 bytes plus a newline. It has to be larger than what the socket
  // buffers can absorb, since a small upload would finish even though the server does not read it.
  questAndShip("POST " + server.Url("/up") + "\n" + std::string(size_t{16} << 20, 'u') + "\n");
  testing::RunResult r;
  const double took = timed({"q", "s", "x"}, {{"KELP_TIMEOUT", "1"}}, &r);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "POST " + server.Url("/up") + ": timed out after 1 s\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read("holds/s.json"), kOldHold);
  EXPECT_GE(took, 0.9);
  EXPECT_LE(took, 1.1);
}

// A server that answers `status` (with `headers`) `failures` times, then
// 200 with {"t":"good"}; counts what it got.
struct Flaky {
  // The handler captures `this` to reach the counter, so a Flaky must stay where it was built.
  // Status, count and headers are captured by value and may be temporaries in the caller.
  Flaky(int status, int failures, const testing::Fields& headers = {})
      : server([this, status, failures, headers](const ReceivedRequest&) {
          // The count is compared before it is raised. With `failures` at 2, requests 0 and 1 get
          // the failing status and request 2 gets the good answer.
          if (seen++ < failures) return Respond(status, "{\"t\":\"bad\"}", headers);
          return Respond(200, "{\"t\":\"good\"}");
        }) {}
  // Declared before `server` on purpose: members are built in order and destroyed in reverse, so
  // the counter exists before the server can call the handler and lasts until the server is gone.
  std::atomic<int> seen{0};
  ScriptedServer server;
};

// The first loop varies the status with GET, and the table below it varies the method. A
// Retry-After of 0 is sent throughout so that the many retries add no waiting.
TEST_F(Settings, RetriesEachRetryableStatusForIdempotentMethodsOnly) {
  for (int status : {408, 429, 500, 502, 503, 504}) {
    SCOPED_TRACE(status);
    Flaky flaky(status, 2, {{"Retry-After", "0"}});
    questAndShip("GET " + flaky.server.Url("/") + "\n");
    auto r = run({"q", "s", "x"}, {{"KELP_RETRY", "3"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(flaky.server.Requests().size(), 3u);
    const std::string why = std::to_string(status) + " " +
                            (status == 408   ? "Request Timeout"
                             : status == 429 ? "Too Many Requests"
                             : status == 500 ? "Internal Server Error"
                             : status == 502 ? "Bad Gateway"
                             : status == 503 ? "Service Unavailable"
                                             : "Gateway Timeout");
    std::string want;
    // Two failures lead to two notices, for attempts 2 and 3. The total shown is 4 because
    // KELP_RETRY counts the tries after the first one: 1 + 3.
    for (const char* n : {"2", "3"}) {
      want.append("retrying in 0 s (")
          .append(why)
          .append("), attempt ")
          .append(n)
          .append(" of 4\n");
    }
    EXPECT_EQ(r.err, want);
    // Only the answer that stood was printed and captured.
    EXPECT_EQ(r.out, "{\"t\":\"good\"}\n");
    EXPECT_EQ(read("holds/s.json"), "{\"t\":\"good\"}\n");
  }
  struct Case {
    std::string request;
    int status;
    size_t sent;
  };
  // One failure and one permitted retry mean that `sent` is 2 where a retry is made and 1 where it
  // is not.
  const Case cases[] = {
      {"POST URL\nx\n", 503, 1u},   // not idempotent
      {"PATCH URL\nx\n", 503, 1u},  // nor this
      {"PUT URL\nx\n", 503, 2u},   {"DELETE URL\n", 503, 2u},
      {"HEAD URL\n", 503, 2u},     {"GET URL\n", 404, 1u},  // not a status worth another try
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Flaky flaky(c.status, 1, {{"Retry-After", "0"}});
    std::string request = c.request;
    request.replace(request.find("URL"), 3, flaky.server.Url("/"));
    conf("quests/q", request);
    auto r = run({"q"}, {{"KELP_RETRY", "1"}});
    // The status is 0 even where the 503 or 404 was the final answer, because KELP_FAIL is not set
    // here. Only the number of requests tells the cases apart.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(flaky.server.Requests().size(), c.sent);
  }
}

TEST_F(Settings, RetryWaitsAsRetryAfterAsksWithinTheTimeLimit) {
  struct Case {
    const char* name;
    testing::Fields headers;
    Env env;
    int status;
    std::string err;  // URL stands for the quest's
    size_t sent;
    double min_seconds, max_seconds;
  };
  // The times separate a wait that happened from one that did not: 0.9 to 1.6 seconds fits a
  // single one-second wait, and under 0.6 seconds rules it out. In the last case 3600 is cut to 60
  // in the notice, but the one-second limit runs out during that wait, so the second request is
  // never sent and the hold stays old.
  const Case cases[] = {
      {"no Retry-After: one second first",
       {},
       {{"KELP_RETRY", "1"}},
       0,
       "retrying in 1 s (503 Service Unavailable), attempt 2 of 2\n",
       2,
       0.9,
       1.6},
      {"a date already past: at once",
       {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}},
       {{"KELP_RETRY", "1"}},
       0,
       "retrying in 0 s (503 Service Unavailable), attempt 2 of 2\n",
       2,
       0,
       0.6},
      {"the obsolete date forms too",
       {{"Retry-After", "Sunday, 06-Nov-94 08:49:37 GMT"}},
       {{"KELP_RETRY", "1"}},
       0,
       "retrying in 0 s (503 Service Unavailable), attempt 2 of 2\n",
       2,
       0,
       0.6},
      {"seconds, capped at a minute, past the limit",
       {{"Retry-After", "3600"}},
       {{"KELP_RETRY", "2"}, {"KELP_TIMEOUT", "1"}},
       1,
       "retrying in 60 s (503 Service Unavailable), attempt 2 of 3\nGET URL: timed out after 1 s\n",
       1,
       0.9,
       1.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flaky flaky(503, 1, c.headers);
    questAndShip("GET " + flaky.server.Url("/") + "\n");
    testing::RunResult r;
    const double took = timed({"q", "s", "x"}, c.env, &r);
    std::string err = c.err;
    if (size_t at = err.find("URL"); at != std::string::npos) {
      err.replace(at, 3, flaky.server.Url("/"));
    }
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(flaky.server.Requests().size(), c.sent);
    EXPECT_EQ(read("holds/s.json"), c.status == 0 ? "{\"t\":\"good\"}\n" : kOldHold);
    EXPECT_GE(took, c.min_seconds);
    EXPECT_LE(took, c.max_seconds);
  }
}

// Four kinds of connection failure are told apart. A reset before any answer and a refused
// connection are retried, while a partly received answer and a failed certificate check are final,
// whatever KELP_RETRY allows.
TEST_F(Settings, RetriesAConnectionThatEndedBeforeAnyAnswer) {
  // Reset before a word, then an answer.
  std::atomic<int> seen{0};
  ScriptedServer reset([&](const ReceivedRequest&) {
    if (seen++ == 0) return RawReply("", Reply::End::kReset);
    return Respond(200, "{\"t\":\"good\"}");
  });
  conf("quests/q", "GET " + reset.Url("/") + "\n");
  auto r = run({"q"}, {{"KELP_RETRY", "1"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"t\":\"good\"}\n");
  EXPECT_EQ(reset.Requests().size(), 2u);
  // Only the 15 characters up to the wait are compared, so the reason given in brackets is left
  // open.
  EXPECT_EQ(r.err.substr(0, 15), "retrying in 1 s");

  // Part of an answer arrived: that one stands.
  ScriptedServer cut([](const ReceivedRequest&) {
    // Nine bytes are announced and two are sent before the reset. The status line has already
    // arrived, so the run must end with status 1 after a single request although three retries are
    // allowed.
    return RawReply("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nab", Reply::End::kReset);
  });
  conf("quests/q", "GET " + cut.Url("/") + "\n");
  r = run({"q"}, {{"KELP_RETRY", "3"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(cut.Requests().size(), 1u);

  // A certificate that fails verification is never tried again.
  ServerOptions tls;
  tls.tls = testing::SharedCa().server();
  ScriptedServer untrusted([](const ReceivedRequest&) { return Respond(200, "x"); }, tls);
  conf("quests/q", "GET " + untrusted.Url("/") + "\n");
  // With SSL_CERT_FILE unset the program has no reason to trust the test's own authority, so
  // verification of the server fails.
  r = run({"q"}, {{"KELP_RETRY", "2"}, {"SSL_CERT_FILE", std::nullopt}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("retrying"), std::string::npos) << r.err;
  // The handshake fails before a request can be sent, so the attempt shows up only as a
  // connection. A second one would mean a retry.
  EXPECT_EQ(untrusted.Connections(), 1);

  // Refused every time: the last failure stands.
  testing::ClosedPort closed;
  const std::string url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  conf("quests/q", "GET " + url + "\n");
  r = run({"q"}, {{"KELP_RETRY", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "retrying in 1 s (connection refused), attempt 2 of 2\nGET " + url +
                       ": connection refused\n");
}

TEST_F(Settings, PresentsAClientCertificateWhenTheServerAsksForOne) {
  ServerOptions o;
  o.tls = testing::SharedCa().server();
  o.client_ca = testing::SharedCa().ca_file();
  const auto client = testing::SharedCa().IssueClient("client");
  const auto other = testing::SharedCa().IssueClient("other");
  // Certificate and key are joined into one PEM file, for the case that sets KELP_CLIENT_CERT
  // alone and expects the key to be found in the same file.
  const std::string both = tmp_.Join("both.pem");
  testing::WriteFile(both, testing::ReadFile(client.cert_file).value() +
                               testing::ReadFile(client.key_file).value());
  const std::string encrypted = testing::SharedCa().EncryptKey(client.key_file);
  const std::string missing = tmp_.Join("missing.pem");
  for (bool h2 : {false, true}) {
    o.h2 = h2;
    // The server is built inside the loop because it takes its options when constructed. It
    // answers with the protocol it saw, so the printed body proves that the run really used HTTP/2
    // or HTTP/1.1.
    ScriptedServer server([](const ReceivedRequest& r) { return Respond(200, r.protocol); }, o);
    conf("quests/q", "GET " + server.Url("/") + "\n");
    struct Case {
      const char* name;
      std::optional<std::string> cert, key;
      int status;
      std::string err;  // empty: any message
    };
    const Case cases[] = {
        {"certificate and key", client.cert_file, client.key_file, 0, ""},
        {"both in one file", both, std::nullopt, 0, ""},
        {"none", std::nullopt, std::nullopt, 1, ""},
        {"missing file", missing, std::nullopt, 1,
         "KELP_CLIENT_CERT " + missing + ": No such file or directory\n"},
        {"missing key", client.cert_file, missing, 1,
         "KELP_CLIENT_KEY " + missing + ": No such file or directory\n"},
        {"not a certificate", client.key_file, client.key_file, 1,
         "KELP_CLIENT_CERT " + client.key_file + ": no certificate in PEM form\n"},
        {"no key beside the certificate", client.cert_file, std::nullopt, 1,
         "KELP_CLIENT_CERT " + client.cert_file + ": no private key in PEM form\n"},
        {"a key of another certificate", client.cert_file, other.key_file, 1,
         "KELP_CLIENT_KEY " + other.key_file + ": the key does not match the certificate in " +
             "KELP_CLIENT_CERT " + client.cert_file + "\n"},
        {"an encrypted key", client.cert_file, encrypted, 1,
         "KELP_CLIENT_KEY " + encrypted +
             ": the key is encrypted; kelp cannot ask for its "
             "passphrase\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (h2 ? ", HTTP/2" : ", HTTP/1.1"));
      const size_t before = server.Requests().size();
      // The server's own authority is trusted in every case, so a failure can come only from the
      // client's certificate or key.
      auto r = run({"q"}, {{"SSL_CERT_FILE", testing::SharedCa().ca_file()},
                           {"KELP_CLIENT_CERT", c.cert},
                           {"KELP_CLIENT_KEY", c.key}});
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(server.Requests().size(), before + (c.status == 0 ? 1 : 0));
      EXPECT_EQ(r.out, c.status != 0 ? "" : h2 ? "h2\n" : "HTTP/1.1\n");
      // An empty `err` means that standard error is not compared. This matters for "none", where
      // the run has to fail but the wording is left open.
      if (!c.err.empty()) {
        EXPECT_EQ(r.err, c.err);
      }
    }
  }
}

TEST_F(Settings, PresentsTheClientCertificateThroughAProxyTunnel) {
  ServerOptions o;
  o.tls = testing::SharedCa().server();
  o.tls_after_connect = true;
  o.client_ca = testing::SharedCa().ca_file();
  // One server plays both parts. It answers CONNECT as the proxy, then speaks TLS on the same
  // connection and answers the inner request as api.kelp.test would, asking for the client
  // certificate there.
  ScriptedServer proxy(
      [](const ReceivedRequest& r) {
        return r.method == "CONNECT" ? testing::TunnelEstablished() : Respond(200, "inside");
      },
      o);
  const auto client = testing::SharedCa().IssueClient("tunnelled");
  conf("quests/q", "GET https://api.kelp.test/x\n");
  for (bool with_cert : {true, false}) {
    SCOPED_TRACE(with_cert ? "with a certificate" : "without");
    const size_t before = proxy.Requests().size();
    Env env = {{"SSL_CERT_FILE", testing::SharedCa().ca_file()},
               {"HTTPS_PROXY", "http://" + proxy.HostPort()}};
    if (with_cert)
      env.insert({{"KELP_CLIENT_CERT", client.cert_file}, {"KELP_CLIENT_KEY", client.key_file}});
    auto r = run({"q"}, env);
    EXPECT_EQ(r.status, with_cert ? 0 : 1);
    EXPECT_EQ(r.out, with_cert ? "inside\n" : "");
    auto reqs = proxy.Requests();
    ASSERT_GE(reqs.size(), before + 1);
    EXPECT_EQ(reqs[before].method, "CONNECT");
    // Without a certificate the CONNECT still arrives, since the tunnel opens before the inner
    // handshake, but the GET never does. That gives one request instead of two.
    EXPECT_EQ(reqs.size(), before + (with_cert ? 2 : 1));
  }
}

// The lines of `raw`, a request head as the server received it, as the
// trace shows them.
std::string traced(const std::string& raw) {
  std::string out;
  std::string_view head(raw);
  // The cut keeps the line break of the last header and drops the blank line and any body, so each
  // remaining line ends in \r\n and the loop can rely on finding one. `raw` must contain the blank
  // line. For example, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n" becomes "> GET /a HTTP/1.1\n> Host:
  // h\n>\n".
  head = head.substr(0, head.find("\r\n\r\n") + 2);
  while (!head.empty()) {
    size_t end = head.find("\r\n");
    out.append("> ").append(head.substr(0, end)).append("\n");
    head.remove_prefix(end + 2);
  }
  return out + ">\n";
}

TEST_F(Settings, TracesEveryHopOfARedirectChainWithCredentialsHidden) {
  ScriptedServer server;
  server.On("/a", RawReply("HTTP/1.1 302 Found\r\nLocation: /b\r\nSet-Cookie: s=1\r\n"
                           "Content-Length: 0\r\n\r\n"));
  server.On("/b", RawReply("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody"));
  conf("quests/q",
       "Authorization: Bearer abc.def\nCookie: c=secret\nGET " + server.Url("/a") + "\n");
  conf("ships/s.json", "{}");
  for (const char* how : {"1", "secrets"}) {
    for (bool ship : {false, true}) {
      SCOPED_TRACE(std::string(how) + (ship ? ", with a ship" : ""));
      const size_t before = server.Requests().size();
      auto r = run(ship ? std::vector<std::string>{"q", "s", "x"} : std::vector<std::string>{"q"},
                   {{"KELP_TRACE", how}});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, "body\n");
      auto reqs = server.Requests();
      ASSERT_EQ(reqs.size(), before + 2);
      // The request part is derived from the bytes the server received, so the trace is checked
      // against what was really sent, including headers the quest does not mention.
      std::string want = traced(reqs[before].raw) +
                         "< HTTP/1.1 302 Found\n< Location: /b\n< Set-Cookie: s=1\n"
                         "< Content-Length: 0\n<\n" +
                         traced(reqs[before + 1].raw) +
                         "< HTTP/1.1 200 OK\n< Content-Length: 4\n<\n";
      // "secrets" must show the values as sent, while "1" hides them. The scheme word Bearer stays
      // visible, but cookies are replaced whole in both directions. The inner loop repeats until
      // no match is left, because both hops may carry the same credentials; it ends because no
      // replacement contains the text it replaces.
      if (std::string(how) != "secrets") {
        for (auto [from, to] : {std::pair<std::string, std::string>{"Bearer abc.def", "Bearer ***"},
                                {"c=secret", "***"},
                                {"s=1", "***"}}) {
          for (size_t at; (at = want.find(from)) != std::string::npos;)
            want.replace(at, from.size(), to);
        }
      }
      EXPECT_EQ(r.err, want);
      // Hiding must affect the trace alone: the server still has to receive the real token.
      EXPECT_NE(reqs[before].raw.find("Bearer abc.def"), std::string::npos);
    }
  }
  // Beside -v, which shows the final answer's headers on standard output.
  auto verbose = run({"-v", "q"}, {{"KELP_TRACE", "1"}});
  EXPECT_EQ(verbose.status, 0);
  EXPECT_EQ(verbose.out, "Content-Length [4]\nbody\n");
  EXPECT_EQ(verbose.err.substr(0, 9), "> GET /a ");
  // Off: nothing on standard error.
  for (const char* off : {"0", ""}) {
    auto r = run({"q"}, {{"KELP_TRACE", off}});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "body\n");
  }
}

// The CONNECT that opens a tunnel is traced as it went out, with the
// proxy's credentials hidden, and so is the proxy's answer, a refusal too.
TEST_F(Settings, TracesTheConnectThatOpensATunnel) {
  ServerOptions o;
  o.tls = testing::SharedCa().server();
  o.tls_after_connect = true;
  ScriptedServer proxy(
      [](const ReceivedRequest& r) {
        if (r.method != "CONNECT") return Respond(200, "inside");
        // The target picks the outcome: the api host gets its tunnel and the other host is refused
        // with 407.
        if (r.target == "api.kelp.test:443") return testing::TunnelEstablished();
        return RawReply(
            "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
            "Content-Length: 0\r\n\r\n");
      },
      o);
  // After the proxy's answer comes the error message of the failed run, since both go to standard
  // error.
  const std::string refused =
      "< HTTP/1.1 407 Proxy Authentication Required\n< Proxy-Authenticate: Basic\n"
      "< Content-Length: 0\n<\nGET https://no.kelp.test/x: proxy " +
      proxy.HostPort() + " refused the tunnel: 407 Proxy Authentication Required\n";
  for (const char* how : {"1", "secrets"}) {
    for (const char* host : {"api", "no"}) {
      SCOPED_TRACE(std::string(how) + ", " + host);
      const bool opened = std::string(host) == "api";
      conf("quests/q", "GET https://" + std::string(host) + ".kelp.test/x\n");
      const size_t before = proxy.Requests().size();
      auto r = run({"q"}, {{"SSL_CERT_FILE", testing::SharedCa().ca_file()},
                           {"HTTPS_PROXY", "http://u:pw@" + proxy.HostPort()},
                           {"KELP_TRACE", how}});
      EXPECT_EQ(r.status, opened ? 0 : 1);
      EXPECT_EQ(r.out, opened ? "inside\n" : "");
      auto reqs = proxy.Requests();
      ASSERT_EQ(reqs.size(), before + (opened ? 2 : 1));
      ASSERT_EQ(reqs[before].method, "CONNECT");
      std::string want = traced(reqs[before].raw);
      EXPECT_EQ(want.substr(0, want.find('\n')),
                "> CONNECT " + std::string(host) + ".kelp.test:443 HTTP/1.1");
      if (std::string(how) != "secrets") {
        // The offset 6 skips "Basic " and 8 is the length of the encoded credentials, so the
        // scheme remains and only the value becomes ***.
        const size_t at = want.find("Basic dTpwdw==");
        ASSERT_NE(at, std::string::npos);
        want.replace(at + 6, 8, "***");
      }
      if (!opened) {
        EXPECT_EQ(r.err, want + refused);
        continue;
      }
      want += "< HTTP/1.1 200 Connection established\n<\n" + traced(reqs[before + 1].raw);
      // Only the beginning is compared. The inner answer's own trace follows it, and its headers
      // are not spelled out here.
      EXPECT_EQ(r.err.substr(0, want.size()), want);
    }
  }
}

TEST_F(Settings, TracesAnHttp2ExchangeInLowerCase) {
  ServerOptions o;
  o.tls = testing::SharedCa().server();
  o.h2 = true;
  ScriptedServer server(
      [](const ReceivedRequest&) {
        return Respond(200, "h2 body", {{"set-cookie", "s=2"}, {"x-kind", "test"}});
      },
      o);
  conf("quests/q", "Authorization: Basic dTpw\nX-Mine: 1\nGET " + server.Url("/h2?x=1") + "\n");
  auto r = run(
      {"q"},
      {{"SSL_CERT_FILE", testing::SharedCa().ca_file()}, {"KELP_TRACE", "1"}, {"KELP_RETRY", "0"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "h2 body\n");
  ASSERT_EQ(server.Requests().size(), 1u);
  const std::string authority = server.HostPort();
  // Everything before the first "< " is the request, and it is compared in full, including order.
  // The quest writes Authorization and X-Mine with capitals, while the trace must show the
  // lower-case names that HTTP/2 uses.
  EXPECT_EQ(r.err.substr(0, r.err.find("< ")),
            "> GET /h2?x=1 HTTP/2\n> :scheme: https\n> :authority: " + authority +
                "\n> user-agent: kelp/0.1\n> authorization: Basic ***\n> x-mine: 1\n"
                "> accept-encoding: gzip\n>\n");
  const std::string answer = r.err.substr(r.err.find("< "));
  EXPECT_EQ(answer.substr(0, 13), "< HTTP/2 200\n");
  EXPECT_NE(answer.find("< set-cookie: ***\n"), std::string::npos);
  EXPECT_NE(answer.find("< x-kind: test\n"), std::string::npos);
  // The trace must close with the bare "<" that marks the end of the headers, with nothing after
  // it on standard error.
  EXPECT_EQ(answer.substr(answer.size() - 2), "<\n");
}

}  // namespace
}  // namespace kelp::e2e
