// Error values for every layer of kelp: an operation returns a Status (or a
// Result<T> carrying a value) instead of throwing. An error carries one
// message text, and that text is exactly what the command layer prints, and
// optionally a kind that callers decide on (never on the text, which may be
// reworded freely).
#ifndef KELP_INTERNAL_BASE_STATUS_H_
#define KELP_INTERNAL_BASE_STATUS_H_

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kelp {

// What sort of failure an Error is, for the callers that act on it.
enum class ErrorKind {
  kOther,             // nothing a caller tells apart
  kTimeout,           // a time limit passed
  kClosedPipe,        // the reader of a pipe has gone: nobody is left to tell
  kRefusedFile,       // a file of a kind kelp does not read (a FIFO, a device without end)
  kHttpClientStatus,  // an answer of status 400 to 499, taken as a failure
  kHttpServerStatus,  // an answer of status 500 or more, taken as a failure
};

// One failure, described by the text a user will read.
class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::kOther)
      : message_(std::move(message)), kind_(kind) {}
  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  bool Is(ErrorKind kind) const { return kind_ == kind; }

 private:
  std::string message_;
  ErrorKind kind_;
};

// The outcome of an operation that yields no value: ok, or one Error.
class [[nodiscard]] Status {
 public:
  Status() = default;                                // ok
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  const Error& error() const {
    assert(!ok());
    return *error_;
  }
  // The message of a failed status, or empty text when ok.
  const std::string& message() const {
    static const std::string kEmpty;
    return ok() ? kEmpty : error_->message();
  }

 private:
  std::optional<Error> error_;
};

// The outcome of an operation that yields a T on success.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  const Error& error() const {
    assert(!ok());
    return std::get<1>(v_);
  }
  Status status() const { return ok() ? Status() : Status(error()); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kelp

#endif  // KELP_INTERNAL_BASE_STATUS_H_
