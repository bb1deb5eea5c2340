// The directory area of a card image (the grammar is in ImageFormat.h), laid out in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/ImageFormat.h"
#include "image/Status.h"

namespace zuv {

class DirectoryArea {
 public:
  DirectoryArea() { Clear(); }

  // Back to an all-zero area with the cursor at its start.
  void Clear();

  // Applies the sector-skip rule, then writes one entry. `size` is cut to its low 16 bits.
  // Returns the area offset of the entry's size field; fails, leaving the area unchanged, when
  // the skip marker or the entry would not fit. `name` must be at most 127 bytes and `offset`
  // below 2^31.
  Result<std::size_t> AddEntry(const std::string& name, std::uint32_t offset, bool nested,
                               std::uint64_t size);

  // The area as an image holds it, byte for byte, the cursor at its end: for an image written
  // as it stands.
  void Assign(const std::array<std::uint8_t, kDirectoryAreaLength>& bytes) {
    bytes_ = bytes;
    cursor_ = bytes_.size();
  }

  // Writes the end-of-directory marker; fails when it would fall past the area.
  Status End();

  // Stores a 16-bit size at the field AddEntry reported.
  void PatchSize(std::size_t sizeField, std::uint64_t size);

  std::size_t Cursor() const { return cursor_; }
  const std::array<std::uint8_t, kDirectoryAreaLength>& Bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, kDirectoryAreaLength> bytes_;
  std::size_t cursor_ = 0;
};

}  // namespace zuv
