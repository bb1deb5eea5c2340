// An image target on an open POSIX file descriptor.
#pragma once

#include <optional>
#include <string>

#include "ImageTarget.h"

namespace zuv::platform {

class PosixTarget : public ImageTarget {
 public:
  // Takes ownership of `fd`. A regular file is offered copies inside the kernel.
  explicit PosixTarget(int fd);
  ~PosixTarget() override;

  void SetCapacity(std::uint64_t bytes) { capacity_ = bytes; }
  std::optional<std::uint64_t> Capacity() const override { return capacity_; }
  Status Write(const std::uint8_t* data, std::size_t size) override;
  bool CanCopyFileRange() const override { return rangeCopyWorks_; }
  RangeCopy CopyFileRange(ImageSource& source, std::uint64_t offset, std::uint64_t length) override;
  // Syncs (where the file can be synced) and closes.
  Status Commit() override;

 protected:
  int Fd() const { return fd_; }
  // fsync; character devices and pipes, which can't be synced, pass.
  Status Sync();
  Status Close();
  static Status Failure();

 private:
  int fd_;
  std::optional<std::uint64_t> capacity_;
  bool rangeCopyWorks_ = false;
};

}  // namespace zuv::platform
