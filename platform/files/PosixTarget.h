// An image target on an open POSIX file descriptor.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/files/AtomicFile.h"
#include "platform/files/NativeFileTarget.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform {

class PosixTarget : public NativeFileTarget<UniqueFd> {
 public:
  // Writes to `fd` (a device, a FIFO, a file written in place). A regular file is offered
  // copies inside the kernel.
  explicit PosixTarget(UniqueFd fd);
  // Writes a new file, which Commit gives its name.
  explicit PosixTarget(AtomicFile file);

  Status Write(std::span<const std::uint8_t> bytes) override;
  bool CanCopyFileRange() const override { return rangeCopyWorks_; }
  RangeCopy CopyFileRange(ImageSource& source, std::uint64_t offset, std::uint64_t length) override;
  // Syncs (where the file can be synced) and closes; a new file then gets its name.
  Status Commit() override;

 protected:
  // One copy_file_range call into this file; tests put refusals and short copies in its place.
  virtual ssize_t CopyRange(int from, loff_t* offset, std::size_t length);

 private:
  int Fd() const;
  // fsync; character devices and pipes, which can't be synced, pass.
  Status Sync();

  bool rangeCopyWorks_ = false;
};

}  // namespace zuv::platform
