/*
 * Runs ResponseParser over responses held in memory, and checks the formatted request head and
 * block reads of a body file, without a socket. parse() plays the connection: it cuts the bytes
 * into pieces, feeds them, sets the sink between head and body, and ends with Finish() as a close
 * would. The outcome is flattened into a Parsed, so that the table tests can compare plain
 * strings. Running the same table at several piece sizes shows that results and error texts do not
 * depend on where reads happen to split.
 */
#include "internal/web/http1.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "internal/base/files.h"
#include "internal/testing/process.h"

namespace kelp::web {
namespace {

// What a parser made of one response, compact enough to compare whole.
struct Parsed {
  // On failure only ok and error are filled: parse() returns before it copies the rest, so body
  // bytes that arrived ahead of a cut do not show here.
  bool ok = true;
  std::string error;
  int status = 0;
  // Fields come in the map's order, by name: a Content-Length sent last is still expected ahead of
  // X-A. Values of one name keep their arrival order.
  std::string headers;  // "Name=v1|v2;Name2=v;"
  std::string body;
};

class StringSink : public ByteSink {
 public:
  // Appends, because one body may arrive over many calls. It reports no failure, so an error in a
  // table test comes from the parser and not from the sink.
  Status Write(std::string_view data) override {
    out.append(data);
    return Status::Ok();
  }
  std::string out;
};

// Feeds `raw`, the answer to `method`, in pieces of `step` bytes (0: all at
// once), then the end of the connection.
Parsed parse(std::string_view raw, size_t step, std::string_view method = "GET") {
  ResponseParser p(method);
  StringSink sink;
  Parsed r;
  auto fail = [&](const Status& st) {
    r.ok = false;
    r.error = st.message();
    return r;
  };
  bool head_seen = false;
  while (!raw.empty()) {
    // The last piece may be shorter: with step 7 and 10 bytes left, the pieces are 7 and 3 bytes.
    size_t n = step == 0 ? raw.size() : std::min(step, raw.size());
    std::string_view piece = raw.substr(0, n);
    raw.remove_prefix(n);
    // One piece can need several calls: Feed returns when the final head is complete and leaves
    // the body's first bytes in the piece.
    while (!piece.empty()) {
      Status st = p.Feed(piece);
      if (!st.ok()) return fail(st);
      // The first moment past the head is the only right one for the sink: the next Feed may
      // already deliver body bytes.
      if (!head_seen && p.phase() != ResponseParser::Phase::kHead) {
        head_seen = true;
        p.SetSink(&sink);
      }
      // Drops what follows the end, such as "EXTRA" after a 5-byte body, so the loop ends whether
      // or not Feed would take it. In one-byte steps those letters are pieces of their own, so
      // Feed must also succeed on a finished parser.
      if (p.phase() == ResponseParser::Phase::kDone) piece = {};
    }
  }
  // Called after complete answers too, where it must succeed. It completes a body that runs to the
  // close and reports a cut one; for empty input it is the only call that can fail.
  Status st = p.Finish();
  if (!st.ok()) return fail(st);
  r.status = p.status();
  for (const auto& [name, values] : p.headers()) {
    r.headers += name + "=";
    for (size_t i = 0; i < values.size(); ++i) r.headers += (i ? "|" : "") + values[i];
    r.headers += ";";
  }
  r.body = sink.out;
  return r;
}

TEST(ResponseParser, ReadsEveryFramingTheSameWayInAnyPieces) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string, because one case holds NUL bytes; its literal has the s suffix, which keeps
    // the full length where a plain char pointer would stop at the first NUL.
    std::string raw;
    const char* method;
    int status;
    std::string headers;
    std::string body;
  };
  // Chunk sizes are hexadecimal: 1A announces the 26 letters. Trailer fields are expected in
  // neither headers nor body.
  const Case cases[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", "GET", 200,
       "Content-Length=5;", "hello"},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
       "chunked\r\n\r\n5;x=y\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
       "0\r\nX-Trailer: t\r\n\r\n",
       "GET", 200, "", "helloabcdefghijklmnopqrstuvwxyz"},
      {"a trailer's announcement goes with the chunks",
       "HTTP/1.1 200 OK\r\nTrailer: X-Sum\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nhi\r\n0\r\nX-Sum: 42\r\n\r\n",
       "GET", 200, "", "hi"},
      {"chunks win over a length, which is dropped",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n"
       "2\r\nhi\r\n0\r\n\r\n",
       "GET", 200, "X=y;", "hi"},
      {"close delimited", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil the end", "GET", 200,
       "Server=x;", "until the end"},
      {"interim answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       "GET", 201, "Content-Length=2;", "ok"},
      {"no body on 204 whatever the head says",
       "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "GET", 204, "Content-Length=5;", ""},
      {"no body on 304", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n", "GET",
       304, "Transfer-Encoding=chunked;", ""},
      {"no body for HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", "HEAD", 200,
       "Content-Length=99;", ""},
      {"names canonical, values in order, folded line joined",
       "HTTP/1.1 200 OK\r\nx-request-ID: 1\r\nSET-COOKIE: a\r\nset-cookie: b\r\nX-Long: one\r\n  "
       "two\r\n"
       "content-length: 0\r\n\r\n",
       "GET", 200, "Content-Length=0;Set-Cookie=a|b;X-Long=one two;X-Request-Id=1;", ""},
      {"bare LF line ends", "HTTP/1.1 200 OK\nContent-Length: 2\n\nhi", "GET", 200,
       "Content-Length=2;", "hi"},
      {"status line without reason", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", "GET", 404,
       "Content-Length=0;", ""},
      {"same length said twice", "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\n\r\nabc", "GET", 200,
       "Content-Length=3;", "abc"},
      {"same length on two lines",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "GET", 200,
       "Content-Length=3;", "abc"},
      {"same length twice for HEAD",
       "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Length: 9\r\n\r\n", "HEAD", 200,
       "Content-Length=9;", ""},
      {"no body on a 2xx to CONNECT whatever the head says",
       "HTTP/1.1 200 Connection established\r\nContent-Length: 5\r\n\r\ntunnel bytes", "CONNECT",
       200, "Content-Length=5;", ""},
      {"a refused CONNECT has a body",
       "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 4\r\n\r\ndeny", "CONNECT",
       407, "Content-Length=4;", "deny"},
      {"CR and NUL inside values become spaces",
       "HTTP/1.1 200 OK\r\nX-A: a\rb\r\nX-B: c\0d\r\nX-C: e\r\r\nX-D: \0\r\nContent-Length: 0\r\n\r\n"s,
       "GET", 200, "Content-Length=0;X-A=a b;X-B=c d;X-C=e;X-D=;", ""},
      {"folded line after an empty value",
       "HTTP/1.1 200 OK\r\nX-Empty:\r\n  later\r\nContent-Length: 0\r\n\r\n", "GET", 200,
       "Content-Length=0;X-Empty=later;", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Step 1 splits between every two bytes, even inside a CR LF pair; step 7 cuts at uneven
    // places, first after "HTTP/1.".
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}}) {
      SCOPED_TRACE(step);
      Parsed r = parse(c.raw, step, c.method);
      // A failed parse ends the whole test, since the other fields would be empty; the traces name
      // the case and step.
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.headers, c.headers);
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST(ResponseParser, ReportsBrokenAndCutResponses) {
  struct Case {
    const char* name;
    std::string raw;
    std::string error;
  };
  // Malformed input fails in Feed, while a cut shows only in Finish. The chunked cut counts data
  // bytes alone: 5 of "hello" and 3 of "wor" make 8. The HTTP/2 case passes its length, 32,
  // because its first byte is NUL and the string would otherwise be empty.
  const Case cases[] = {
      {"nothing at all", "", "server closed the connection without a response"},
      {"cut in the head", "HTTP/1.1 200 OK\r\nContent-Le",
       "connection closed inside the response head"},
      {"HTTP/2 SETTINGS, then GOAWAY",
       std::string("\0\0\x06\x04\0\0\0\0\0\0\x03\0\0\0\x64"
                   "\0\0\x08\x07\0\0\0\0\0\0\0\0\0\0\0\0\x01",
                   32),
       "the server speaks HTTP/2 without TLS, which kelp does not use; use https"},
      {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n",
       "malformed response: bad status line \"SSH-2.0-OpenSSH\""},
      {"bad status code", "HTTP/1.1 2x0 OK\r\n\r\n",
       "malformed response: bad status line \"HTTP/1.1 2x0 OK\""},
      {"bad header line", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
       "malformed response: bad header line \"no colon here\""},
      {"space before colon", "HTTP/1.1 200 OK\r\nName : v\r\n\r\n",
       "malformed response: bad header line \"Name : v\""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n",
       "malformed response: invalid Content-Length \"-1\""},
      {"lengths disagree", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       "malformed response: invalid Content-Length \"2\""},
      {"other transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       "unsupported transfer encoding \"gzip, chunked\""},
      {"length body cut", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello",
       "body cut short: connection closed after 5 of 10 bytes"},
      {"chunked body cut",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n9\r\nwor",
       "body cut short: connection closed inside the chunked body after 8 bytes"},
      {"chunked without last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n",
       "body cut short: connection closed inside the chunked body after 2 bytes"},
      {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "malformed chunked body: bad chunk size \"zz\""},
      {"chunk longer than said",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n",
       "malformed chunked body: no line end after a chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t step : {size_t{0}, size_t{1}}) {
      Parsed r = parse(c.raw, step);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(ResponseParser, RefusesAHeadThatNeverEnds) {
  ResponseParser p("GET");
  // Each line is 10 + 1000 + 2 = 1012 bytes, so 2000 rounds offer 2,024,000 bytes without a blank
  // line. The parser's limit must stay below that for this test to pass.
  std::string line = "X-Filler: " + std::string(1000, 'a') + "\r\n";
  std::string_view status = "HTTP/1.1 200 OK\r\n";
  ASSERT_TRUE(p.Feed(status).ok());
  Status st;
  for (int i = 0; i < 2000 && st.ok(); ++i) {
    // Feed advances the view it is given, so each round needs a fresh one.
    std::string_view in = line;
    st = p.Feed(in);
  }
  EXPECT_EQ(st.message(), "response head too large");
}

TEST(FormatRequestHead, PutsRefererAmongTheCallersNamesInOrder) {
  // Must outlive out, whose lines member is only a span, and must be sorted by name, as Outgoing
  // expects; Referer then falls between Accept and X-Id.
  std::vector<HeaderLine> lines = {{"Accept", "*/*"}, {"X-Id", "7"}};
  Outgoing out;
  out.method = "POST";
  out.authority = "h:8080";
  out.target = "/p?q=1";
  out.lines = lines;
  out.user_agent = "kelp/0.1";
  out.referer = "http://h:8080/start";
  out.accept_gzip = true;
  out.body = {"abc"};
  // Set by hand to the total of the pieces. content_length stays false, so the expected
  // Content-Length line is there because the body is not empty; the body itself is not part of the
  // head.
  out.body_size = 3;
  EXPECT_EQ(
      FormatRequestHead(out),
      "POST /p?q=1 HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: kelp/0.1\r\nContent-Length: 3\r\n"
      "Accept: */*\r\nReferer: http://h:8080/start\r\nX-Id: 7\r\nAccept-Encoding: gzip\r\n\r\n");
}

// A body file is read a block at a time from where the sending is; a file
// that ends before its block is full was changed under the request.
TEST(ReadBodyFile, FillsTheBufferOrFailsWhereTheFileEnds) {
  kelp::testing::TempDir dir;
  kelp::testing::WriteFile(dir.Join("body"), "abcdef");
  Fd fd(::open(dir.Join("body").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  char buf[4];
  // The array's size sets how much is read: 4 bytes from offset 2 end exactly at the file's sixth
  // byte, which is still a full read.
  ASSERT_TRUE(ReadBodyFile(fd.get(), 2, buf).ok());
  EXPECT_EQ(std::string_view(buf, 4), "cdef");
  // From offset 3 only "def" is left for 4 bytes, and a partly filled buffer counts as an error.
  Status short_read = ReadBodyFile(fd.get(), 3, buf);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.message(), "the body file ended early: it was changed while it was sent");
  // An invalid descriptor makes the read itself fail, which is reported with the system's error
  // text, unlike a file that ends early.
  Status bad = ReadBodyFile(-1, 0, buf);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.message(), "reading the body file: Bad file descriptor");
}

}  // namespace
}  // namespace kelp::web
