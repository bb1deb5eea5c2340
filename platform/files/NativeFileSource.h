// What every image source on a native file holds, whatever the system: the open file, the path
// it was opened by and its length then.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "image/ImageSource.h"

namespace zuv::platform {

// `Owner` owns the open file: UniqueFd or UniqueHandle. Movable, not copyable.
template <class Owner>
class NativeFileSource : public ImageSource {
 public:
  NativeFileSource(Owner file, std::string path, std::uint64_t length)
      : file_(std::move(file)), path_(std::move(path)), length_(length) {}
  ~NativeFileSource() override = default;
  NativeFileSource(NativeFileSource&& other) noexcept = default;
  NativeFileSource& operator=(NativeFileSource&& other) noexcept = default;
  NativeFileSource(const NativeFileSource&) = delete;
  NativeFileSource& operator=(const NativeFileSource&) = delete;

  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }

 protected:
  Owner file_;

 private:
  std::string path_;
  std::uint64_t length_;
};

}  // namespace zuv::platform
