/*
 * Starts a program in a forked child, feeds and drains its standard streams under one deadline,
 * and returns its status, output and peak memory. Run prepares everything before the fork, Relay
 * then moves the bytes in a single poll loop, and reap collects the child last; waiting first
 * could hang, since a child blocked on a full pipe does not exit. The remaining helpers build and
 * inspect files on disk. Failed setup calls abort through die, while what the child does wrong is
 * reported in the result.
 */
#include "internal/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kelp::testing {
namespace {

[[noreturn]] void die(const std::string& what) {
  (void)std::fprintf(stderr, "test harness: %s: %s\n", what.c_str(), std::strerror(errno));
  std::abort();
}

std::vector<std::string> buildEnv(const RunOptions& opts) {
  static const char* kDropped[] = {
      "http_proxy", "HTTP_PROXY",       "https_proxy",     "HTTPS_PROXY", "no_proxy",
      "NO_PROXY",   "all_proxy",        "ALL_PROXY",       "KELP_FAIL",   "KELP_TIMEOUT",
      "KELP_RETRY", "KELP_CLIENT_CERT", "KELP_CLIENT_KEY", "KELP_TRACE"};
  // Keyed by name, so a variable appears once in the result. Only the first '=' splits an entry:
  // A=b=c gives A the value b=c.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // Must come before opts.env is applied: a KELP_TRACE the test sets itself stays, an inherited
  // one goes.
  for (const char* d : kDropped) vars.erase(d);
  for (const auto& [k, v] : opts.env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(std::string(k).append("=").append(v));
  return out;
}

// The parent's ends of the child's standard streams; -1 once closed.
struct Ends {
  int in;
  int out;
  int err;
};

// Feeds the input and collects the output until the child closes both
// output streams or the time limit kills it; closes every end.
class Relay {
 public:
  Relay(const RunOptions& opts, Ends ends, RunResult* res)
      : opts_(opts), input_(opts.input.value_or("")), ends_(ends), res_(res) {}

  void Run(pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts_.timeout_ms);
    while (ends_.out >= 0 || ends_.err >= 0) {
      pollfd fds[3];
      int n = 0;
      if (ends_.out >= 0) fds[n++] = {ends_.out, POLLIN, 0};
      if (ends_.err >= 0) fds[n++] = {ends_.err, POLLIN, 0};
      if (ends_.in >= 0 && inputWanted()) fds[n++] = {ends_.in, POLLOUT, 0};
      // Recomputed from one deadline each round, so neither steady output nor an interrupted poll
      // extends the limit. A child killed here is reaped later with status 137 (128 + 9).
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) {
        res_->timed_out = true;
        kill(pid, SIGKILL);
        break;
      }
      if (poll(fds, n, static_cast<int>(left)) < 0) {
        if (errno == EINTR) continue;
        die("poll");
      }
      for (int i = 0; i < n; ++i) {
        // Any event counts, not just POLLIN: a stream closed with nothing left to read may report
        // only POLLHUP, and the end must still be read and closed or the loop would spin on it.
        if (fds[i].revents != 0) serve(fds[i].fd);
      }
    }
    for (int fd : {ends_.in, ends_.out, ends_.err}) {
      if (fd >= 0) close(fd);
    }
  }

 private:
  bool inputWanted() const {
    // Searches all the output kept so far, so a text split over two reads is still found. It needs
    // standard output collected through the pipe: with count_out nothing is kept to search.
    return opts_.input_after.empty() || res_->out.find(opts_.input_after) != std::string::npos;
  }

  // Writes more input to the ready end `fd`, or reads what it has.
  void serve(int fd) {
    if (fd == ends_.in) {
      ssize_t w = write(fd, input_.data() + written_, input_.size() - written_);
      if (w > 0) written_ += static_cast<size_t>(w);
      // A failed write means the child no longer reads its input; the rest is dropped and the run
      // goes on. Closing after the last byte is what gives the child its end of input.
      if (w < 0 || written_ == input_.size()) {
        close(fd);
        ends_.in = -1;
      }
      return;
    }
    ssize_t got = read(fd, buf_, sizeof buf_);
    if (got > 0) {
      if (fd == ends_.out) res_->out_bytes += static_cast<uint64_t>(got);
      if (fd != ends_.out || !opts_.count_out) {
        (fd == ends_.out ? res_->out : res_->err).append(buf_, static_cast<size_t>(got));
      }
      return;
    }
    close(fd);
    (fd == ends_.out ? ends_.out : ends_.err) = -1;
  }

  const RunOptions& opts_;
  const std::string input_;
  size_t written_ = 0;
  Ends ends_;
  RunResult* res_;
  char buf_[65536];
};

// Waits for the child: its exit status and peak memory.
void reap(pid_t pid, RunResult* res) {
  int wstatus = 0;
  struct rusage usage {};
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  res->max_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) {
    res->status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res->status = 128 + WTERMSIG(wstatus);
  }
}

}  // namespace

RunResult Run(const std::string& binary, const RunOptions& opts) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    die("pipe");
  }
  // Environment and arguments are built before the fork because the test binary may have other
  // threads: the child of such a process should not allocate memory before execve. The strings
  // must outlive the pointer arrays made from them.
  std::vector<std::string> env = buildEnv(opts);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string argv0 = opts.argv0.empty() ? binary : opts.argv0;
  std::vector<std::string> args = opts.args;
  std::vector<char*> argv;
  argv.push_back(argv0.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_target = out_pipe[1];
  if (!opts.stdout_file.empty()) {
    const bool append = opts.stdout_at == RunOptions::At::kAppend;
    // Neither O_CREAT nor O_TRUNC: the file must exist already, and what it holds stays until
    // written over.
    out_target = open(opts.stdout_file.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
    if (out_target < 0) die("open " + opts.stdout_file);
    if (opts.stdout_at == RunOptions::At::kEnd && lseek(out_target, 0, SEEK_END) < 0)
      die("seek " + opts.stdout_file);
  }
  const bool read_out = opts.stdout_file.empty() && !opts.stdout_closed_pipe;
  // Closed before the fork, so that with stdout_closed_pipe no reader exists by the time the child
  // first writes.
  if (!read_out) close(out_pipe[0]);

  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_target, 1);
    dup2(err_pipe[1], 2);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // An ignored signal stays ignored across execve, and the parent ignores SIGPIPE from its first
    // Run on.
    sigaction(SIGPIPE, &dfl, nullptr);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its copies of the child's ends: while it held a write end open, reading
  // that pipe would never reach the end.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (out_target != out_pipe[1]) close(out_target);
  close(err_pipe[1]);

  RunResult res;
  Ends ends{in_pipe[1], read_out ? out_pipe[0] : -1, err_pipe[0]};
  if (!opts.input || opts.input->empty()) {
    close(ends.in);
    ends.in = -1;
  } else {
    // Without this, a write larger than the pipe's free room would block the loop while the child
    // may itself be blocked on output nobody drains. Now a large input goes out in partial writes,
    // counted in written_.
    fcntl(ends.in, F_SETFL, O_NONBLOCK);
  }
  (void)signal(SIGPIPE, SIG_IGN);
  Relay(opts, ends, &res).Run(pid);
  reap(pid, &res);
  return res;
}

std::string KelpBinary() {
  if (const char* p = std::getenv("KELP_BINARY")) return p;
  return KELP_BINARY_PATH;
}

RunResult RunKelp(const RunOptions& opts) { return Run(KelpBinary(), opts); }

TempDir::TempDir() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/kelp-test-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave directories without permissions behind; give them back
  // before removing so nothing stays in the temporary directory.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so the second test keeps a link from changing the mode of a
    // directory outside the tree. The mode is changed before the iterator steps into the
    // directory.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) die("open " + path);
  f << content;
  if (!f) die("write " + path);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  // An empty file gives empty text, not nullopt, which is kept for a file that cannot be opened.
  ss << f.rdbuf();
  return ss.str();
}

std::map<std::string, std::string> Tree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), dir).string();
    // Tested first, since is_regular_file follows links and would report the target's content.
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = ReadFile(it->path()).value_or("<unreadable>");
    } else {
      out[rel] = "<dir>";
    }
  }
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

int BindUnixSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so one exactly as long as sun_path is refused
  // too.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  return fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : -1;
}

}  // namespace kelp::testing
