// The request a quest's expansion describes, built from the expansion where
// it lies: long lines and lines that span the expansion's pieces read as the
// line rules say.
#include "internal/data/quest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp::data {
namespace {

// `text` as an expansion in pieces of `stride` bytes, every other one
// referred to where it lies (as a template's long literal runs are).
tmpl::Output inPieces(const std::string& text, size_t stride) {
  tmpl::Output out;
  for (size_t at = 0, i = 0; at < text.size(); at += stride, ++i) {
    const std::string_view piece = std::string_view(text).substr(at, stride);
    if (i % 2 == 0) {
      out.Refer(piece);
    } else {
      out.held().append(piece);
    }
  }
  return out;
}

TEST(Quest, BuildsTheRequestFromLongLinesAndPiecesByTheLineRules) {
  const std::string v(70000, 'v');
  const std::string w(70000, 'w');
  // U+3000, a space of three bytes, over and over: a blank line.
  std::string blank;
  for (int i = 0; i < 30000; ++i) blank += "\xE3\x80\x80 ";
  struct Case {
    const char* name;
    std::string text;
    std::string method, url;
    web::HeaderMap headers;
    std::string body;
  };
  const Case cases[] = {
      {"a long header line",
       "X-Big: " + v + " end\nGET http://h/\nbody\n",
       "GET",
       "http://h/",
       {{"X-Big", {v + " end"}}},
       "body"},
      {"a long word before the request line is body",
       w + "\nGET http://h/\n",
       "GET",
       "http://h/",
       {},
       w},
      {"a long request line", "POST http://h/" + v + " extra\n", "POST", "http://h/" + v, {}, ""},
      {"a long blank line vanishes",
       "POST http://h/\na\n" + blank + "\nb",
       "POST",
       "http://h/",
       {},
       "a\nb"},
      {"long body lines keep their spaces",
       "PUT http://h/\n  " + v + " \r\n" + w + "\n\n",
       "PUT",
       "http://h/",
       {},
       "  " + v + " \r\n" + w},
      {"a later request line replaces the first",
       "GET http://a/\n" + w + "\nDELETE http://b/\n",
       "DELETE",
       "http://b/",
       {},
       w},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t stride : {c.text.size() + 1, size_t{1000}, size_t{4095}, size_t{30001}}) {
      SCOPED_TRACE("pieces of " + std::to_string(stride));
      Quest q = NewQuest("dir", "q");
      q.SetProcessed(inPieces(c.text, stride));
      web::Request r = BuildRequest(q.Processed);
      EXPECT_EQ(r.method, c.method);
      EXPECT_EQ(r.url.size(), c.url.size());
      EXPECT_TRUE(r.url == c.url);
      EXPECT_EQ(r.headers, c.headers);
      EXPECT_EQ(r.body.size(), c.body.size());
      EXPECT_TRUE(r.body == c.body);
    }
  }
}

// The body is sent from where it lies: lines that follow one another in the
// expansion stay one piece.
TEST(Quest, SendsTheBodyFromWhereItLies) {
  const std::string text = "POST http://h/\none\ntwo\n\nthree\n";
  Quest q = NewQuest("dir", "q");
  q.SetProcessed(tmpl::Output(text));
  web::Request r = BuildRequest(q.Processed);
  const std::string_view held = q.Processed.Pieces()[0];
  const std::vector<std::string_view> pieces = r.body.Pieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], "one\ntwo\n");
  EXPECT_EQ(pieces[0].data(), held.data() + held.find("one"));
  EXPECT_EQ(pieces[1], "three");
  EXPECT_EQ(pieces[1].data(), held.data() + held.find("three"));
}

}  // namespace
}  // namespace kelp::data
