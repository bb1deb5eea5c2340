// Reads a card image back: its directory area and its listing program, with every problem a
// damaged image can have reported, never read past what the image holds.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace zuv {

struct DirectoryItem {
  std::size_t at = 0;  // offset of the entry in the directory area
  std::string name;
  bool nested = false;
  std::uint32_t offset = 0;  // bits 0-30 of the offset field
  std::uint16_t size = 0;
};

struct ListingLine {
  std::uint16_t number = 0;
  std::string text;  // the bytes of the line after its number, the reverse-video byte included
};

struct ImageContents {
  std::vector<DirectoryItem> entries;
  std::optional<std::size_t> listingEntry;  // index of the entry whose slot holds the listing
  std::string header;                       // the listing's header text, 24 bytes
  std::vector<ListingLine> listing;
  std::size_t listingLength = 0;      // bytes of the listing program
  std::uint64_t imageLength = 0;      // bytes the source holds (a device: its whole size)
  std::vector<std::string> problems;  // what makes the image unusable or unlike a built one
};

// Reads the image in `in`, which holds `length` bytes. Problems that stop the reading (a
// truncated area, a directory without end) are reported and end it; the rest is still read.
ImageContents ReadImage(std::istream& in, std::uint64_t length);

// Checks what ReadImage found against the rules the builder follows, adding to `problems`:
// skip markers and entries where the sector-skip rule puts them, offsets rising from 16384 with
// no gaps, each slot inside the image (`isDevice` false: the image is exactly the file), the
// listing's size and its lines matching the entries.
void VerifyImage(ImageContents& contents, bool isDevice);

// The length of the slot at `index`, as the next entry's offset (or the image's end) gives it.
std::optional<std::uint64_t> SlotLength(const ImageContents& contents, std::size_t index,
                                        bool isDevice);

}  // namespace zuv
