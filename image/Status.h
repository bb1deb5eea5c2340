// The outcome of an operation that can fail, with the message to show when it did.
#pragma once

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

}  // namespace zuv
