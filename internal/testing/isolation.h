// Test-only: runs part of a test in a child process with its own view of
// system files (a private mount namespace with files bind-mounted over
// /etc/hosts or /etc/resolv.conf) and, when asked, a network namespace of
// its own. Tests get names of their own this way; the machine's files are
// never touched.
#ifndef KELP_INTERNAL_TESTING_ISOLATION_H_
#define KELP_INTERNAL_TESTING_ISOLATION_H_

#include <functional>
#include <map>
#include <string>

namespace kelp::testing {

struct Isolation {
  // System path -> the content the child sees there.
  std::map<std::string, std::string> files;
  // A network namespace of its own with loopback up: the child reaches only
  // the servers it starts itself (a name server on 127.0.0.1:53), none of
  // the parent's.
  bool own_network = false;
};

struct Isolated {
  bool ran = false;  // false: this machine does not permit the namespaces
  std::string text;  // what the body returned, or why it could not run
};

// Runs `body` in a forked child isolated as `iso` says and returns the text
// it returned. The body reports through that text, not through test
// assertions, which would not reach the parent; when it did not run, the
// caller skips with GTEST_SKIP() << text.
Isolated RunIsolated(const Isolation& iso, const std::function<std::string()>& body);

}  // namespace kelp::testing

#endif  // KELP_INTERNAL_TESTING_ISOLATION_H_
