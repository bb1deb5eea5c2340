#include "ImageReader.h"

#include <array>
#include <vector>

#include "EntryName.h"
#include "ImageFormat.h"
#include "ListingProgram.h"

namespace zuv {

namespace {

std::string Hex(std::uint64_t value) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value > 0);
  return "0x" + text;
}

// Reads up to `size` bytes at `offset`; fewer where the image ends.
std::vector<std::uint8_t> ReadAt(std::istream& in, std::uint64_t length, std::uint64_t offset,
                                 std::size_t size) {
  if (offset >= length) return {};
  if (length - offset < size) size = static_cast<std::size_t>(length - offset);
  std::vector<std::uint8_t> bytes(size);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

void ReadDirectory(const std::vector<std::uint8_t>& area, ImageContents& contents) {
  std::size_t at = 0;
  while (true) {
    if (at >= area.size()) {
      contents.problems.push_back("the directory has no end marker");
      return;
    }
    const std::uint8_t kind = area[at];
    if (kind == kEndOfDirectoryMarker) return;
    if (kind == kSectorSkipMarker) {
      if (at % kSectorSize <= kSectorSkipThreshold) {
        contents.problems.push_back("a sector-skip marker at " + Hex(at) +
                                    " where an entry would still fit");
      }
      at = at - at % kSectorSize + kSectorSize;
      continue;
    }
    if (at + kEntryFixedLength + kind > area.size()) {
      contents.problems.push_back("the entry at " + Hex(at) + " runs past the directory area");
      return;
    }
    DirectoryItem item;
    item.at = at;
    item.name.assign(area.begin() + static_cast<long>(at) + 1,
                     area.begin() + static_cast<long>(at) + 1 + kind);
    const std::size_t field = at + 1 + kind;
    const std::uint32_t offset = static_cast<std::uint32_t>(area[field]) << 24 |
                                 static_cast<std::uint32_t>(area[field + 1]) << 16 |
                                 static_cast<std::uint32_t>(area[field + 2]) << 8 | area[field + 3];
    item.nested = (offset & kNestedImageFlag) != 0;
    item.offset = offset & ~kNestedImageFlag;
    item.size = static_cast<std::uint16_t>(area[field + 4] << 8 | area[field + 5]);
    contents.entries.push_back(item);
    at = field + 6;
  }
}

void ReadListing(const std::vector<std::uint8_t>& slot, ImageContents& contents) {
  if (slot.size() < 2 || Le16(slot.data()) != 0x0401) {
    contents.problems.push_back("the listing program does not start with its load address");
    return;
  }
  std::size_t at = 2;
  while (true) {
    if (at + 2 > slot.size()) {
      contents.problems.push_back("the listing's lines run out of its slot");
      return;
    }
    if (Le16(slot.data() + at) == 0) {
      contents.listingLength = at + 2;
      return;
    }
    if (at + 4 > slot.size()) {
      contents.problems.push_back("the listing's lines run out of its slot");
      return;
    }
    ListingLine line;
    line.number = Le16(slot.data() + at + 2);
    std::size_t end = at + 4;
    while (end < slot.size() && slot[end] != 0) ++end;
    if (end >= slot.size()) {
      contents.problems.push_back("the listing's lines run out of its slot");
      return;
    }
    line.text.assign(slot.begin() + static_cast<long>(at) + 4,
                     slot.begin() + static_cast<long>(end));
    contents.listing.push_back(line);
    at = end + 1;
  }
}

// The length the builder measured, from the slot and the 16-bit size field: the one length
// that rounds up to the slot and has those low bits.
std::optional<std::uint64_t> MeasuredLength(std::uint64_t slot, std::uint16_t size) {
  if (slot == 0) return size == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  const std::uint64_t low = slot - (kSectorSize - 1);
  const std::uint64_t length = low + ((size - low) & 0xFFFF);
  if (length > slot) return std::nullopt;
  return length;
}

}  // namespace

ImageContents ReadImage(std::istream& in, std::uint64_t length) {
  ImageContents contents;
  contents.imageLength = length;
  const std::vector<std::uint8_t> area = ReadAt(in, length, 0, kDirectoryAreaLength);
  if (area.size() < kDirectoryAreaLength) {
    contents.problems.push_back("the image is truncated: " + std::to_string(length) +
                                " bytes, less than the directory area's 16384");
    return contents;
  }
  ReadDirectory(area, contents);
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    if (contents.entries[i].name == kListingKey) {
      contents.listingEntry = i;
      break;
    }
  }
  if (!contents.listingEntry) {
    contents.problems.push_back("there is no entry \"$\" for the listing program");
    return contents;
  }
  const std::vector<std::uint8_t> slot =
      ReadAt(in, length, contents.entries[*contents.listingEntry].offset, kListingSlotLength);
  ReadListing(slot, contents);
  if (!contents.listing.empty() && contents.listing.front().text.size() >= 1 + kHeaderTextLength &&
      contents.listing.front().text[0] == '\x12') {
    contents.header = contents.listing.front().text.substr(1, kHeaderTextLength);
  }
  return contents;
}

std::optional<std::uint64_t> SlotLength(const ImageContents& contents, std::size_t index,
                                        bool isDevice) {
  const auto& entries = contents.entries;
  if (contents.listingEntry == index) return kListingSlotLength;
  const std::uint64_t offset = entries[index].offset;
  if (index + 1 < entries.size()) {
    const std::uint64_t next = entries[index + 1].offset;
    return next >= offset ? std::optional<std::uint64_t>(next - offset) : std::nullopt;
  }
  if (!isDevice)
    return contents.imageLength >= offset
               ? std::optional<std::uint64_t>(contents.imageLength - offset)
               : std::nullopt;
  return RoundUpToSector(entries[index].size);  // a card goes on past the image: assume the least
}

void VerifyImage(ImageContents& contents, bool isDevice) {
  auto& problems = contents.problems;
  const auto& entries = contents.entries;
  for (const DirectoryItem& entry : entries) {
    if (entry.at % kSectorSize > kSectorSkipThreshold) {
      problems.push_back("the entry at " + Hex(entry.at) +
                         " starts where the next sector should have been used");
    }
  }

  std::uint64_t expected = kFirstSlotOffset;
  std::uint64_t end = kFirstSlotOffset;
  std::vector<std::optional<std::uint64_t>> lengths(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirectoryItem& entry = entries[i];
    const std::string name = "\"" + entry.name + "\"";
    if (entry.offset != expected) {
      problems.push_back("the slot of " + name + " is at " + Hex(entry.offset) + ", expected at " +
                         Hex(expected));
    }
    const std::optional<std::uint64_t> slot = SlotLength(contents, i, isDevice);
    if (!slot) {
      problems.push_back("the slot of " + name + " ends before it starts");
      expected = entry.offset;
      continue;
    }
    if (*slot % kSectorSize != 0) {
      problems.push_back("the slot of " + name + " is not a whole number of sectors");
    }
    expected = entry.offset + *slot;
    end = std::max(end, expected);
    if (contents.listingEntry == i) continue;
    lengths[i] = MeasuredLength(*slot, entry.size);
    const bool last = i + 1 == entries.size();
    if (!lengths[i] && last && !isDevice && RoundUpToSector(entry.size) > *slot) {
      problems.push_back("the image ends inside the slot of " + name);
    } else if (!lengths[i]) {
      problems.push_back("the size of " + name + " does not fit its slot of " +
                         std::to_string(*slot) + " bytes");
    }
  }
  if (!isDevice && end > contents.imageLength) {
    problems.push_back("the slots run past the image's end at " + Hex(contents.imageLength));
  }

  if (!contents.listingEntry) return;
  const DirectoryItem& listing = entries[*contents.listingEntry];
  if (listing.nested) problems.push_back("the entry \"$\" is flagged as a nested image");
  const std::string& headerLine = contents.listing.empty() ? "" : contents.listing.front().text;
  if (headerLine.size() != 1 + kHeaderTextLength || headerLine[0] != '\x12') {
    problems.push_back("the listing's header line is not 24 characters in reverse video");
  }
  if (contents.listingLength != 0 && listing.size != (contents.listingLength & 0xFFFF)) {
    problems.push_back("the size of \"$\" is " + std::to_string(listing.size) +
                       ", but its listing program is " + std::to_string(contents.listingLength) +
                       " bytes");
  }
  if (contents.listing.empty()) return;

  // The listing: a header line, one line per entry but the listing's own, and the trailer.
  const auto& lines = contents.listing;
  if (lines.front().number != 31337)
    problems.push_back("the listing's first line is not its header");
  if (lines.back().number != 63999 || lines.back().text != "\"BLOCKS FREE.") {
    problems.push_back("the listing does not end in BLOCKS FREE.");
  }
  std::size_t line = 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (contents.listingEntry == i) continue;
    const DirectoryItem& entry = entries[i];
    if (line + 1 >= lines.size()) {
      problems.push_back("the listing has no line for \"" + entry.name + "\"");
      continue;
    }
    const ListingLine& shown = lines[line++];
    const bool lastOnDevice = isDevice && i + 1 == entries.size();  // its length is a guess
    if (lengths[i] && shown.number != (BlockCount(*lengths[i]) & 0xFFFF) && !lastOnDevice) {
      problems.push_back("the listing shows " + std::to_string(shown.number) + " blocks for \"" +
                         entry.name + "\"");
    }
    // The line as the builder writes it, from the entry's length where the slot tells it.
    const std::uint64_t blocks =
        lengths[i] && !lastOnDevice ? BlockCount(*lengths[i]) : shown.number;
    const std::string listed = entry.name.substr(0, kListedNameLength);
    const std::string expected = std::string(Alignment(blocks), ' ') + '"' + listed + '"' +
                                 std::string(17 - listed.size(), ' ') +
                                 (entry.nested ? "DIR" : "PRG");
    if (shown.text != expected) {
      problems.push_back("the listing's line for \"" + entry.name + "\" does not match its entry");
    }
  }
  if (line + 1 < lines.size())
    problems.push_back("the listing has more lines than the directory has entries");
}

}  // namespace zuv
