// Replays every checked-in corpus input through its fuzz target, so that an
// input that once broke a property keeps being checked in ordinary builds.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/targets.h"

namespace kelp::fuzz {
namespace {

namespace fs = std::filesystem;

// A non-empty KELP_SOURCE_DIR wins over the path compiled in, and an empty one counts as unset.
// The last fallback is relative, so it finds the corpus only when the test runs from the source
// root.
fs::path corpusDir() {
  if (const char* root = std::getenv("KELP_SOURCE_DIR"); root != nullptr && *root != '\0') {
    return fs::path(root) / "fuzz" / "corpus";
  }
#ifdef KELP_FUZZ_CORPUS_DIR
  return fs::path(KELP_FUZZ_CORPUS_DIR);
#else
  return fs::path("fuzz") / "corpus";
#endif
}

// Runs `entry` over every file of corpus/<target>, in name order; returns
// how many there were.
size_t replay(std::string_view target, void (*entry)(std::string_view)) {
  const fs::path dir = corpusDir() / target;
  std::error_code ec;
  std::vector<fs::path> files;
  // With `ec` passed, a directory that cannot be opened gives an end iterator instead of an
  // exception. The loop is then skipped, the check below reports the reason, and the returned 0
  // fails the caller's test too.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  EXPECT_FALSE(ec) << dir << ": " << ec.message();
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that failed to open has failbit set without eofbit, so it is reported here. EXPECT
    // does not stop the loop.
    EXPECT_TRUE(in.good() || in.eof()) << file;
    // Set before the call, because a target aborts on a broken property and nothing after it would
    // run.
    SetInputLabel(file.string());
    entry(data);
  }
  SetInputLabel("");
  return files.size();
}

// The count must be above zero, as an empty corpus would otherwise pass without checking anything.
TEST(Replay, OptionParserCorpusHoldsItsProperties) {
  EXPECT_GT(replay("fuzz_option_parser", OptionParser), 0u);
}

TEST(Replay, ShipDecodeCorpusHoldsItsProperties) {
  EXPECT_GT(replay("fuzz_ship_decode", ShipDecode), 0u);
}

TEST(Replay, HoldCorpusHoldsItsProperties) { EXPECT_GT(replay("fuzz_hold", Hold), 0u); }

TEST(Replay, PlunderCorpusHoldsItsProperties) { EXPECT_GT(replay("fuzz_plunder", Plunder), 0u); }

TEST(Replay, TemplateCorpusHoldsItsProperties) { EXPECT_GT(replay("fuzz_template", Template), 0u); }

TEST(Replay, RequestTextCorpusHoldsItsProperties) {
  EXPECT_GT(replay("fuzz_request_text", RequestText), 0u);
}

TEST(Replay, Http2ResponseCorpusHoldsItsProperties) {
  EXPECT_GT(replay("fuzz_http2_response", Http2Response), 0u);
}

TEST(Replay, HttpResponseCorpusHoldsItsProperties) {
  EXPECT_GT(replay("fuzz_http_response", HttpResponse), 0u);
}

}  // namespace
}  // namespace kelp::fuzz
