// Shared by the file target's tests: a sector of image and the target opened as a build does.
#pragma once

#include "platform/files/FileTarget.h"
#include "tests/TestSupport.h"

namespace zuv::test {

inline const Bytes kSector(512, 0xAB);

// The file opener as a build calls it, for an image of no particular length.
inline TargetOpening Open(const std::string& path, BuildMode mode) {
  return platform::OpenFileTarget({path, mode, 0, {}});
}

// Writes kSector; the write's failure, or else Commit's status.
inline Status WriteAndCommit(ImageTarget& target) {
  Status written = target.Write(kSector);
  return written.IsOk() ? target.Commit() : written;
}

}  // namespace zuv::test
