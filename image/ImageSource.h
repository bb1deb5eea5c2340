// Where the bytes of a slot come from: a source opened once, measured from its open handle and
// read at offsets from the same handle, so that nothing can take its place between the passes.
// The platform opens files; tests open bytes in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "image/Status.h"

namespace zuv {

class ImageSource {
 public:
  virtual ~ImageSource() = default;

  // The path it was opened from, as the source list gave it.
  virtual const std::string& Path() const = 0;

  // The length measured when it was opened; the slot is laid out for exactly this many bytes.
  virtual std::uint64_t Length() const = 0;

  // Reads up to `into.size()` bytes from `offset` on into `into`. `got` is less than that only
  // at the source's end (0 past it). A failure carries the system's reason.
  struct Read {
    std::size_t got = 0;
    Status status;
  };
  virtual Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;

  // The system's handle for a copy inside the kernel (a file descriptor on Linux, a HANDLE on
  // Windows), or -1 when there is none, as for a source in memory. A source that has one may be
  // read on another thread while the system copies from it: its ReadAt shares no state between
  // calls.
  virtual std::intptr_t NativeHandle() const { return -1; }
};

// An opened source, never null; or why not: Subject() the path, Reason() what the system said.
using SourceOpening = Result<std::unique_ptr<ImageSource>>;

// Opens one source for reading. Refuses anything but a regular file (links followed), so that a
// folder or a FIFO can never stand in a slot.
using SourceOpener = std::function<SourceOpening(const std::string& path)>;

}  // namespace zuv
