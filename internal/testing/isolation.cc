/*
 * Runs a callback in a forked child that has its own mount namespace, and optionally its own
 * network namespace, and brings the returned string back through a pipe. The child sets up the
 * isolation before the callback runs; the parent reads until end of file, reaps the child and then
 * deletes the temporary directory holding the files to mount.
 */
#include "internal/testing/isolation.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kelp::testing {

namespace {

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string failed(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// In the child: the namespaces and the mounts. Empty on success, else why
// not.
std::string isolate(const Isolation& iso, const std::string& dir) {
  if (unshare(CLONE_NEWNS | (iso.own_network ? CLONE_NEWNET : 0)) != 0) return failed("unshare");
  // Nothing mounted here may reach the parent's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("mount");
  int n = 0;
  // Sources are numbered in map order (dir/0, dir/1), since a system path contains slashes. A bind
  // mount needs its target to exist already.
  for (const auto& [path, content] : iso.files) {
    std::string source = dir + "/" + std::to_string(n++);
    int fd = open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || !writeAll(fd, content)) return failed("writing a file to mount");
    close(fd);
    if (mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return failed("bind mount");
  }
  // A new network namespace starts with lo down. The socket only serves as a handle for the
  // ioctls, and the flags are read first so the others survive.
  if (iso.own_network) {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return failed("reading the flags of lo");
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return failed("bringing lo up");
    close(s);
  }
  return "";
}

}  // namespace

Isolated RunIsolated(const Isolation& iso, const std::function<std::string()>& body) {
  std::string dir = (std::filesystem::temp_directory_path() / "kelp-iso-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return {false, failed("mkdtemp")};
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {false, failed("pipe")};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string why = isolate(iso, dir);
    // One byte says whether the body ran: 'R' and its text, or 'S' and why
    // not.
    std::string out = why.empty() ? "R" + body() : "S" + why;
    // _exit skips the exit handlers and stdio buffers inherited from the parent.
    _exit(writeAll(fds[1], out) ? 0 : 1);
  }
  // While the parent held this end open, read would never report end of file.
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  // Reaped only after draining: a child blocked on a full pipe could never exit.
  if (pid > 0) waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (pid < 0) return {false, "fork: " + std::string(std::strerror(errno))};
  // Still reports ran as true, so a crash is not mistaken for a skip. The status is the raw wait
  // value: exit code 1 shows as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty()) {
    return {true, "the isolated child failed (status " + std::to_string(status) + ")"};
  }
  return {out[0] == 'R', out.substr(1)};
}

}  // namespace kelp::testing
