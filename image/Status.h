// The outcome of an operation that can fail, with the message to show when it did: `Status`
// alone, or `Result<T>`, which carries a value on success. These are the one way the core, the
// platform and the front ends return an error.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace zuv {

class Status {
 public:
  static Status Ok() { return Status(); }
  // message: the text shown to the user; reason: what the system said, if anything.
  static Status Error(std::string message, std::string reason = {}) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    s.reason_ = std::move(reason);
    return s;
  }

  bool IsOk() const { return !failed_; }
  const std::string& Message() const { return message_; }
  const std::string& Reason() const { return reason_; }

 private:
  bool failed_ = false;
  std::string message_;
  std::string reason_;
};

// A value, or the Status that says why there is none. Made from a T (success) or from a failed
// Status; Value() may only be asked of a Result that IsOk().
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}       // NOLINT: a value is a success
  Result(Status error) : status_(std::move(error)) {  // NOLINT: a failed Status is a failure
    assert(!status_.IsOk());
  }
  static Result Error(std::string message, std::string reason = {}) {
    return Result(Status::Error(std::move(message), std::move(reason)));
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
  const std::string& Message() const { return status_.Message(); }
  const std::string& Reason() const { return status_.Reason(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace zuv
