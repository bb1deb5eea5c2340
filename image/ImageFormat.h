// Layout of a card image, as the card-reading device expects it.
//
//   image          = directory-area data-area
//   directory-area = 16384 bytes: { skip | entry } end, then 0x00 up to its end
//   skip           = 0xFE                ; written where an entry would start past in-sector
//                                        ; position 480; the next item starts at the next sector
//   entry          = name-length:u8 name:name-length*u8 offset:u32be size:u16be
//                    ; offset bits 0-30: where the entry's slot starts; bit 31: nested image
//                    ; size: low 16 bits of the entry's length in bytes
//   end            = 0xFF                ; where the next entry would start, no skip check
//   data-area      = slot*               ; one per entry, in directory order, no gaps
//   slot           = bytes of the entry, then 0x00 up to a multiple of 512
//
// Entries are ordered by their source paths compared as unsigned bytes, the shorter key first
// when one is a prefix of the other. The entry "$" holds the listing program (ListingProgram.h)
// in a slot of exactly 16384 bytes; its size field is the listing's length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuv {

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kDirectoryAreaLength = 16384;
constexpr std::uint64_t kFirstSlotOffset = 16384;
constexpr std::size_t kListingSlotLength = 16384;
constexpr std::size_t kSectorSkipThreshold = 480;  // an entry may start at 480, not after
constexpr std::uint8_t kSectorSkipMarker = 0xFE;
constexpr std::uint8_t kEndOfDirectoryMarker = 0xFF;
constexpr std::uint32_t kNestedImageFlag = 0x80000000u;
constexpr std::size_t kEntryFixedLength = 7;  // name length, offset and size fields
// Offsets and lengths must stay below this: bit 31 of the offset field is the flag.
constexpr std::uint64_t kOffsetLimit = std::uint64_t{1} << 31;
constexpr const char* kListingKey = "$";

// Rounds a byte count up to whole sectors.
constexpr std::uint64_t RoundUpToSector(std::uint64_t length) {
  return (length + kSectorSize - 1) / kSectorSize * kSectorSize;
}

}  // namespace zuv
