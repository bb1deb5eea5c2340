// What every image target on a native file holds, whatever the system: the file it writes in
// place or the new file it makes, and the capacity it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "image/ImageTarget.h"
#include "platform/files/AtomicFile.h"

namespace zuv::platform {

// `Owner` owns the file written in place: UniqueFd or UniqueHandle. Movable, not copyable.
template <class Owner>
class NativeFileTarget : public ImageTarget {
 public:
  void SetCapacity(std::uint64_t bytes) { capacity_ = bytes; }
  std::optional<std::uint64_t> Capacity() const override { return capacity_; }

 protected:
  // Writes to `inPlace` (a device, a volume, a file written in place), which it owns.
  explicit NativeFileTarget(Owner inPlace) : inPlace_(std::move(inPlace)) {}
  // Writes a new file, which Commit gives its name.
  explicit NativeFileTarget(AtomicFile file) : file_(std::move(file)) {}
  ~NativeFileTarget() override = default;
  NativeFileTarget(NativeFileTarget&& other) noexcept = default;
  NativeFileTarget& operator=(NativeFileTarget&& other) noexcept = default;
  NativeFileTarget(const NativeFileTarget&) = delete;
  NativeFileTarget& operator=(const NativeFileTarget&) = delete;

  Owner inPlace_;                   // written in place, or
  std::optional<AtomicFile> file_;  // a new file

 private:
  std::optional<std::uint64_t> capacity_;
};

}  // namespace zuv::platform
