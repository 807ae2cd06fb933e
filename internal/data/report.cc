#include "internal/data/report.h"

#include "internal/web/exchange.h"

namespace kelp::data {

int Land(const Result<web::Response>& resp, Reporter& report, const Landing& steps) {
  BodyOut& out = report.Body();
  if (!resp.ok()) {
    // What the answer that failed began to write goes with it.
    out.Undo();
    report.PrintErr(resp.error().message());
    return 1;
  }
  if (out.WriteError()) {
    out.Undo();
    return report.ReportWriteError(*out.WriteError());
  }
  if (steps.head) {
    Status written = steps.head(*resp);
    if (!written.ok()) return report.ReportWriteError(written);
  }
  if (!resp->body_status.ok()) {
    out.Undo();
    report.PrintErr(resp->body_status.error().message());
    return 1;
  }
  // What is kept is kept before the body counts as delivered, so output
  // that cannot be written loses nothing of it.
  const Status kept = steps.keep ? steps.keep() : Status::Ok();
  const Status written = steps.deliver ? steps.deliver(out) : out.Finish();
  if (!written.ok()) {
    const int status = report.ReportWriteError(written);
    if (kept.ok()) return status;
  }
  if (!kept.ok()) {
    report.PrintErr(kept.error().message());
    return 1;
  }
  if (steps.fail_on_status) {
    if (Status failed = web::StatusFailure(*resp); !failed.ok()) {
      return report.ReportStatusFailure(failed.error());
    }
  }
  return 0;
}

}  // namespace kelp::data
