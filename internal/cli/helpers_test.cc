/*
 * Exercises the command-line helpers against real files, pipes and descriptors. The listing and
 * existence tests build small trees in a temporary directory and compare results with tables of
 * cases. The prompt and output tests call a helper while Redirect has put a file or pipe in place
 * of descriptor 0, 1 or 2, then look at what arrived there. Working directory, standard
 * descriptors and the SIGPIPE action belong to the whole process, so each change is undone before
 * the test ends.
 */
#include "internal/cli/helpers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/paths.h"
#include "internal/testing/process.h"

namespace kelp::cli {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Runs the test body in another working directory, restoring it after.
class ScopedCwd {
 public:
  // The old directory is saved before the change. If the change throws, the destructor does not
  // run and the process is still where it was.
  explicit ScopedCwd(const std::string& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

// The tree most listing tests walk:
//   Z  a  a.x  b/  b/c  b/d/  b/d/e  ln -> b
class ListFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.Join("root");
    fs::create_directories(root_ + "/b/d");
    WriteFile(root_ + "/Z", "");
    WriteFile(root_ + "/a", "");
    WriteFile(root_ + "/a.x", "");
    WriteFile(root_ + "/b/c", "");
    WriteFile(root_ + "/b/d/e", "");
    // The target is relative to the link's own directory, so "ln" leads to root/b whatever the
    // working directory is.
    fs::create_directory_symlink("b", root_ + "/ln");
  }

  TempDir tmp_;
  std::string root_;
};

// Upper case sorts first in byte order ('Z' is 0x5A, 'a' is 0x61), and a directory comes just
// before what it holds. "ln" has no entries below it because the walk does not follow it.
const Names kTree = {"Z", "a", "a.x", "b", "b/c", "b/d", "b/d/e", "ln"};

TEST_F(ListFilesTest, ListsDepthFirstInByteOrderWithoutFollowingLinks) {
  EXPECT_EQ(ListFiles(root_), kTree);
  // Names are relative to the start, so the "b/" prefix is gone here.
  EXPECT_EQ(ListFiles(root_ + "/b"), (Names{"c", "d", "d/e"}));
}

TEST_F(ListFilesTest, EveryFormOfTheDirectoryListsTheSameNames) {
  ScopedCwd cwd(tmp_.path());
  // The last element of the temporary directory's path lets the "../" case leave the working
  // directory and come back into it.
  const std::string base = fs::path(tmp_.path()).filename().string();
  struct Case {
    const char* name;
    std::string dir;
  };
  const Case cases[] = {
      {"absolute", root_},
      {"absolute, trailing slash", root_ + "/"},
      {"absolute, doubled slash", root_ + "//"},
      {"absolute, dot at the end", root_ + "/."},
      {"absolute, dot inside", tmp_.Join("./root")},
      {"absolute, dot-dot", root_ + "/b/.."},
      {"absolute, doubled slash inside", tmp_.path() + "//root"},
      {"relative", "root"},
      {"relative, trailing slash", "root/"},
      {"relative, doubled slash", "root//"},
      {"relative, leading dot", "./root"},
      {"relative, leading dot-dot", "../" + base + "//root"},
      {"relative, dot-dot from inside", "root/b/.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListFiles(c.dir), kTree);
  }
}

TEST_F(ListFilesTest, DotListsDottedNamesWhole) {
  WriteFile(root_ + "/.kelp", "");
  ScopedCwd cwd(root_);
  // ".kelp" comes first because '.' is 0x2E, below 'Z'. Its own dot must survive the removal of
  // the "./" that the start stands for.
  EXPECT_EQ(ListFiles("."), (Names{".kelp", "Z", "a", "a.x", "b", "b/c", "b/d", "b/d/e", "ln"}));
  EXPECT_EQ(ListFiles("./"), ListFiles("."));
}

TEST_F(ListFilesTest, StartsThatAreNotDirectoriesListNothing) {
  fs::create_directory(root_ + "/empty");
  struct Case {
    const char* name;
    std::string dir;
  };
  // The explicit length 2 keeps the NUL in the string. Passed on as a C string, that path would
  // end at the NUL and name the real root, so an empty result shows that the whole string counts.
  const Case cases[] = {
      {"missing", root_ + "/missing"},
      {"empty directory", root_ + "/empty"},
      {"link to a directory", root_ + "/ln"},
      {"regular file", root_ + "/a"},
      {"empty path", ""},
      {"NUL byte after a real directory", root_ + std::string("\0x", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ListFiles(c.dir), Names{});
  }
  // With a trailing slash the system resolves the link itself, so the
  // start is the directory it points to.
  EXPECT_EQ(ListFiles(root_ + "/ln/"), (Names{"c", "d", "d/e"}));
}

TEST_F(ListFilesTest, UnreadableDirectoryIsListedButNotEntered) {
  fs::create_directories(root_ + "/b/locked/inner");
  WriteFile(root_ + "/b/locked/inner/f", "");
  ::chmod((root_ + "/b/locked").c_str(), 0);
  // "b/locked" is expected because its name is read from "b", which is still readable; "inner"
  // would have to be read from the locked directory itself.
  const Names want = {"Z", "a", "a.x", "b", "b/c", "b/d", "b/d/e", "b/locked", "ln"};
  if (::geteuid() != 0) {
    EXPECT_EQ(ListFiles(root_), want);
    return;
  }
  // Permission bits do not stop root, so the walk runs in a child that has
  // given up root for the unprivileged "nobody" user.
  ::chmod(tmp_.path().c_str(), 0755);
  // The child reports only through its exit status: 0 for the wanted list, 1 for another one, 77
  // when the check could not be made. It leaves by _exit, so it never returns into the test
  // framework.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the user is no longer root, the process may not change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(77);
    if (!DirExists(root_ + "/b")) ::_exit(77);  // the fixture is out of its reach
    ::_exit(ListFiles(root_) == want ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot drop root to reach the fixture";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the unprivileged walk listed something else";
}

TEST(ClimbsOut, AnyDotDotBelowTheStartCountsTheLastElementToo) {
  struct Case {
    const char* rel;
    bool climbs;
  };
  // Depth rises with a name, falls with "..", and the path climbs once it drops below 0.
  // "a/b/../../c" goes 1, 2, 1, 0, 1 and stays inside; "a/../.." goes 1, 0, -1 and does not. Empty
  // and "." elements add no depth, so "a//../../x" also reaches -1, and "..." and "..x" are
  // ordinary names.
  const Case cases[] = {
      {"x", false},        {"a/b/c", false},         {"a/../b", false}, {"a/..", false},
      {"./x", false},      {"a//b", false},          {"/abs/x", false}, {"...", false},
      {"..x/y", false},    {"a/b/../../c", false},   {"..", true},      {"../x", true},
      {"a/../../x", true}, {"a/../..", true},        {"./../x", true},  {"a//../../x", true},
      {"/../x", true},     {"a/b/../../../c", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    EXPECT_EQ(ClimbsOut(c.rel), c.climbs);
  }
}

TEST(FileAndDirExists, FollowLinksAndAnswerByType) {
  TempDir tmp;
  WriteFile(tmp.Join("file"), "x");
  fs::create_directory(tmp.Join("dir"));
  fs::create_symlink("file", tmp.Join("file_link"));
  fs::create_directory_symlink("dir", tmp.Join("dir_link"));
  fs::create_symlink("missing", tmp.Join("dangling"));
  struct Case {
    const char* name;
    std::string path;
    bool file;
    bool dir;
  };
  // Both answers are false whenever the path cannot be resolved, as with the dangling link or a
  // name below a regular file. The NUL case would pass for "file" if the path were cut at the NUL.
  const Case cases[] = {
      {"regular file", tmp.Join("file"), true, false},
      {"directory", tmp.Join("dir"), false, true},
      {"directory with trailing slash", tmp.Join("dir/"), false, true},
      {"link to a file", tmp.Join("file_link"), true, false},
      {"link to a directory", tmp.Join("dir_link"), false, true},
      {"dangling link", tmp.Join("dangling"), false, false},
      {"missing", tmp.Join("missing"), false, false},
      {"below a regular file", tmp.Join("file/x"), false, false},
      {"empty path", "", false, false},
      {"NUL byte after a real path", tmp.Join("file") + std::string("\0x", 2), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileExists(c.path), c.file);
    EXPECT_EQ(DirExists(c.path), c.dir);
  }
}

// Points descriptor `fd` at `target` until destroyed.
class Redirect {
 public:
  // The duplicate is taken in the initializer list, before dup2 replaces `fd`. `target` stays the
  // caller's to close, after this object is gone.
  Redirect(int fd, int target) : fd_(fd), saved_(::dup(fd)) { ::dup2(target, fd); }
  ~Redirect() {
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  // A duplicate of what `fd_` referred to before, owned by this object and closed once it has been
  // put back.
  int saved_;
};

// Runs `body` with standard output going to a file; returns what it wrote.
template <typename Body>
std::string CaptureStdout(Body body) {
  TempDir tmp;
  int out = ::open(tmp.Join("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  (void)std::fflush(stdout);
  {
    // Stdio's buffer was flushed just before, so text already pending goes to the real output and
    // not into the capture.
    Redirect r1(STDOUT_FILENO, out);
    body();
  }
  ::close(out);
  return ReadFile(tmp.Join("out")).value_or("");
}

// Runs `body` with standard input reading a file holding `input`; returns
// what it wrote to standard output.
template <typename Body>
std::string WithTerminal(const std::string& input, Body body) {
  TempDir tmp;
  WriteFile(tmp.Join("in"), input);
  int in = ::open(tmp.Join("in").c_str(), O_RDONLY);
  std::string shown;
  {
    // Standard input is swapped outside CaptureStdout's own swap, and both are undone before `in`
    // is closed.
    Redirect r0(STDIN_FILENO, in);
    shown = CaptureStdout(body);
  }
  ::close(in);
  return shown;
}

TEST(Prompt, WritesLabelAndTrimsOneLine) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The "a" between the Unicode spaces is a literal of its own because a hex escape takes in every
  // hex digit after it, and 'a' is one. Trimming has to work on whole UTF-8 sequences: a single
  // byte that also occurs inside a space's encoding stays.
  const Case cases[] = {
      {"plain line", "y\n", "y"},
      {"ASCII space around", " \t\v\f y es \r\n", "y es"},
      {"no line feed before the end", "last", "last"},
      {"end of input at once", "", ""},
      {"empty line", "\n", ""},
      {"Unicode spaces",
       "\xc2\x85\xc2\xa0\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a"
       "a"
       "\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80\n",
       "a"},
      {"zero-width space is not white space", "\xe2\x80\x8bz\xe2\x80\x8b\n",
       "\xe2\x80\x8bz\xe2\x80\x8b"},
      {"a stray continuation byte is not U+0085", "x\x85\n", "x\x85"},
      {"carriage return alone does not end the line", "a\rb\n", "a\rb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    std::string shown = WithTerminal(c.input, [&] { answer = Prompt("Question? [n]"); });
    // The same text is expected for each input, even when the input ends at once.
    EXPECT_EQ(shown, "Question? [n]: \n");
    EXPECT_EQ(answer, c.want);
  }
}

TEST(Prompt, TakesOnlyOneLineOfInput) {
  std::vector<std::string> answers;
  WithTerminal(" first \nsecond\n\nthird", [&] {
    // Five calls read four lines: the last line has no line feed and still counts, and the fifth
    // call finds the end of input. An empty answer therefore means either a blank line or the end.
    for (int i = 0; i < 5; ++i) answers.push_back(Prompt("q"));
  });
  EXPECT_EQ(answers, (Names{"first", "second", "", "third", ""}));
}

TEST(Prompt, ReadsOneLineAtATimeFromAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "a\nb\n", 4), 4);
  ::close(fds[1]);
  std::string first, second;
  {
    // A pipe cannot be rewound. If the first call read past its line feed and dropped the rest,
    // the second would find only the end of input.
    Redirect r0(STDIN_FILENO, fds[0]);
    CaptureStdout([&] {
      first = Prompt("q");
      second = Prompt("q");
    });
  }
  ::close(fds[0]);
  EXPECT_EQ(first, "a");
  EXPECT_EQ(second, "b");
}

TEST(PromptWDefault, AnswersTheDefaultOnlyForAnEmptyAnswer) {
  struct Case {
    const char* name;
    std::string input;
    std::string want;
  };
  // The default is chosen after trimming, so a line of nothing but white space gets it too.
  const Case cases[] = {
      {"end of input", "", "n"},
      {"empty line", "\n", "n"},
      {"only white space", " \xc2\xa0\t\n", "n"},
      {"an answer", " Y \n", "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer;
    std::string shown = WithTerminal(c.input, [&] { answer = PromptWDefault("Create? [n]", "n"); });
    EXPECT_EQ(shown, "Create? [n]: \n");
    EXPECT_EQ(answer, c.want);
  }
}

TEST(PrintErr, WritesTheMessageAndALineFeedToStandardError) {
  TempDir tmp;
  int err = ::open(tmp.Join("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  {
    Redirect r2(STDERR_FILENO, err);
    // The empty message below still writes its line feed, hence the two at the end of the expected
    // text.
    PrintErr("Configuration directory doesn't exist");
    PrintErr("");
  }
  ::close(err);
  EXPECT_EQ(ReadFile(tmp.Join("err")), "Configuration directory doesn't exist\n\n");
}

TEST(WriteOut, WaitsWhileANonBlockingPipeIsFull) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // O_NONBLOCK belongs to the open file description, which dup2 shares, so standard output is
  // non-blocking too once redirected to this end.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  // Fill the pipe first, so the write below finds it full.
  const std::string chunk(4096, 'f');
  // On Linux a pipe write of up to 4096 bytes goes in whole or fails, so adding the chunk size
  // keeps an exact count.
  size_t filled = 0;
  while (::write(fds[1], chunk.data(), chunk.size()) > 0) filled += chunk.size();
  ASSERT_EQ(errno, EAGAIN);
  std::string got;
  // The loop ends when the last write end is closed: the copy on standard output goes with the
  // Redirect, then fds[1]. Both must happen before join, or it would wait forever. `got` is read
  // only after join.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  });
  // At 1 MiB the body is larger than a default Linux pipe, so one wait for room is not enough.
  const std::string body(1 << 20, 'b');
  Status st;
  {
    Redirect r1(STDOUT_FILENO, fds[1]);
    st = WriteOutLine(body);
  }
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  EXPECT_TRUE(st.ok()) << st.message();
  // The 1 is the line feed: with 65536 bytes filled, the total is 65536 + 1048576 + 1 = 1114113.
  EXPECT_EQ(got.size(), filled + body.size() + 1);
  EXPECT_EQ(got.substr(filled), body + "\n");
}

TEST(WriteOut, FailuresTellAClosedPipeFromOtherErrors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // With the default action, writing to a pipe without a reader would kill the test process;
  // ignored, the signal leaves the write to fail with EPIPE.
  const auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  Status closed;
  {
    Redirect r1(STDOUT_FILENO, fds[1]);
    closed = WriteOut("x");
  }
  (void)::signal(SIGPIPE, old_pipe);
  ::close(fds[1]);
  // Checked only after everything is restored, since a failed ASSERT returns from the test at
  // once.
  ASSERT_FALSE(closed.ok());
  EXPECT_TRUE(closed.error().Is(ErrorKind::kClosedPipe));
  EXPECT_EQ(closed.message(), "write error: Broken pipe");

  // Writes to this device fail with ENOSPC. Where it is absent, the pipe half above has already
  // been checked.
  int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  Status nospace;
  {
    Redirect r1(STDOUT_FILENO, full);
    nospace = WriteOutLine("x");
  }
  ::close(full);
  ASSERT_FALSE(nospace.ok());
  EXPECT_TRUE(nospace.error().Is(ErrorKind::kOther));
  EXPECT_EQ(nospace.message(), "write error: No space left on device");
}

}  // namespace
}  // namespace kelp::cli
