#include "internal/cli/body_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace kelp::cli {
namespace {

// Standard output is a pipe for the life of one of these, drained by a
// thread into what(); the test's own standard output comes back with
// Restore, before anything is checked.
class PipeOut {
 public:
  explicit PipeOut(bool nonblocking) {
    int fds[2];
    ok_ = pipe(fds) == 0;
    if (!ok_) return;
    saved_ = dup(STDOUT_FILENO);
    if (nonblocking) (void)fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    ok_ = saved_ >= 0 && dup2(fds[1], STDOUT_FILENO) == STDOUT_FILENO;
    close(fds[1]);
    read_end_ = fds[0];
    reader_ = std::thread([this] {
      char buf[512];  // small reads: the writer outruns them
      ssize_t n;
      while ((n = read(read_end_, buf, sizeof buf)) > 0) got_.append(buf, static_cast<size_t>(n));
    });
  }
  ~PipeOut() { Restore(); }
  PipeOut(const PipeOut&) = delete;
  PipeOut& operator=(const PipeOut&) = delete;

  bool ok() const { return ok_; }
  void Restore() {
    if (saved_ < 0) return;
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    if (reader_.joinable()) reader_.join();
    close(read_end_);
  }
  // What went through the pipe; call after Restore.
  const std::string& what() const { return got_; }

 private:
  bool ok_ = false;
  int saved_ = -1;
  int read_end_ = -1;
  std::thread reader_;
  std::string got_;
};

// A body held for a pipe reaches it whole and once, with its line feed,
// whatever its size (on the heap, in a mapping, in a mapping that had to
// grow) and the pieces it came in, also through a pipe left non-blocking,
// which fills faster than its reader drains it; a body undone leaves the
// pipe empty.
TEST(BodyOutput, APipeGetsAHeldBodyWholeOrNotAtAll) {
  struct Case {
    const char* name;
    size_t size;
    size_t piece;
  };
  const Case cases[] = {
      {"empty", 0, 1},
      {"short", 10, 3},
      {"as much as the heap holds", size_t{64} * 1024, 4096},
      {"one byte more", size_t{64} * 1024 + 1, 4096},
      {"a piece larger than the heap holds first", size_t{300} * 1024, size_t{256} * 1024},
      {"larger than the first mapping", size_t{9} << 20, size_t{256} * 1024 + 7},
      {"past 64 MiB, kept in a temporary file", (size_t{67} << 20) + 5, (size_t{1} << 20) + 3},
  };
  for (bool nonblocking : {false, true}) {
    for (const Case& c : cases) {
      for (bool undo : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (nonblocking ? ", non-blocking" : "") +
                     (undo ? ", undone" : ""));
        std::string body(c.size, 'x');
        for (size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
        std::vector<Status> results;
        bool streams = true;
        PipeOut pipe_out(nonblocking);
        ASSERT_TRUE(pipe_out.ok());
        {
          BodyOutput out;
          streams = out.streams();
          for (size_t at = 0; at < body.size(); at += c.piece) {
            results.push_back(out.Write(std::string_view(body).substr(at, c.piece)));
          }
          if (undo) {
            out.Undo();
          } else {
            results.push_back(out.Finish());
          }
        }
        pipe_out.Restore();
        EXPECT_FALSE(streams);
        for (const Status& st : results) EXPECT_TRUE(st.ok()) << st.message();
        const std::string want = undo ? "" : body + "\n";
        EXPECT_EQ(pipe_out.what().size(), want.size());
        EXPECT_TRUE(pipe_out.what() == want);
      }
    }
  }
}

}  // namespace
}  // namespace kelp::cli
