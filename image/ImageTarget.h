// Where an image is written: a file, a device, a card's volume or, in tests, a stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/ImageSource.h"
#include "image/Status.h"

namespace zuv {

enum class BuildMode {
  Create,         // a new file, or one emptied; a regular file is replaced only on Commit
  UpdateInPlace,  // an existing file or volume, neither created nor shortened
};

class ImageTarget {
 public:
  virtual ~ImageTarget() = default;  // without Commit the write is abandoned

  // Bytes the target can hold, where it has a fixed size (a volume).
  virtual std::optional<std::uint64_t> Capacity() const { return std::nullopt; }

  // Appends `bytes`, a whole number of sectors, right after the previous write.
  virtual Status Write(std::span<const std::uint8_t> bytes) = 0;

  // Whether CopyFileRange may take a source's bytes at all; the builder then keeps its own
  // writes whole for a target that never does.
  virtual bool CanCopyFileRange() const { return false; }

  // Copies up to `length` bytes of `source`, from `offset` on, right after the previous write,
  // where the system can do so without the bytes passing through this process. A copy that
  // stops short at the source's end is padded with zeros to a whole sector. `copied` is the
  // number of source bytes taken: 0 when the target can't copy that way, and the caller then
  // writes the bytes itself. `length` and `offset` are whole sectors.
  struct RangeCopy {
    std::uint64_t copied = 0;
    Status status;
  };
  virtual RangeCopy CopyFileRange(ImageSource& source, std::uint64_t offset, std::uint64_t length) {
    (void)source, (void)offset, (void)length;
    return {};
  }

  // Every byte has been given, or the write stopped: called before the sources close, whatever
  // the write's outcome. A target that still reads a source after a call returns (a digest that
  // follows a copy the system made) is done with it once this returns.
  virtual void SourcesDone() {}

  // Makes everything written reach the target: flush, sync, close and, for a replaced file,
  // the rename over the old one. A failure here means the image is not saved.
  virtual Status Commit() = 0;
};

// The target opened, never null; or why not. The kinds the builder has more to say of:
// SourceOnTarget (Subject(): the path of the source the image would overwrite; Reason() says
// how), DoesNotFit (the image is longer than the target) and FolderNotWritable (a file that
// could be written in place, in a folder that can't be). Any other kind: the system refused,
// and Reason() says why.
using TargetOpening = Result<std::unique_ptr<ImageTarget>>;

// How a volume is written over. The volume ends up holding the same bytes in every case.
enum class VolumeRewrite {
  Full,                  // every byte of the image written
  ChangedOnly,           // read first, and only the pieces that differ from the image written
  ChangedOnlyOverImage,  // the same where the volume already holds a card image; else in full
};

// What an opener learns before it touches anything: enough to refuse a source that lives on the
// target, or an image that can't fit, before a volume is unmounted or a file replaced.
struct TargetRequest {
  std::string path;
  BuildMode mode = BuildMode::Create;
  std::uint64_t imageLength = 0;  // bytes the image will take, a whole number of sectors
  // Every distinct source, open, in slot order. They are closed before the target's Commit:
  // a target keeps no pointer to them.
  std::vector<ImageSource*> sources;
  VolumeRewrite rewrite = VolumeRewrite::Full;  // a volume: how it is written over
  // A volume written over where it differs: what it holds from its first byte on, as a copy
  // read from it past the system's caches before the first piece is written (its old image,
  // kept), compared with the image in place of a read of the volume as far as it reaches. Null,
  // or of no length, where nothing is known. Looked at only once the first piece is written:
  // the copy may still be under way when the target is opened.
  std::shared_ptr<ImageSource> holds = nullptr;
};

using TargetOpener = std::function<TargetOpening(const TargetRequest& request)>;

// Writes into a standard stream; Commit flushes it. For tests and in-memory images.
class StreamTarget : public ImageTarget {
 public:
  explicit StreamTarget(std::ostream& out) : out_(out) {}
  Status Write(std::span<const std::uint8_t> bytes) override;
  Status Commit() override;

 private:
  std::ostream& out_;
};

}  // namespace zuv
