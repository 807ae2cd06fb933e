#include "internal/cli/interrupt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "internal/base/interrupted.h"
#include "internal/testing/process.h"

namespace kelp::cli {
namespace {

// A child writes "kept" and then "body" to a file on its standard output,
// registers a temporary file, and raises `sig`: it ends by the signal, with
// the file cut back to "kept" and the temporary file gone; one that no
// longer registers it leaves both.
TEST(Interrupt, ASignalCutsTheOutputBackRemovesTemporaryFilesAndEndsTheRun) {
  testing::TempDir dir;
  const std::string out = dir.Join("out");
  const std::string tmp = dir.Join(".hold.tmp");
  for (bool kept : {false, true}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::to_string(sig) + (kept ? ", files kept" : ""));
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || write(STDOUT_FILENO, "kept", 4) != 4) _exit(2);
        CatchInterrupts();
        CutBackOnInterrupt(4);
        RemoveOnInterrupt(tmp.c_str());
        if (write(STDOUT_FILENO, "body", 4) != 4) _exit(2);
        close(open(tmp.c_str(), O_WRONLY | O_CREAT, 0600));
        if (kept) {
          CutBackOnInterrupt(-1);
          KeepOnInterrupt(tmp.c_str());
        }
        (void)raise(sig);
        _exit(3);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), sig);
      struct stat st {};
      ASSERT_EQ(stat(out.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, kept ? 8 : 4);
      EXPECT_EQ(access(tmp.c_str(), F_OK) == 0, kept);
      unlink(tmp.c_str());
    }
  }
}

}  // namespace
}  // namespace kelp::cli
