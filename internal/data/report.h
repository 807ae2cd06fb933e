// What a run shows its user. The command layer gives Complete and Sail a
// Reporter: the records say what is to be shown, the reporter decides where
// it goes and what a terminal sees (the progress line, the body's way to
// standard output), so nothing below the command layer asks about a
// terminal. `Land` is the part of a run after the exchange that both share.
#ifndef KELP_INTERNAL_DATA_REPORT_H_
#define KELP_INTERNAL_DATA_REPORT_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "internal/base/byte_sink.h"
#include "internal/base/status.h"
#include "internal/web/message.h"

namespace kelp::data {

// An answer's body on its way to standard output. Nothing of it may stay
// there when the body cannot be read to its end: Write passes it on as it
// arrives only where Undo can take it back, and holds it until Finish
// elsewhere.
class BodyOut : public ByteSink {
 public:
  // True when Write passes the body on as it arrives.
  virtual bool Streams() const = 0;
  // Writes text that comes before the body (the header lines of -v), which
  // stays even when the body is undone. Fails as Write does.
  virtual Status WriteHead(std::string_view text) = 0;
  // The first failed write, if any.
  virtual const std::optional<Error>& WriteError() const = 0;
  // The body is not to be printed after all: nothing of it is left.
  virtual void Undo() = 0;
  // The body is whole: prints what Write held and the line feed after it.
  virtual Status Finish() = 0;
};

class Reporter {
 public:
  virtual ~Reporter() = default;

  // The exchange begins. True when its progress is to be shown: Waiting and
  // Progress are called only then.
  virtual bool BeginExchange() = 0;
  // The answer from `server` (host:port) has not begun yet.
  virtual void Waiting(std::string_view server) = 0;
  // `received` bytes of the body so far, of `total` when it is known.
  virtual void Progress(uint64_t received, std::optional<uint64_t> total) = 0;
  // The exchange has returned: what showed its progress is gone before
  // anything else is printed.
  virtual void EndExchange() = 0;

  // Shows an error or warning line.
  virtual void PrintErr(std::string_view message) = 0;
  // Reports the failed write `st` to standard output; returns the exit
  // status, 1.
  virtual int ReportWriteError(const Status& st) = 0;
  // Reports `e`, an answer's status taken as the run's failure (of kind
  // kHttpClientStatus or kHttpServerStatus); returns the exit status it
  // gives the run.
  virtual int ReportStatusFailure(const Error& e) = 0;
  // Where this run's answer body goes.
  virtual BodyOut& Body() = 0;
};

// The steps of a run between the exchange and the delivery of the body; an
// empty one is skipped.
struct Landing {
  // Once the exchange and the writes so far went well, before the body's own
  // status counts (the -v header lines of a held body). Its failure is a
  // failed write to standard output.
  std::function<Status(const web::Response&)> head;
  // Once the body is whole (a ship's plunder and hold save). Its failure is
  // reported after the body has been delivered all the same, and fails the
  // run: the server's answer is never thrown away.
  std::function<Status()> keep;
  // Prints the body (unset: BodyOut::Finish).
  std::function<Status(BodyOut&)> deliver;
  // Once all went well, a final answer of 400 or more fails the run:
  // "HTTP 404 Not Found from GET URL".
  bool fail_on_status = false;
};

// The end of a run after its exchange `resp`: a failed exchange, a failed
// write or a body cut short is reported and takes back what was written of
// the body; otherwise the steps run in turn and the body is delivered.
// Returns the exit status.
int Land(const Result<web::Response>& resp, Reporter& report, const Landing& steps);

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_REPORT_H_
