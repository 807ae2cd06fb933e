// Faults around saving the hold: runs killed at any moment, writes that the
// system refuses, and many runs of one ship at once. Whatever happens, the
// hold file holds either the old or the new hold, whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "internal/testing/http_server.h"
#include "tests/e2e/fixture.h"

namespace kelp::e2e {
namespace {

using testing::ReceivedRequest;
using testing::Reply;
using testing::Respond;
using testing::ScriptedServer;

// Entries of `dir`, sorted, without "." and "..".
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// Whether `pid` waits for a flock, as /proc/locks shows it ("-> FLOCK ...").
bool waitsForLock(pid_t pid) {
  std::ifstream locks("/proc/locks");
  std::string line;
  const std::string want = " " + std::to_string(pid) + " ";
  while (std::getline(locks, line)) {
    if (line.find("-> FLOCK") != std::string::npos && line.find(want) != std::string::npos)
      return true;
  }
  return false;
}

// A kelp run started in the background with its output thrown away (or
// sent to the file `out`), so the test can kill it whenever it likes.
class Child {
 public:
  Child(const std::string& cwd, std::vector<std::string> args, const std::string& out = "") {
    std::string bin = testing::KelpBinary();
    args.insert(args.begin(), bin);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(out.empty() ? null : open(out.c_str(), O_WRONLY), 1);
      if (!out.empty()) (void)lseek(1, 0, SEEK_END);
      dup2(null, 2);
      if (chdir(cwd.c_str()) != 0) _exit(127);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (!reaped_) Kill();
  }
  pid_t pid() const { return pid_; }
  // Whether it has ended (and is reaped).
  bool Done() {
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
  }
  void Kill() { Signal(SIGKILL); }
  // Sends `sig` and returns how the run ended: its exit status, or 128 +
  // the signal that ended it.
  int Signal(int sig) {
    if (!reaped_) {
      kill(pid_, sig);
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    return WIFSIGNALED(status_) ? 128 + WTERMSIG(status_) : WEXITSTATUS(status_);
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

class Faults : public KelpTest {
 protected:
  void SetUp() override {
    KelpTest::SetUp();
    // Each answer carries the round it was given in, so the test knows what
    // the new hold would be.
    server_.On("/t", [this](const ReceivedRequest&) {
      return Respond(200, "{\"n\":\"r" + std::to_string(round_.load()) + "\"}");
    });
    conf("ships/default.json", "{\"plunder\":{\"t\":{\"n\":\"n\"}}}");
    conf("quests/t", "GET " + server_.Url("/t"));
  }
  // The hold file's content after a capture of n = v.
  static std::string holdWith(const std::string& v) { return "{\"n\":\"" + v + "\"}\n"; }

  ScriptedServer server_;
  std::atomic<int> round_{0};
};

TEST_F(Faults, KilledSavesLeaveTheOldOrTheNewHoldWhole) {
  constexpr int kRounds = 300;
  const std::string hold = path("holds/default.json");
  conf("holds/default.json", holdWith("start"));
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  int killed_in_save = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    round_ = round;
    const std::string old = read("holds/default.json");
    // Odd rounds stop the run at the save: the test holds the hold's lock
    // until the run waits for it, then lets go and kills it a moment later.
    // Even rounds kill it anywhere, counting from its start.
    const bool at_save = round % 2 == 1;
    int gate = -1;
    if (at_save) {
      gate = open(hold.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(gate, 0);
      ASSERT_EQ(flock(gate, LOCK_EX), 0);
    }
    Child child(tmp_.path(), {"t"});
    if (at_save) {
      auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!waitsForLock(child.pid()) && !child.Done() &&
             std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      killed_in_save += !child.Done();
      close(gate);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    child.Kill();

    const std::string now = read("holds/default.json");
    const std::string fresh = holdWith("r" + std::to_string(round));
    ASSERT_TRUE(now == old || now == fresh) << "old " << old << "now " << now;
  }
  // The lock gate must really have caught runs at the save.
  EXPECT_GT(killed_in_save, kRounds / 4);

  // A leftover temporary file of a killed run does not survive the next save.
  round_ = kRounds;
  auto r = run({"t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("holds/default.json"), holdWith("r" + std::to_string(kRounds)));
  EXPECT_EQ(entries(path("holds")), std::vector<std::string>{"default.json"});
}

// A signal that stops a run in the middle of a download ends it by that
// signal, with standard output cut back to what it held and the hold and
// its directory as they were.
TEST_F(Faults, ASignalMidDownloadCutsTheOutputBackAndKeepsTheHold) {
  // The body trickles out over ten seconds: the run is still reading it when
  // the signal comes.
  server_.On("/t", [](const ReceivedRequest&) {
    Reply r = Respond(200, "{\"n\":\"new\",\"pad\":\"" + std::string(50000, 'x') + "\"}");
    r.trickle_ms = 10000;
    return r;
  });
  const std::string before = "kept line\n";
  const std::string out = tmp_.Join("out.json");
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    conf("holds/default.json", holdWith("old"));
    testing::WriteFile(out, before);
    Child child(tmp_.path(), {"t"}, out);
    // Waits until part of the body is in the file (or the run has ended).
    for (int i = 0; i < 2000 && !child.Done(); ++i) {
      if (testing::ReadFile(out).value_or("").size() > before.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(testing::ReadFile(out).value_or("").size(), before.size());
    EXPECT_EQ(child.Signal(sig), 128 + sig);
    EXPECT_EQ(testing::ReadFile(out), before);
    EXPECT_EQ(read("holds/default.json"), holdWith("old"));
    EXPECT_EQ(entries(path("holds")), std::vector<std::string>{"default.json"});
  }
}

// A run that runs out of memory says so and fails, leaving standard output
// as it was: here a 60 MB hold loaded under a limit of 50 MB of address
// space, which its text alone needs more than (a run with a small hold
// fits in 30 MB).
TEST_F(Faults, RunningOutOfMemoryIsAMessageAndStatus1) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer reserves more address space than any limit";
  std::string hold = "{";
  for (int i = 0; i < 60000; ++i) {
    hold += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::string(1000, 'v') + "\"";
  }
  conf("holds/default.json", hold + "}\n");
  const std::string out = tmp_.Join("out.json");
  testing::WriteFile(out, "kept line\n");
  testing::RunOptions o;
  o.args = {"-c", "ulimit -v 50000 && exec \"$0\" \"$@\"", testing::KelpBinary(), "t"};
  o.stdout_file = out;
  o.stdout_at = testing::RunOptions::At::kEnd;
  auto r = runProgram("/bin/sh", o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "out of memory\n");
  EXPECT_EQ(testing::ReadFile(out), "kept line\n");
  EXPECT_EQ(server_.Requests().size(), 0u);
}

// A program and its first arguments, run with the kelp binary and its
// arguments after them; no program runs kelp directly.
struct Wrapper {
  std::string program;
  std::vector<std::string> args;
};

// Runs without the permission override root has, so that permission bits
// bind; nullopt when that is not possible here. `scratch` is a path the
// probe may use.
std::optional<Wrapper> withoutPermissionOverride(const std::string& scratch) {
  if (geteuid() != 0) return Wrapper{};
  Wrapper w{"/usr/bin/setpriv", {"--bounding-set=-dac_override,-dac_read_search", "--"}};
  if (access(w.program.c_str(), X_OK) != 0) return std::nullopt;
  // The wrapper must really take the override away: no file may appear in
  // a directory without write permission.
  if (mkdir(scratch.c_str(), 0500) != 0) return std::nullopt;
  testing::RunOptions o;
  o.args = w.args;
  o.args.insert(o.args.end(), {"/bin/sh", "-c", "touch \"$0\"/probe 2>/dev/null", scratch});
  const bool bound = testing::Run(w.program, o).status != 0;
  std::error_code ec;
  std::filesystem::permissions(scratch, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(scratch, ec);
  if (!bound) return std::nullopt;
  return w;
}

TEST_F(Faults, RefusedHoldWritesKeepTheOldHoldAndStillPrintTheBody) {
  server_.On("/t", Respond(200, "{\"n\":\"new\"}"));
  const std::string old = holdWith("old");
  const std::string hold = path("holds/default.json");
  const std::string kelp = testing::KelpBinary();

  struct Case {
    const char* name;
    std::string err;
    bool sent;  // false: a hold that could not be saved was refused by the load
  };
  const Case cases[] = {
      {"file size limit", "write .kelp/holds/default.json: File too large\n", true},
      {"hold file not readable", "open .kelp/holds/default.json: Permission denied\n", false},
      {"hold file not writable", "open .kelp/holds/default.json: Permission denied\n", false},
      {"holds directory not writable", "write .kelp/holds/default.json: Permission denied\n",
       false},
      {"file system full", "write .kelp/holds/default.json: No space left on device\n", true},
  };
  std::string skipped;  // cases this system cannot set up, with the reason
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    conf("holds/default.json", old);
    chmod(hold.c_str(), 0600);
    chmod(path("holds").c_str(), 0700);
    std::string after_file = hold;  // where the hold's bytes can be read afterwards
    testing::RunOptions o;
    std::string program;

    if (name == "file size limit") {
      program = "/bin/sh";
      o.args = {"-c", "ulimit -f 0; exec \"$0\" \"$@\"", kelp, "t"};
    } else if (name == "file system full") {
      // A tiny tmpfs over the holds directory, filled up, in a mount
      // namespace of the run's own; the hold is copied out before the
      // namespace ends with it. Status 77: no such namespace here.
      program = "/usr/bin/unshare";
      after_file = path("holds.after");
      const std::string script =
          "h=.kelp/holds; cp $h/default.json old.json &&"
          " mount -t tmpfs -o size=16k tmpfs $h || exit 77;"
          " cp old.json $h/default.json; cat /dev/zero > $h/fill 2>/dev/null; rm -f old.json;"
          " \"$0\" t; rc=$?; cat $h/default.json > $h.after; ls -A $h > $h.list; exit $rc";
      o.args = {"-m", "--propagation", "private", "/bin/sh", "-c", script, kelp};
    } else {
      auto w = withoutPermissionOverride(tmp_.Join("probe"));
      if (!w) {
        skipped += name + ": root's permission override cannot be dropped here; ";
        continue;
      }
      if (name == "hold file not readable") {
        ASSERT_EQ(chmod(hold.c_str(), 0200), 0);
      } else if (name == "hold file not writable") {
        ASSERT_EQ(chmod(hold.c_str(), 0400), 0);
      } else {
        ASSERT_EQ(chmod(path("holds").c_str(), 0500), 0);
      }
      program = w->program.empty() ? kelp : w->program;
      o.args = w->args;
      if (!w->program.empty()) o.args.push_back(kelp);
      o.args.push_back("t");
    }
    if (name == "file system full") {
      testing::RunOptions probe;
      probe.args = {"-m", "--propagation", "private", "/bin/true"};
      if (access(program.c_str(), X_OK) != 0 || testing::Run(program, probe).status != 0) {
        skipped += name + ": no mount namespace here; ";
        continue;
      }
    }

    const size_t sent = server_.Requests().size();
    auto r = runProgram(program, o);
    chmod(path("holds").c_str(), 0700);
    chmod(hold.c_str(), 0600);
    if (r.status == 77) {
      skipped += name + ": no tmpfs can be mounted here; ";
      continue;
    }
    EXPECT_EQ(r.status, 1);
    // An answer that came is printed; a hold refused at the load sent nothing.
    EXPECT_EQ(r.out, c.sent ? "{\"n\":\"new\"}\n" : "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(server_.Requests().size(), sent + (c.sent ? 1 : 0));
    EXPECT_EQ(testing::ReadFile(after_file).value_or("<missing>"), old);
    if (name == "file system full") {
      EXPECT_EQ(read("holds.list"), "default.json\nfill\n");
    } else {
      EXPECT_EQ(entries(path("holds")), std::vector<std::string>{"default.json"});
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

TEST_F(Faults, ParallelRunsOfOneShipKeepEveryCapture) {
  constexpr int kRuns = 64;
  server_.On("/cap", [](const ReceivedRequest& s) {
    std::string i = s.target.substr(s.target.find('=') + 1);
    return Respond(200, "{\"m" + i + "\":\"v" + i + "\"}");
  });
  std::string rules;
  std::map<std::string, std::string> want;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    rules.append(i ? "," : "").append("\"k").append(n).append("\":\"m").append(n).append("\"");
    want["k" + n] = "v" + n;
  }
  conf("ships/p.json", "{\"plunder\":{\"cap\":{" + rules + "}}}");
  conf("quests/cap", "GET " + server_.Url("/cap?i={{.Args.Arg0}}"));
  conf("holds/p.json", "{\"kept\":\"yes\"}\n");
  want["kept"] = "yes";

  std::vector<std::vector<std::string>> args;
  args.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) args.push_back({"cap", "p", std::to_string(i)});
  const auto results = runAtOnce(args);
  for (int i = 0; i < kRuns; ++i) {
    EXPECT_EQ(results[i].status, 0) << i << ": " << results[i].err;
    EXPECT_EQ(results[i].out, "{\"m" + std::to_string(i) + "\":\"v" + std::to_string(i) + "\"}\n");
  }
  // Exactly the hold file of all captures: one compact line, keys in byte
  // order.
  std::string expected = "{";
  for (const auto& [k, v] : want)
    expected.append(expected.size() > 1 ? "," : "")
        .append("\"")
        .append(k)
        .append("\":\"")
        .append(v)
        .append("\"");
  expected += "}\n";
  EXPECT_EQ(read("holds/p.json"), expected);
  EXPECT_EQ(entries(path("holds")), std::vector<std::string>{"p.json"});
}

}  // namespace
}  // namespace kelp::e2e
