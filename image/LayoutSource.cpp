#include "image/LayoutSource.h"

#include <algorithm>

#include "image/ImageFormat.h"

namespace zuv {

LayoutSource::LayoutSource(std::string path, ImageLayout layout)
    : path_(std::move(path)), layout_(std::move(layout)) {}

ImageSource::Read LayoutSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::uint8_t* data = into.data();
  const std::size_t size = into.size();
  if (offset >= layout_.length) return {0, Status::Ok()};
  const auto wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, layout_.length - offset));
  std::fill_n(data, wanted, 0);
  const std::uint64_t end = offset + wanted;
  const auto copy = [&](const std::uint8_t* bytes, std::uint64_t at, std::uint64_t length) {
    const std::uint64_t from = std::max(at, offset);
    const std::uint64_t to = std::min(at + length, end);
    if (from < to) {
      std::copy_n(bytes + (from - at), static_cast<std::size_t>(to - from),
                  data + static_cast<std::size_t>(from - offset));
    }
  };
  copy(layout_.directory.Bytes().data(), 0, kDirectoryAreaLength);
  for (const ImageLayout::Entry& entry : layout_.entries) {
    if (entry.offset >= end) break;
    if (entry.offset + entry.length <= offset) continue;
    if (entry.bytes == nullptr) {
      copy(layout_.listing.Bytes().data(), entry.offset,
           std::min<std::uint64_t>(entry.length, layout_.listing.Bytes().size()));
      continue;
    }
    const std::uint64_t from = std::max(entry.offset, offset);
    const std::uint64_t to = std::min(entry.offset + entry.length, end);
    const Read read = entry.bytes->ReadAt(
        from - entry.offset,
        into.subspan(static_cast<std::size_t>(from - offset), static_cast<std::size_t>(to - from)));
    if (!read.status.IsOk())
      return {static_cast<std::size_t>(from - offset) + read.got, read.status};
  }
  return {wanted, Status::Ok()};
}

}  // namespace zuv
