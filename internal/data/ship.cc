#include "internal/data/ship.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/paths.h"
#include "internal/base/strings.h"
#include "internal/base/unicode.h"
#include "internal/data/expand.h"
#include "internal/data/hold_file.h"
#include "internal/json/reader.h"
#include "internal/tmpl/fields.h"

namespace kelp::data {

Ship NewShip(std::string dir, std::string nm) {
  Ship s;
  s.Name = std::move(nm);
  s.Dir = std::move(dir);
  return s;
}

std::string Ship::FilePath() const { return Dir + "/ships/" + Name + ".json"; }
std::string Ship::HoldFilePath() const { return Dir + "/holds/" + Name + ".json"; }
// The name is checked with the ".json" it gets, so a last element ".." (the
// file "...json") stays inside "ships".
bool Ship::Exists() const { return !ClimbsOut(Name + ".json") && FileExists(FilePath()); }
bool Ship::HoldExists() const { return FileExists(HoldFilePath()); }

Status Ship::Load() {
  if (!Exists()) return Error("Ship File not Found");
  Result<std::string> raw = ReadWholeFile(FilePath(), "ship file");
  if (!raw.ok()) return raw.error();
  Raw = std::move(*raw);
  // A ship file that does not read as a whole is refused rather than taken
  // as empty: a typo would otherwise send requests to URLs of missing values.
  Status decoded = json::DecodeShip(Raw, &Crew, &PlunderRules);
  if (!decoded.ok()) return Error("ship file " + FilePath() + " " + decoded.message());

  // Every rule must be a template that runs against this ship, although the
  // key used to look up the answer is always the rule's text as written.
  if (outside_ != nullptr) outside_->SetChecking(true);
  Status checked = checkRules();
  if (outside_ != nullptr) outside_->SetChecking(false);
  if (!checked.ok()) return checked;

  Status hold = LoadHold();
  if (!hold.ok()) return hold;
  loaded_ = true;
  return Status::Ok();
}

Status Ship::checkRules() const {
  tmpl::Output scratch;
  for (const auto& [quest, rules] : PlunderRules) {
    for (const auto& [hold_key, response_key] : rules) {
      std::string rule_name = quest;
      rule_name.append(".").append(hold_key);
      scratch = tmpl::Output();
      Status st =
          Expand({Expansion::kPlunderRule, rule_name, rule_name, response_key}, *this, &scratch);
      if (!st.ok()) return st;
    }
  }
  return Status::Ok();
}

Status Ship::LoadHold() { return LoadHoldFile(HoldFilePath(), &Hold, &hold_stamp_); }

Status Ship::SaveHold() { return SaveHoldFile(HoldFilePath(), changes_, hold_stamp_, &Hold); }

std::vector<Ship::Refused> Ship::Plunder(Haul&& haul) {
  std::vector<Refused> refused;
  for (const auto& [k, v] : haul.set) {
    // A line break in a value used in a header line of a later quest would
    // end that line there: the answer could add headers or a request line.
    // A value past the limit would make every later run load it.
    if (v.find_first_of("\r\n") != std::string_view::npos || v.size() > kMaxCapturedValue) {
      refused.push_back(Refused{std::string(k), v.size()});
      continue;
    }
    Hold.insert_or_assign(k, v);
    changes_.removed.erase(std::string(k));
    changes_.set.insert_or_assign(k, v);
  }
  // Values the scan only counted, in key order among the others.
  for (const auto& [k, size] : haul.too_long) refused.push_back(Refused{k, size});
  std::sort(refused.begin(), refused.end(),
            [](const Refused& a, const Refused& b) { return a.key < b.key; });
  for (std::string& k : haul.removed) {
    Hold.erase(k);
    changes_.set.erase(k);
    changes_.removed.insert(std::move(k));
  }
  return refused;
}

Status Ship::StandAndDeliver(const Quest& /*quest*/, BodyOut& out) const { return out.Finish(); }

Status Ship::ExpandQuest(Quest& quest) const {
  const std::string path = quest.FilePath();
  if (!FileExists(path)) return Error("Quest file (" + quest.Name + ") not found");
  Result<std::string> text = ReadWholeFile(path, "quest file");
  if (!text.ok() && text.error().Is(ErrorKind::kRefusedFile)) return text.error();
  if (!text.ok()) return Error("Error reading quest file (" + quest.Name + ")");
  quest.Raw = std::move(*text);
  tmpl::Output out;
  Status st =
      Expand({Expansion::kQuest, Name + "." + quest.Name, quest.Name, quest.Raw}, *this, &out);
  if (!st.ok()) return st;
  quest.SetProcessed(std::move(out));
  return Status::Ok();
}

namespace {

// The body on its way to standard output and, when the quest has rules, to
// the plunder scan at once.
struct Both : ByteSink {
  ByteSink& out;
  ByteSink* scan;
  Both(ByteSink& output, ByteSink* plunder) : out(output), scan(plunder) {}
  Status Write(std::string_view data) override {
    Status st = out.Write(data);
    if (!st.ok()) return st;
    return scan != nullptr ? scan->Write(data) : Status::Ok();
  }
};

}  // namespace

namespace {

// The warning for a captured value Plunder did not store.
std::string refusalWarning(const Ship::Refused& r) {
  std::string warning = "Warning: the value captured for hold key ";
  AppendQuoted(r.key, /*ascii_only=*/false, &warning);
  if (r.size > Ship::kMaxCapturedValue) {
    warning.append(" is ").append(std::to_string(r.size)).append(" bytes, more than ");
    return warning.append(std::to_string(Ship::kMaxCapturedValue)).append(", and was not stored");
  }
  return warning.append(" holds a line break and was not stored");
}

}  // namespace

int Ship::Sail(Quest& quest, Reporter& report) {
  if (Status st = ExpandQuest(quest); !st.ok()) {
    report.PrintErr(st.message());
    return 1;
  }
  // The body is scanned for captures as it arrives, and written as it
  // arrives where the output can take it back; where it cannot, the output
  // holds the body until it is whole.
  BodyOut& out = report.Body();
  const auto rules = PlunderRules.find(quest.Name);
  std::optional<Plunderer> plunder;
  if (rules != PlunderRules.end()) plunder.emplace(rules->second, kMaxCapturedValue);
  Both sinks(out, plunder ? plunder->Body() : nullptr);
  auto route = [&](const web::Response&) { return web::BodyRoute{&sinks, /*keep=*/false}; };

  // The exchange first: what the rules keep needs the whole answer.
  const Result<web::Response> resp = quest.Completer(report, route);
  Landing steps;
  steps.keep = [&]() {
    Haul got;
    if (plunder) got = plunder->Finish(*resp, std::time(nullptr));
    for (const Refused& r : Plunder(std::move(got))) report.PrintErr(refusalWarning(r));
    return SaveHold();
  };
  steps.deliver = [&](BodyOut& body) { return StandAndDeliver(quest, body); };
  steps.fail_on_status = quest.FailOnHttpError;
  return Land(resp, report, steps);
}

namespace {

using tmpl::Value;

// Ship's exported fields in declaration order, then its queries.
constexpr tmpl::Field<Ship> kShipFields[] = {
    {"Name", [](const Ship& s) { return Value::StringRef(s.Name); }, true},
    {"Dir", [](const Ship& s) { return Value::StringRef(s.Dir); }, true},
    {"Verbose", [](const Ship& s) { return Value::Bool(s.Verbose); }, true},
    {"Crew", [](const Ship& s) { return Value::StringMap(&s.Crew); }, true},
    {"PlunderRules", [](const Ship& s) { return Value::StringMapMap(&s.PlunderRules); }, true},
    {"Hold", [](const Ship& s) { return Value::StringMap(&s.Hold); }, true},
    {"Args", [](const Ship& s) { return Value::StringMap(&s.Args); }, true},
    {"Raw", [](const Ship& s) { return Value::BytesRef(s.Raw); }, true},
    {"Deliver", [](const Ship& s) { return Value::StringRef(s.Deliver); }, true},
    {"FilePath", [](const Ship& s) { return Value::String(s.FilePath()); }, false},
    {"HoldFilePath", [](const Ship& s) { return Value::String(s.HoldFilePath()); }, false},
    {"Exists", [](const Ship& s) { return Value::Bool(s.Exists()); }, false},
    {"HoldExists", [](const Ship& s) { return Value::Bool(s.HoldExists()); }, false},
    {"IsValid", [](const Ship& s) { return Value::Bool(s.IsValid()); }, false},
};

}  // namespace

std::vector<std::string_view> Ship::FieldNames() const { return tmpl::ShownFields(kShipFields); }

bool Ship::Lookup(std::string_view name, tmpl::Value* out) const {
  return tmpl::LookupField(kShipFields, *this, name, out);
}

}  // namespace kelp::data
