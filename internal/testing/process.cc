#include "internal/testing/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
  static const char* kDropped[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                   "no_proxy",   "NO_PROXY",   "all_proxy",   "ALL_PROXY"};
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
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

}  // namespace

RunResult Run(const std::string& binary, const RunOptions& opts) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    die("pipe");
  }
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
    out_target = open(opts.stdout_file.c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
    if (out_target < 0) die("open " + opts.stdout_file);
    if (opts.stdout_at == RunOptions::At::kEnd && lseek(out_target, 0, SEEK_END) < 0)
      die("seek " + opts.stdout_file);
  }
  const bool read_out = opts.stdout_file.empty() && !opts.stdout_closed_pipe;
  if (!read_out) close(out_pipe[0]);

  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_target, 1);
    dup2(err_pipe[1], 2);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, nullptr);
    if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (out_target != out_pipe[1]) close(out_target);
  close(err_pipe[1]);

  RunResult res;
  const std::string input = opts.input.value_or("");
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  (void)signal(SIGPIPE, SIG_IGN);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(opts.timeout_ms);
  int out_fd = read_out ? out_pipe[0] : -1, err_fd = err_pipe[0];
  char buf[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      res.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int r = poll(fds, n, static_cast<int>(left));
    if (r < 0) {
      if (errno == EINTR) continue;
      die("poll");
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_fd ? res.out : res.err;
      if (got > 0) {
        if (fds[i].fd == out_fd) res.out_bytes += static_cast<uint64_t>(got);
        if (fds[i].fd != out_fd || !opts.count_out) sink.append(buf, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    res.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    res.status = 128 + WTERMSIG(wstatus);
  }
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

}  // namespace kelp::testing
