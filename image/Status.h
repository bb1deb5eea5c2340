// The outcome of an operation that can fail: `Status` alone, or `Result<T>`, which carries a
// value on success. These are the one way the core, the platform and the front ends return an
// error.
//
// A failure carries a kind, for the caller to decide on; the system's code, where the system
// gave one; the reason, the system's own words (or the layer's) for what happened; the subject,
// what it happened to where that is not the caller's own (a source's path); and the message, the
// text the user sees. Lower layers give a kind and a reason (Failure); the jobs and
// the front ends word the message (Worded, or Error where they make the failure themselves).
// Callers tell failures apart by Kind(), never by the text.
#pragma once

#include <cassert>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace zuv {

// What went wrong, as far as a caller may act on it. The platform maps the system's codes to
// these (errno, GetLastError); a code it has no kind for gives Other, with the system's words as
// the reason.
enum class ErrorKind {
  Other,              // nothing a caller tells apart: the reason says what happened
  NotFound,           // no such file, folder or device
  Exists,             // something has the name, and it is not to be replaced
  Denied,             // the system refused the access
  FolderNotWritable,  // a file that could be written in place, in a folder that can't be
  IsFolder,           // a folder where a file is wanted
  NotRegularFile,     // a device, a FIFO or the like where a regular file is wanted
  IsDrive,            // a path that names a drive where a file is wanted
  Busy,               // in use elsewhere: mounted, open, locked
  NoMedium,           // the drive holds no card
  NoSpace,            // the disk or the volume is full
  Io,                 // reading or writing failed on the way
  NotCardImage,       // the bytes are not a card image
  TooLarge,           // more than the format, or the system, can hold
  DoesNotFit,         // the image is longer than the target
  SourceOnTarget,     // a source lives where the image would be written
  SystemDisk,         // a volume of the disk the system runs from, never written
  Mismatch,           // read back, the bytes are not those written
  Unavailable,        // a service or a library that isn't there, or went away
  Unsupported,        // the system can't do this here
};

class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  // A failure worded for the user: `message` is the text shown; `reason` what the system said,
  // if anything.
  static Status Error(std::string message, std::string reason = {}) {
    return Failure(ErrorKind::Other, std::move(reason)).Worded(std::move(message));
  }
  // A failure as a lower layer gives it: what kind, why, and the system's code (errno, or
  // GetLastError) where there is one.
  static Status Failure(ErrorKind kind, std::string reason, std::int64_t systemCode = 0) {
    Status s;
    s.failed_ = true;
    s.kind_ = kind;
    s.systemCode_ = systemCode;
    s.reason_ = std::move(reason);
    return s;
  }

  // The same failure with the user's text: the kind, code and reason stay. Ok stays Ok.
  Status Worded(std::string message) const& {
    Status s = *this;
    if (failed_) s.message_ = std::move(message);
    return s;
  }
  Status Worded(std::string message) && {
    if (failed_) message_ = std::move(message);
    return std::move(*this);
  }
  // The same failure in other words for why: the kind and the code stay.
  Status Rephrased(std::string reason) && {
    if (failed_) reason_ = std::move(reason);
    return std::move(*this);
  }
  // The same failure, saying what it happened to.
  Status About(std::string subject) && {
    if (failed_) subject_ = std::move(subject);
    return std::move(*this);
  }

  bool IsOk() const { return !failed_; }
  // Other for Ok.
  ErrorKind Kind() const { return kind_; }
  // The system's code, 0 where the failure has none.
  std::int64_t SystemCode() const { return systemCode_; }
  const std::string& Message() const { return message_; }
  const std::string& Reason() const { return reason_; }
  // Empty where the failure is about what the caller asked for.
  const std::string& Subject() const { return subject_; }

 private:
  bool failed_ = false;
  ErrorKind kind_ = ErrorKind::Other;
  std::int64_t systemCode_ = 0;
  std::string message_;
  std::string reason_;
  std::string subject_;
};

// A value, or the Status that says why there is none. Made from a T (success) or from a failed
// Status; Value() may only be asked of a Result that IsOk().
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  // A value that becomes a T, as a target of a kind of its own becomes the pointer to a target.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U&&, T> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Status>>>
  Result(U&& value) : value_(T(std::forward<U>(value))) {}  // NOLINT: a value is a success
  Result(Status error) : status_(std::move(error)) {        // NOLINT: a failed Status is a failure
    assert(!status_.IsOk());
  }
  static Result Error(std::string message, std::string reason = {}) {
    return Result(Status::Error(std::move(message), std::move(reason)));
  }
  static Result Failure(ErrorKind kind, std::string reason, std::int64_t systemCode = 0) {
    return Result(Status::Failure(kind, std::move(reason), systemCode));
  }

  bool IsOk() const { return value_.has_value(); }
  explicit operator bool() const { return IsOk(); }

  T& Value() & {
    assert(IsOk());
    return *value_;
  }
  const T& Value() const& {
    assert(IsOk());
    return *value_;
  }
  T&& Value() && {
    assert(IsOk());
    return std::move(*value_);
  }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }

  // Ok() on success; else the failure, to pass on.
  const Status& GetStatus() const { return status_; }
  ErrorKind Kind() const { return status_.Kind(); }
  std::int64_t SystemCode() const { return status_.SystemCode(); }
  const std::string& Message() const { return status_.Message(); }
  const std::string& Reason() const { return status_.Reason(); }
  const std::string& Subject() const { return status_.Subject(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace zuv
