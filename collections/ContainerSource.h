// What the readers of containers share: an entry's bytes as pieces of its container, read on
// demand, and the reads of a container's own fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

// A run of bytes of the container: `length` bytes from `offset` on.
struct Piece {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A container shared by its entries, read through a window of its bytes: the pieces of a disk's
// files lie a few sectors apart, and a read of each alone would cost a call of the system per
// sector. Reads as large as a window go straight to the container. Two windows of 64 KiB, each
// at a multiple of its size, the older replaced: a track that straddles two of them is read
// once. They are taken at the first read, and let go by Forget: a build of hundreds of disks
// holds the windows of the one it reads (an entry read to its end lets its container's go).
class SharedContainer {
 public:
  explicit SharedContainer(std::shared_ptr<ImageSource> container)
      : container_(std::move(container)) {}

  ImageSource& Source() { return *container_; }
  // As ImageSource::ReadAt: fewer than `size` bytes only at the container's end.
  ImageSource::Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into);
  // Lets the windows go; the next read takes them again.
  void Forget();

 private:
  std::shared_ptr<ImageSource> container_;
  struct Window {
    std::unique_ptr<std::uint8_t[]> bytes;  // kWindowBytes, as far as `length` filled

    std::uint64_t start = 0;
    std::size_t length = 0;
  };
  Window windows_[2];
  std::size_t older_ = 0;  // the window to replace next
};

// An entry's bytes: a few leading bytes held here (a tape file's load address, which its image
// keeps apart from the data), then pieces of the container in order. Shares the container with
// the other entries; reads it only when read, never outside the pieces.
class PiecesSource : public ImageSource {
 public:
  PiecesSource(std::shared_ptr<SharedContainer> container, std::string path, std::string lead,
               std::vector<Piece> pieces);

  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::shared_ptr<SharedContainer> container_;
  std::string path_;
  std::string lead_;
  std::vector<Piece> pieces_;
  std::vector<std::uint64_t> starts_;  // where each piece starts in the entry, after the lead
  std::uint64_t length_ = 0;
};

// Reads exactly `size` bytes at `offset` of the container; a short read is an error naming it.
Status ReadExactly(ImageSource& container, std::uint64_t offset, std::uint8_t* data,
                   std::size_t size);

// `bytes` up to the first `end` byte (all of them when there is none).
std::string CutAt(const std::uint8_t* bytes, std::size_t size, std::uint8_t end);

// `bytes` with every trailing byte that is one of `padding` cut.
std::string CutPadding(const std::uint8_t* bytes, std::size_t size, const std::string& padding);

// An entry of a program: its origin "container: name" and its bytes from pieces.
SourceEntry ProgramEntry(const std::shared_ptr<SharedContainer>& container, std::string name,
                         std::string lead, std::vector<Piece> pieces);

// A note naming the container: "<container>: <text>".
ContainerNote Note(ContainerNote::Kind kind, const ImageSource& container, const std::string& text);

// Little-endian fields, as the machine stores them.
inline std::uint16_t Le16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* at) {
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

}  // namespace zuv::collections
