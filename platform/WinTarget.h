// An image target on an open Windows file handle.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ImageTarget.h"

namespace zuv::platform {

// The system's text for the thread's last error.
std::string LastErrorText();

class WinTarget : public ImageTarget {
 public:
  // Takes ownership of `handle`. With a `tempPath`, Commit moves it over `finalPath` and an
  // abandoned target deletes it.
  explicit WinTarget(HANDLE handle, std::string tempPath = {}, std::string finalPath = {});
  ~WinTarget() override;

  void SetCapacity(std::uint64_t bytes) { capacity_ = bytes; }
  std::optional<std::uint64_t> Capacity() const override { return capacity_; }
  Status Write(const std::uint8_t* data, std::size_t size) override;
  Status Commit() override;

 private:
  HANDLE handle_;
  std::string tempPath_;
  std::string finalPath_;
  std::optional<std::uint64_t> capacity_;
};

}  // namespace zuv::platform
