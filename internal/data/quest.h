// A quest: one HTTP request kept as a template file under "quests". Loading
// expands the file; BuildRequest turns the expansion into an HTTP request, and
// `Complete` sends it and prints the answer for a run without a ship.
#ifndef KELP_INTERNAL_DATA_QUEST_H_
#define KELP_INTERNAL_DATA_QUEST_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/maps.h"
#include "internal/base/status.h"
#include "internal/data/outside.h"
#include "internal/data/report.h"
#include "internal/tmpl/template.h"
#include "internal/web/exchange.h"

namespace kelp::data {

// Fills `args` with Arg0, Arg1, ... from `parms`, overwriting those keys.
void LoadArgsInto(const std::vector<std::string>& parms, StringMap* args);

// The request line's URL as the template wrote it, for messages, and whether
// a missing value was printed in it.
struct WrittenUrl {
  std::string text;
  bool missing = false;
};

// The HTTP request the request text `text` (a quest's expansion) describes:
// header lines, then a request line (method word and URL), then body lines;
// blank lines are dropped. The body refers to `text` where it lies. With
// `url`, also the request line's URL as written.
web::Request BuildRequest(const tmpl::Output& text, WrittenUrl* url = nullptr);

class Quest : public tmpl::Record {
 public:
  std::string Name;  // file name below "quests"; may hold "/"
  std::string Dir;   // the configuration directory
  bool Verbose = false;
  StringMap Headers;  // never filled: headers live only in the built request
  std::string Method;
  std::string Url;
  std::string Body;
  std::string Raw;  // the file's text
  // Its expansion: the request text. It refers to long runs of Raw where
  // they lie (so a large literal body exists once): Raw must stay as it is
  // while the quest is in use.
  tmpl::Output Processed;
  StringMap Args;
  // The client's settings for sending it (proxies, trust, limits, retries,
  // trace), as the command layer read them; not a field templates see.
  web::Options Client;
  // A final answer of status 400 or more fails the run once its body is
  // delivered (and its captures stored): "HTTP 404 Not Found from GET URL",
  // exit status 4 for 4xx, 5 for 5xx.
  bool FailOnHttpError = false;

  // Dir + "/quests/" + Name.
  std::string FilePath() const;
  bool IsValid() const { return loaded_; }
  void LoadArgs(const std::vector<std::string>& parms) { LoadArgsInto(parms, &Args); }

  // Reads the file and expands it with this quest as the data. Errors:
  // "File Not Found", the read error, "Error parsing Quest as template: %s",
  // "Error executing Quest template: %s\n->%s".
  Status Load();

  // Marks the quest expanded into `processed` by someone else (a ship).
  void SetProcessed(tmpl::Output processed) {
    Processed = std::move(processed);
    loaded_ = true;
  }

  // Sends the request. Any HTTP status is a successful exchange. A URL
  // without a scheme where a missing value was printed fails before anything is sent,
  // with a message saying that a value the URL uses is missing. The answer's
  // body goes where `route` says, once its head is in (unset: the response
  // holds it). The exchange's progress goes to `report`.
  Result<web::Response> Completer(Reporter& report, const web::RouteBody& route = {}) const;

  // Sends the request, prints the response headers when Verbose, then the
  // body and a line feed, all through `report`. Returns the exit status;
  // prints its own errors, a failed write to standard output among them.
  // Nothing of the body is left on standard output when it cannot be read
  // to its end.
  int Complete(Reporter& report) const;

  bool Lookup(std::string_view name, tmpl::Value* out) const override;
  std::vector<std::string_view> FieldNames() const override;

  // What the quest's template reaches outside the run, and where a body
  // file it chose is found when the request is built; unset, the functions
  // that need it fail. `outside` must outlive the quest's use.
  void SetOutside(Outside* outside) { outside_ = outside; }
  tmpl::Host* host() const override { return outside_; }

 private:
  bool loaded_ = false;
  Outside* outside_ = nullptr;
};

Quest NewQuest(std::string dir, std::string nm);

}  // namespace kelp::data

#endif  // KELP_INTERNAL_DATA_QUEST_H_
