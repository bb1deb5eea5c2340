// An image target on an open POSIX file descriptor.
#pragma once

#include <optional>
#include <string>

#include "ImageTarget.h"

namespace zuv::platform {

class PosixTarget : public ImageTarget {
 public:
  // Takes ownership of `fd`. With a `tempPath`, Commit renames it to `finalPath` and an
  // abandoned target removes it.
  explicit PosixTarget(int fd, std::string tempPath = {}, std::string finalPath = {});
  ~PosixTarget() override;

  void SetCapacity(std::uint64_t bytes) { capacity_ = bytes; }
  std::optional<std::uint64_t> Capacity() const override { return capacity_; }
  Status Write(const std::uint8_t* data, std::size_t size) override;
  RangeCopy CopyFileRange(ImageSource& source, std::uint64_t offset, std::uint64_t length) override;
  Status Commit() override;

 private:
  Status Failure();

  int fd_;
  std::string tempPath_;
  std::string finalPath_;
  std::optional<std::uint64_t> capacity_;
  bool rangeCopyWorks_ = true;
};

}  // namespace zuv::platform
