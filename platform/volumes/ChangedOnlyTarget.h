// Rewriting a volume only where it differs from the image: a read of the card instead of a
// write where it already holds the image, and less wear on its flash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "image/ImageTarget.h"
#include "image/Status.h"

namespace zuv::platform {

class UniqueFd;
class UniqueHandle;

// The pieces the volume is compared and written in; a multiple of every logical block size.
constexpr std::size_t kComparedPiece = 1 << 20;

// What the comparing writer needs of an open volume. Reads and writes come in whole logical
// blocks at block offsets, from memory aligned to 4096 bytes, except where the volume itself
// ends inside a block (a regular file).
class RawVolume {
 public:
  virtual ~RawVolume() = default;
  virtual std::size_t BlockSize() const = 0;
  virtual std::optional<std::uint64_t> Capacity() const = 0;
  // Reads what the volume holds at `offset`, past the system's caches, into `into`: all of it,
  // fewer bytes only where the volume ends (none past its end).
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) = 0;
  // Writes all of `bytes` at `offset`; a failure's reason is the system's.
  virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Makes every write reach the device and closes the volume.
  virtual Status Close() = 0;
};

// An image target that writes over `volume` from its first byte on, as a full write does, but
// piece by piece: each piece of kComparedPiece bytes (the last one shorter) is read from the
// volume first and written only where its bytes differ. With ChangedOnlyOverImage, a volume
// whose first piece holds no card image (blank, random, a file system) is written in full
// from there on, unread. A last piece that ends inside a block is written as whole blocks that
// keep the volume's bytes after the image. Commit closes the volume; the volume then holds
// exactly what a full write would have left. `rewrite` Full is taken as ChangedOnly. Where
// `holds` (TargetRequest::holds) is given, a piece whose blocks lie within it is compared with
// it, and the volume is not read there: a card whose old image was just kept is read once.
std::unique_ptr<ImageTarget> MakeChangedOnlyTarget(std::unique_ptr<RawVolume> volume,
                                                   VolumeRewrite rewrite,
                                                   std::shared_ptr<ImageSource> holds = nullptr);

// Linux: the same over a volume open for reading and writing on `fd`.
std::unique_ptr<ImageTarget> MakeChangedOnlyTarget(UniqueFd fd, VolumeRewrite rewrite,
                                                   std::shared_ptr<ImageSource> holds = nullptr);
// Windows: the same over a volume open for reading and writing (locked and dismounted) on
// `handle`, of `capacity` bytes in sectors of `sectorSize`.
std::unique_ptr<ImageTarget> MakeChangedOnlyTarget(UniqueHandle handle, std::uint64_t capacity,
                                                   std::uint32_t sectorSize, VolumeRewrite rewrite,
                                                   std::shared_ptr<ImageSource> holds = nullptr);

// `open`, with each request's volume written over as `rewrite` says.
TargetOpener RewritingAs(VolumeRewrite rewrite, TargetOpener open);

}  // namespace zuv::platform
