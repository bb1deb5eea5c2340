// The listing program "$": a BASIC program for the 8-bit machine whose LIST reads like a disk
// directory. All its numbers are little-endian.
//
//   program = load-address:01 04 header-line entry-line* trailer
//   header-line = 01 01  69 7A  12  header-text:24 bytes  00        ; line 31337, reverse on
//   entry-line  = 01 01  blocks:u16le  k*' '  '"' name '"'  (17-n)*' '  type:3 bytes  00
//               ; blocks = (length + 253) / 254, cut to 16 bits; k = 3, 2, 1, 0 for block
//               ; counts below 10, 100, 1000 and above; type "DIR" for a nested image, else
//               ; "PRG"; name holds at most the first 16 bytes of the entry name
//   trailer     = 01 01  FF F9  '"' "BLOCKS FREE." 00  00 00      ; line 63999, null link
//
// Every link is 0x0101: the machine relinks the program when it loads it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/Status.h"

namespace zuv {

constexpr std::size_t kListingBufferLength = 16384;
constexpr std::size_t kHeaderTextLength = 24;
constexpr std::size_t kListedNameLength = 16;  // longer names are shown cut to this
// From the opening quote to the type: the quoted name, then at least one space.
constexpr std::size_t kNameColumnLength = kListedNameLength + 3;
// The header text the window starts with.
constexpr const char* kDesignedHeaderText = "\"SIMPLE ZUV V1.0 \" AD 2A";

// 254-byte blocks, rounded up: what the listing shows as an entry's size.
constexpr std::uint64_t BlockCount(std::uint64_t length) {
  return (length + 253) / 254;
}
// Spaces before the opening quote, so that counts of up to four digits line up.
constexpr std::size_t Alignment(std::uint64_t blocks) {
  return blocks < 10 ? 3 : blocks < 100 ? 2 : blocks < 1000 ? 1 : 0;
}

// Bytes of an entry line: link, number, the text (whose name column has the same width
// whatever the name) and the 0x00 that ends it.
constexpr std::size_t EntryLineLength(std::uint64_t blocks) {
  return 2 + 2 + Alignment(blocks) + kNameColumnLength + 3 + 1;
}
constexpr std::size_t kTrailerLength = 2 + 2 + 1 + 12 + 1 + 2;  // its line and the null link
// The program with no entry lines: load address, header line, trailer.
constexpr std::size_t kEmptyListingLength =
    2 + (2 + 2 + 1 + kHeaderTextLength + 1) + kTrailerLength;

// The text of an entry's line after its line number, without the 0x00 that ends it:
// Alignment(blocks) spaces, the quoted name (its first 16 bytes), spaces up to the type, and
// "DIR" or "PRG". The listing program writes it and the image reader checks against it.
std::string EntryLineText(const std::string& name, std::uint64_t blocks, bool nested);

class ListingProgram {
 public:
  ListingProgram() { Clear(); }

  // Zeroes the buffer and writes the header line: `header` padded with spaces or cut to 24
  // bytes, copied unchanged otherwise.
  void Clear(const std::string& header = kDesignedHeaderText);

  // Appends one entry line. Fails, with nothing written, when the line would not leave room
  // for the trailer inside the buffer.
  Status AddEntryLine(const std::string& name, std::uint64_t length, bool nested);

  // Appends the trailer; Length() then covers the whole program. Always fits after the lines
  // AddEntryLine accepted.
  void End();

  std::size_t Length() const { return cursor_; }
  const std::array<std::uint8_t, kListingBufferLength>& Bytes() const { return bytes_; }

 private:
  void Put(const std::string& text);
  void Put(std::initializer_list<std::uint8_t> bytes);

  std::array<std::uint8_t, kListingBufferLength> bytes_;
  std::size_t cursor_ = 0;
};

}  // namespace zuv
