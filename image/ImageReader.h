// Reads a card image back: its directory area and its listing program, with every problem a
// damaged image can have reported, never read past what the image holds.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuv {

struct DirectoryItem {
  std::size_t at = 0;  // offset of the entry in the directory area
  std::string name;
  bool nested = false;
  std::uint32_t offset = 0;  // bits 0-30 of the offset field
  std::uint16_t size = 0;
  // The entry's length in bytes: for "$" its size field; for any other entry but the last, the
  // one length that rounds up to its slot and has the size field's low bits. The end of the last
  // slot is not stored: its length is the shortest that fits both its size field and the block
  // count on its listing line (the size field alone without that line). Empty when the fields
  // admit no length.
  std::optional<std::uint64_t> length;
  // The last entry only: a longer length would fit its fields and the bytes the source holds,
  // so `length` is a lower bound.
  bool lengthIsMinimum = false;
  std::optional<std::uint64_t> slot;  // bytes of its slot, where its length or neighbour tell
};

struct ListingLine {
  std::uint64_t at = 0;  // image offset of the line's link
  std::uint16_t number = 0;
  std::string text;  // the bytes of the line after its number, the reverse-video byte included
};

struct ImageContents {
  // Set when the bytes are no card image at all (blank, too short, another format): a few
  // words of why. `problems` then holds the details.
  std::string notAnImage;
  std::vector<DirectoryItem> entries;
  std::optional<std::size_t> listingEntry;  // index of the entry whose slot holds the listing
  std::string header;                       // the listing's header text, 24 bytes
  std::vector<ListingLine> listing;
  std::size_t listingLength = 0;  // bytes of the listing program; 0 when it has no end
  // Bytes the source holds (a device: its whole size); empty for a volume whose length the
  // system doesn't tell.
  std::optional<std::uint64_t> imageLength;
  std::uint64_t imageEnd = 0;         // where the last slot ends, as far as the lengths tell
  std::vector<std::string> problems;  // what makes the image unusable or unlike a built one
  // Where the directory area must hold 0x00: after each skip marker and after the end marker.
  std::vector<std::pair<std::size_t, std::size_t>> directoryPadding;  // [begin, end)

  bool IsSound() const { return notAnImage.empty() && problems.empty(); }
};

// Where the image's last slot ends, which the image itself does not store.
enum class ImageEnd {
  NotStored,  // a device: bytes after the image are the volume's
  AtLength,   // a file: the image ends where the file does, unless its fields say otherwise
};

// Reads the image in `in`, which holds at most `length` bytes (no length: a volume whose length
// is not known, read as far as it goes; "truncated" is a read that ends early, with the bytes it
// got): the directory, the listing and each
// entry's length. With `end` AtLength, a last slot that runs to `length` and fits the entry's
// size field and listing line is taken as it is; else, and on a device, the last entry gets the
// shortest length its fields admit (lengthIsMinimum where a longer one fits too). Problems that
// stop the reading (a truncated area, a directory without end, a listing without end) are reported
// and end that part; what could be read is kept.
ImageContents ReadImage(std::istream& in, std::optional<std::uint64_t> length,
                        ImageEnd end = ImageEnd::NotStored);

// The lines of a listing program held in memory, from its load address on (ListingProgram's
// bytes), read as ReadImage reads them: up to the null link, or as far as whole lines go.
std::vector<ListingLine> ReadListingLines(const std::uint8_t* program, std::size_t length);

// Checks what ReadImage found against the rules the builder follows, adding to `problems`:
// skip markers and entries where the sector-skip rule puts them, offsets rising from 16384 with
// no gaps, each slot inside the image and its size field fitting it, the listing's size and its
// lines matching the entries, and 0x00 in every padding: the directory area after the skip and
// end markers, the listing's slot after the program, each slot after its entry's bytes. Bytes
// after the last slot are not the image's and are not looked at.
void VerifyImage(std::istream& in, ImageContents& contents);

}  // namespace zuv
