// An answer's body on its way to standard output. Nothing may be left there
// when the body cannot be read to its end, so where standard output can
// give the body back (a regular file, cut back to where it stood) or keeps
// nothing anyway (/dev/null), the body is written as it arrives; anywhere
// else (a pipe, a terminal, a file opened for appending) this holds it until
// it is whole and prints it then. What goes to a device that keeps nothing
// is not written at all. A held body past 64 MiB moves from memory to an
// unlinked temporary file, from which it is handed on when it is whole.
#ifndef KELP_INTERNAL_CLI_BODY_OUTPUT_H_
#define KELP_INTERNAL_CLI_BODY_OUTPUT_H_

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/byte_sink.h"
#include "internal/base/files.h"
#include "internal/base/status.h"

namespace kelp::cli {

class BodyOutput : public ByteSink {
 public:
  // Looks at what standard output is now.
  BodyOutput();

  // Where a held body past 64 MiB is kept: the directory TMPDIR names when
  // it is set and not empty, else /tmp. Set once by the command layer;
  // `dir` must outlive every BodyOutput (the environment's string does).
  static void SetSpillDirectory(std::string_view dir);
  ~BodyOutput() override;
  BodyOutput(const BodyOutput&) = delete;
  BodyOutput& operator=(const BodyOutput&) = delete;

  // True when the body is written as it arrives; false when Write holds it
  // until Finish.
  bool streams() const { return streams_; }

  // Writes text that comes before the body (the header lines of -v), which
  // stays even when the body is undone.
  Status WriteHead(std::string_view text);
  // Writes the next piece of the body to standard output, or holds it.
  // Fails with "write error: REASON" (or when there is no memory to hold
  // the body), as every later call then does.
  Status Write(std::string_view data) override;
  // True for a device that keeps nothing: the body need not be read.
  bool Discards() const override { return discards_; }
  // The first write error, if any.
  const std::optional<Error>& error() const { return error_; }
  // The body is not to be printed after all (it was cut short, or what had
  // to come first failed): cuts standard output back to where the body
  // began, so nothing of it is left.
  void Undo();
  // The body is whole: prints what Write held (nothing, when it streamed)
  // and the line feed after it.
  Status Finish();

 private:
  struct Held;

  // Writes to standard output and keeps the first failure.
  Status emit(std::string_view a, std::string_view b = {});
  Status hold(std::string_view data);
  Status outOfMemory();
  // Moves the held body to a temporary file and appends `data` there.
  Status spill(std::string_view data);
  Status spillFailed(int err);
  // Hands the temporary file, the line feed included, to standard output.
  Status finishSpilled();

  bool streams_ = false;
  bool discards_ = false;  // a device that keeps nothing: nothing is written
  bool pipe_ = false;      // a pipe or FIFO, grown for a large body
  bool file_ = false;      // a regular file, which Undo cuts back
  off_t start_ = 0;        // where the body begins in it
  std::optional<Error> error_;
  std::string small_;            // a held body while it is small
  std::unique_ptr<Held> large_;  // a held body once it is not
  Fd spilled_;                   // a held body past 64 MiB, in a file with no name
  off_t spilled_size_ = 0;
};

}  // namespace kelp::cli

#endif  // KELP_INTERNAL_CLI_BODY_OUTPUT_H_
