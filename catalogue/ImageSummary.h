// What the catalogue records of a card image: read from the image itself, wherever it stands (a
// file saved, a card just written, a card about to be overwritten), so that the same image gives
// the same record in every case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/ImageSource.h"
#include "image/Status.h"

namespace zuv::catalogue {

// A card is known by the digest of its first 32 KiB: the directory area and the listing's slot.
constexpr std::size_t kCardKeyLength = 32768;

struct EntryRecord {
  std::string name;  // Latin-1 bytes, as the directory holds them
  std::string type;  // "PRG", or "DIR" for a nested image
  std::uint64_t length = 0;
  std::string digest;        // of its `length` bytes (Digest.h)
  std::uint64_t offset = 0;  // where its slot starts in the image (not recorded)
};

struct ImageSummary {
  std::string header;                // the listing's header text, Latin-1
  std::vector<EntryRecord> entries;  // in directory order, the listing's own entry left out
  std::uint64_t length = 0;          // from the first byte to the end of the last slot
  std::string digest;                // of those `length` bytes
  std::string cardKey;               // the digest of the first kCardKeyLength bytes
};

// The first 32 KiB as the catalogue knows a card by them (fewer where the card is shorter).
std::string CardKey(const std::uint8_t* start, std::size_t size);

// Why `image` holds no card image that can be recorded, or nothing when it holds one.
enum class SummaryProblem {
  None,
  NotAnImage,  // the bytes are no card image (blank, another format)
  Unreadable,  // a read failed
  CopyFailed,  // `copy` failed
};

// Receives the image's bytes in order, from its first byte to the end of its last slot.
using ImageCopy = std::function<Status(const std::uint8_t* data, std::size_t size)>;

// Reads the directory and listing of the image that `source` holds from its first byte (a
// volume: the bytes after the image are not its), then its bytes once in order to the end of
// the last slot, each entry's length as the directory and listing tell it (the shortest they
// admit for the last one), giving each to `copy` where there is one. Fails where the bytes are
// no card image ("not a card image: WHY"), a read fails, or `copy` does.
struct SummaryResult {
  SummaryProblem problem = SummaryProblem::None;
  Status status;
  ImageSummary summary;
};
SummaryResult SummariseImage(ImageSource& source, const ImageCopy& copy = {});

// Summarises an image whose bytes come in order from its first one, as a build writes them: what
// SummariseImage reads, for an image that is never read back.
class ImageDigest {
 public:
  // `length`: the bytes that will come at most (a volume's, or the image's own).
  explicit ImageDigest(std::uint64_t length);
  ~ImageDigest();
  ImageDigest(const ImageDigest&) = delete;
  ImageDigest& operator=(const ImageDigest&) = delete;

  // The next `size` bytes; those past the end of the image's last slot are not looked at.
  void Add(const std::uint8_t* data, std::size_t size);
  // Some of the bytes could not be had: Finish fails as Unreadable, with `why`.
  void Spoil(Status why);
  // NotAnImage, or Unreadable ("it ends before its image does") where too few bytes came.
  SummaryResult Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// As SummariseImage, from the first 32 KiB alone: everything but the digests of the image and
// its entries (left empty), so that its length is known before a byte of it is read.
SummaryResult MeasureImage(ImageSource& source);

}  // namespace zuv::catalogue
