/*
 * Serves any byte range of a laid-out image by walking its pieces in offset order: the directory
 * area first, then the entries. Directory and listing come from memory, other entries from their
 * own sources. One mark, `cleared`, moves forward through the caller's buffer, so gaps become
 * zeros.
 */
#include "image/LayoutSource.h"

#include <algorithm>

#include "image/ImageFormat.h"

namespace zuv {

LayoutSource::LayoutSource(std::string path, ImageLayout layout)
    : path_(std::move(path)), layout_(std::move(layout)) {}

ImageSource::Read LayoutSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::uint8_t* data = into.data();
  // Returning here also keeps `layout_.length - offset` below from wrapping around.
  if (offset >= layout_.length) return {0, Status::Ok()};
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), layout_.length - offset));
  const std::uint64_t end = offset + wanted;
  // The pieces come in the image's order: what lies between them (the zeros after each slot's
  // bytes, and after an entry that reads short) is cleared as it is passed, each byte once.
  std::size_t cleared = 0;  // of `into`: filled or zeroed up to here
  const auto clearTo = [&](std::size_t to) {
    if (to > cleared) std::fill(data + cleared, data + to, std::uint8_t{0});
    cleared = std::max(cleared, to);
  };
  const auto copy = [&](const std::uint8_t* bytes, std::uint64_t at, std::uint64_t length) {
    const std::uint64_t from = std::max(at, offset);
    const std::uint64_t to = std::min(at + length, end);
    if (from < to) {
      clearTo(static_cast<std::size_t>(from - offset));
      std::copy_n(bytes + (from - at), static_cast<std::size_t>(to - from),
                  data + static_cast<std::size_t>(from - offset));
      cleared = static_cast<std::size_t>(to - offset);
    }
  };
  copy(layout_.directory.Bytes().data(), 0, kDirectoryAreaLength);
  for (const ImageLayout::Entry& entry : layout_.entries) {
    // Stopping here relies on entries sorted by rising offset.
    if (entry.offset >= end) break;
    if (entry.offset + entry.length <= offset) continue;
    // An entry without a source is the listing, whose bytes the layout itself holds.
    if (entry.bytes == nullptr) {
      copy(layout_.listing.Bytes().data(), entry.offset,
           std::min<std::uint64_t>(entry.length, layout_.listing.Bytes().size()));
      continue;
    }
    // For an entry at 16384, a read of 32 bytes from 16400 asks its source for offset 16, into the
    // buffer's start.
    const std::uint64_t from = std::max(entry.offset, offset);
    const std::uint64_t to = std::min(entry.offset + entry.length, end);
    clearTo(static_cast<std::size_t>(from - offset));
    const Read read = entry.bytes->ReadAt(
        from - entry.offset,
        into.subspan(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from)));
    // Counts only what arrived, so after a short read the next clearTo zeroes the rest.
    cleared = static_cast<std::size_t>(from - offset) + read.got;
    if (!read.status.IsOk()) return {cleared, read.status};
  }
  clearTo(wanted);
  return {wanted, Status::Ok()};
}

}  // namespace zuv
