#include "internal/data/ship.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/base/files.h"
#include "internal/base/strings.h"
#include "internal/cli/helpers.h"
#include "internal/json/json.h"

namespace kelp::data {
namespace {

// Whether `name`, put below a directory, climbs above it ("../x",
// "a/../../x"). Only the elements before a slash count: the last one gets
// ".json" appended, so it never is "..".
bool climbsOut(std::string_view name) {
  int depth = 0;
  for (size_t slash = name.find('/'); slash != std::string_view::npos; slash = name.find('/')) {
    std::string_view part = name.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    name.remove_prefix(slash + 1);
  }
  return false;
}

// Replacing a hold can race with another run replacing it; after this many
// rounds of finding the file replaced under our lock something is wrong.
constexpr int kLockRounds = 1000;

}  // namespace

Ship NewShip(std::string dir, std::string nm) {
  Ship s;
  s.Name = std::move(nm);
  s.Dir = std::move(dir);
  return s;
}

std::string Ship::FilePath() const { return Dir + "/ships/" + Name + ".json"; }
std::string Ship::HoldFilePath() const { return Dir + "/holds/" + Name + ".json"; }
bool Ship::Exists() const { return !climbsOut(Name) && cli::FileExists(FilePath()); }
bool Ship::HoldExists() const { return cli::FileExists(HoldFilePath()); }

Status Ship::Load() {
  if (!Exists()) return Error("Ship File not Found");
  Result<std::string> raw = ReadWholeFile(FilePath());
  if (!raw.ok()) return raw.error();
  Raw = std::move(*raw);
  json::DecodeShip(Raw, &Crew, &PlunderRules);

  // Every rule must be a template that runs against this ship, although the
  // key used to look up the answer is always the rule's text as written.
  std::string scratch;
  for (const auto& [quest, rules] : PlunderRules) {
    for (const auto& [hold_key, response_key] : rules) {
      std::string rule_name = quest;
      rule_name.append(".").append(hold_key);
      Result<tmpl::Template> t = tmpl::Template::Parse(rule_name, response_key);
      if (!t.ok()) return Error("Error parsing plunder rule: " + rule_name);
      scratch.clear();
      Status st = t->Execute(*this, &scratch);
      if (!st.ok()) {
        return Error("Error executing plunder rule: " + rule_name + "\n->" + st.error().message());
      }
    }
  }

  Status hold = LoadHold();
  if (!hold.ok()) return hold;
  loaded_ = true;
  return Status::Ok();
}

Status Ship::LoadHold() {
  const std::string path = HoldFilePath();
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    // A new ship gets an empty hold file; existing content is never touched.
    // Holds keep tokens, so only the owner may read a new one.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return Error(OsError("open", path, errno));
    close(fd);
    return Status::Ok();
  }
  json::DecodeHold(*text, &Hold);
  return Status::Ok();
}

Status Ship::SaveHold() {
  const std::string path = HoldFilePath();

  // Lock the hold file that is really there: another run may have renamed a
  // new file over the one we opened while we waited for the lock.
  Fd lock_fd(-1);
  struct stat held;
  for (int round = 0;; ++round) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Error(OsError("open", path, errno));
    lock_fd.reset(fd);
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return Error(OsError("lock", path, errno));
    }
    struct stat now;
    if (fstat(fd, &held) != 0) return Error(OsError("stat", path, errno));
    if (stat(path.c_str(), &now) != 0) return Error(OsError("open", path, errno));
    if (now.st_dev == held.st_dev && now.st_ino == held.st_ino) break;
    if (round == kLockRounds) return Error(OsError("lock", path, EAGAIN));
  }

  // Start from the hold as it is now, so captures of runs that saved since
  // this run loaded are kept.
  Result<std::string> current = ReadWholeFd(lock_fd.get(), path);
  if (!current.ok()) return current.error();
  StringMap merged;
  json::DecodeHold(*current, &merged);
  for (const auto& [k, v] : captured_) merged[k] = v;
  Hold = std::move(merged);
  const std::string content = json::EncodeHold(Hold);

  // The temporary file lives beside the real file (the link's target when
  // the hold is a symbolic link) so that the rename stays on one file system.
  std::string target = path;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) target = resolved;
  const size_t slash = target.rfind('/');
  const std::string tmp = slash == std::string::npos ? "." + target + ".tmp"
                                                     : target.substr(0, slash + 1) + "." +
                                                           target.substr(slash + 1) + ".tmp";
  // Only the lock holder writes the temporary file, so a fixed name is safe,
  // and a leftover of a killed run is simply overwritten.
  Fd out(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Error(OsError("write", path, errno));
  int err = 0;
  if (fchmod(out.get(), held.st_mode & 07777) != 0 || !WriteAll(out.get(), content) ||
      fsync(out.get()) != 0) {
    err = errno;
  }
  if (!out.closeChecked() && err == 0) err = errno;
  if (err == 0 && rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(tmp.c_str());
    return Error(OsError("write", path, err));
  }
  return Status::Ok();
}

void Ship::Plunder(const Quest& quest, std::string_view body) {
  auto rules = PlunderRules.find(quest.Name);
  if (rules == PlunderRules.end()) return;
  StringMap got;
  json::ExtractStrings(body, rules->second, &got);
  for (auto& [k, v] : got) {
    Hold[k] = v;
    captured_[k] = std::move(v);
  }
}

void Ship::StandAndDeliver(const Quest& /*quest*/, std::string_view body) const {
  cli::WriteOutLine(body);
}

int Ship::Sail(Quest& quest) {
  const std::string path = quest.FilePath();
  if (!cli::FileExists(path)) {
    cli::PrintErr("Quest file (" + quest.Name + ") not found");
    return 1;
  }
  Result<std::string> text = ReadWholeFile(path);
  if (!text.ok()) {
    cli::PrintErr("Error reading quest file (" + quest.Name + ")");
    return 1;
  }
  quest.Raw = std::move(*text);
  Result<tmpl::Template> t = tmpl::Template::Parse(Name + "." + quest.Name, quest.Raw);
  if (!t.ok()) {
    cli::PrintErr("Error parsing Quest as template: " + t.error().message());
    return 1;
  }
  std::string out;
  Status st = t->Execute(*this, &out);
  if (!st.ok()) {
    cli::PrintErr("Error executing Quest template: " + quest.Name + "\n->" + st.error().message());
    return 1;
  }
  quest.SetProcessed(std::move(out));

  Result<web::Response> resp = quest.Completer();
  if (!resp.ok()) {
    cli::PrintErr(resp.error().message());
    return 1;
  }
  if (!resp->body_status.ok()) {
    cli::PrintErr(resp->body_status.error().message());
    return 1;
  }
  Plunder(quest, resp->body);
  Status saved = SaveHold();
  if (!saved.ok()) {
    cli::PrintErr(saved.error().message());
    return 1;
  }
  StandAndDeliver(quest, resp->body);
  return 0;
}

std::vector<std::string_view> Ship::FieldNames() const {
  return {"Name", "Dir", "Verbose", "Crew", "PlunderRules", "Hold", "Args", "Raw", "Deliver"};
}

bool Ship::Lookup(std::string_view name, tmpl::Value* out) const {
  using tmpl::Value;
  if (name == "Name") {
    *out = Value::StringRef(&Name);
  } else if (name == "Dir") {
    *out = Value::StringRef(&Dir);
  } else if (name == "Verbose") {
    *out = Value::Bool(Verbose);
  } else if (name == "Crew") {
    *out = Value::StringMap(&Crew);
  } else if (name == "PlunderRules") {
    *out = Value::StringMapMap(&PlunderRules);
  } else if (name == "Hold") {
    *out = Value::StringMap(&Hold);
  } else if (name == "Args") {
    *out = Value::StringMap(&Args);
  } else if (name == "Raw") {
    *out = Value::BytesRef(&Raw);
  } else if (name == "Deliver") {
    *out = Value::StringRef(&Deliver);
  } else if (name == "FilePath") {
    *out = Value::String(FilePath());
  } else if (name == "HoldFilePath") {
    *out = Value::String(HoldFilePath());
  } else if (name == "Exists") {
    *out = Value::Bool(Exists());
  } else if (name == "HoldExists") {
    *out = Value::Bool(HoldExists());
  } else if (name == "IsValid") {
    *out = Value::Bool(IsValid());
  } else {
    return false;
  }
  return true;
}

}  // namespace kelp::data
