// Memory that starts on a page or sector boundary, as reads and writes past the system's cache
// need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace zuv::platform {

// `size` bytes starting at a multiple of `alignment` (a power of two); not zeroed. Throws
// std::bad_alloc as new does. Movable, not copyable.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size, std::size_t alignment = 4096)
      : data_(static_cast<std::uint8_t*>(::operator new(size, std::align_val_t(alignment))),
              Free{alignment}),
        size_(size) {}

  std::uint8_t* Data() const noexcept { return data_.get(); }
  std::size_t Size() const noexcept { return size_; }

 private:
  struct Free {
    std::size_t alignment;
    void operator()(std::uint8_t* p) const noexcept {
      ::operator delete(p, std::align_val_t(alignment));
    }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t size_;
};

}  // namespace zuv::platform
