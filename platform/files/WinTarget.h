// An image target on an open Windows file handle.
#pragma once

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files/AtomicFile.h"
#include "platform/files/NativeFileTarget.h"
#include "platform/files/UniqueHandle.h"

namespace zuv::platform {

class WinTarget : public NativeFileTarget<UniqueHandle> {
 public:
  // Writes to `handle` (a device, a volume, a file written in place), which it owns.
  explicit WinTarget(UniqueHandle handle);
  // Writes a new file, which Commit gives its name.
  explicit WinTarget(AtomicFile file);

  // A volume takes only whole sectors of its own size (512 or 4096 bytes). Writes are passed on
  // in whole sectors; a last partial one is completed on Commit with the bytes the volume holds
  // after the image, so that they stay as they were.
  void SetSectorSize(std::uint32_t bytes) { sectorSize_ = bytes; }
  Status Write(std::span<const std::uint8_t> bytes) override;
  Status Commit() override;

 private:
  HANDLE Handle() const;
  Status WriteAll(const std::uint8_t* data, std::size_t size);
  Status WriteTail();

  std::uint32_t sectorSize_ = 0;
  std::uint64_t written_ = 0;       // bytes passed on to the handle
  std::vector<std::uint8_t> tail_;  // the start of a sector not yet passed on
};

}  // namespace zuv::platform
