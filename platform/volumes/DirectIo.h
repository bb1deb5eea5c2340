// Linux: reading and writing a volume past the system's cache, which wants page-aligned memory
// and whole logical blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zuv::platform {

constexpr std::size_t kDirectAlignment = 4096;

// The logical block size of the block device open on `fd` (BLKSSZGET); 4096 for anything else
// (a file: its file system's block for the usual ones), or for a size outside 512 to 64 KiB.
std::size_t LogicalBlockSize(int fd);

// Turns direct reads and writes on `fd` on or off (O_DIRECT); false when the system refuses.
bool SetDirect(int fd, bool on);

// `size` bytes of page-aligned memory, owned: movable, not copyable.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size);
  std::uint8_t* Data() const { return data_.get(); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const;
  };
  std::unique_ptr<std::uint8_t, Free> data_;
};

}  // namespace zuv::platform
