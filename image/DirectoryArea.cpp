/*
 * Builds the directory at a moving cursor: Clear, one AddEntry per slot, then End. AddEntry
 * returns where the size field lies, so PatchSize can rewrite it later, as the layout does for the
 * listing, whose length is known only once its lines are in.
 */
#include "image/DirectoryArea.h"

namespace zuv {

void DirectoryArea::Clear() {
  bytes_.fill(0);
  cursor_ = 0;
}

namespace {
constexpr const char* kAreaFull = "the directory area is full";
}

Result<std::size_t> DirectoryArea::AddEntry(const std::string& name, std::uint32_t offset,
                                            bool nested, std::uint64_t size) {
  std::size_t at = cursor_;
  const bool skip = at % kSectorSize > kSectorSkipThreshold;
  // From 490 the entry moves to 512, from 480 it stays. cursor_ waits for the fit check below, so
  // a refusal changes nothing.
  if (skip) at = at - at % kSectorSize + kSectorSize;
  if (cursor_ >= bytes_.size() || at + kEntryFixedLength + name.size() > bytes_.size()) {
    return Result<std::size_t>::Error(kAreaFull);
  }

  if (skip) bytes_[cursor_] = kSectorSkipMarker;
  const std::uint32_t field = offset | (nested ? kNestedImageFlag : 0u);
  bytes_[at++] = static_cast<std::uint8_t>(name.size());
  for (char c : name) bytes_[at++] = static_cast<std::uint8_t>(c);
  for (int shift = 24; shift >= 0; shift -= 8) {
    bytes_[at++] = static_cast<std::uint8_t>(field >> shift);
  }
  const std::size_t sizeField = at;
  PatchSize(sizeField, size);
  cursor_ = at + 2;
  return sizeField;
}

Status DirectoryArea::End() {
  if (cursor_ >= bytes_.size()) return Status::Error(kAreaFull);
  bytes_[cursor_++] = kEndOfDirectoryMarker;
  return Status::Ok();
}

void DirectoryArea::PatchSize(std::size_t sizeField, std::uint64_t size) {
  // High byte first: 16384 is stored as 0x40, 0x00.
  bytes_[sizeField] = static_cast<std::uint8_t>(size >> 8);
  bytes_[sizeField + 1] = static_cast<std::uint8_t>(size);
}

}  // namespace zuv
