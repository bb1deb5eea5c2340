#include "image/ImageReader.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "image/EntryName.h"
#include "image/ImageFormat.h"
#include "image/ListingProgram.h"

namespace zuv {

namespace {

constexpr std::uint16_t kLoadAddress = 0x0401;
constexpr std::uint16_t kHeaderLineNumber = 31337;
constexpr std::uint16_t kTrailerLineNumber = 63999;
constexpr std::size_t kPaddingRunsReported = 4;  // per padding area; the rest are counted

std::string Hex(std::uint64_t value) {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value > 0);
  return "0x" + text;
}

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// How far the source may be read: its length, or without one as far as the stream goes.
std::uint64_t ReadableLength(const ImageContents& contents) {
  return contents.imageLength.value_or(std::numeric_limits<std::uint64_t>::max());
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

// Whether the source holds a byte at `offset`: inside its length, or, for a volume whose length
// the system doesn't tell, where a read still gets one. The same answer either way.
bool HoldsByteAt(std::istream& in, const ImageContents& contents, std::uint64_t offset) {
  if (contents.imageLength) return offset < *contents.imageLength;
  return ReadAt(in, ReadableLength(contents), offset, 1).size() == 1;
}

std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Reads the items up to the end marker. False when the directory cannot be read to its end.
bool ReadDirectory(const std::vector<std::uint8_t>& area, ImageContents& contents) {
  std::size_t at = 0;
  while (true) {
    if (at >= area.size()) {
      contents.problems.push_back(contents.entries.empty()
                                      ? "the directory has no end marker"
                                      : "the directory has no end marker after its entry at " +
                                            Hex(contents.entries.back().at));
      return false;
    }
    const std::uint8_t kind = area[at];
    if (kind == kEndOfDirectoryMarker) {
      contents.directoryPadding.emplace_back(at + 1, area.size());
      return true;
    }
    if (kind == kSectorSkipMarker) {
      if (at % kSectorSize <= kSectorSkipThreshold) {
        contents.problems.push_back("a sector-skip marker at " + Hex(at) +
                                    " where an entry would still fit");
      }
      const std::size_t next = at - at % kSectorSize + kSectorSize;
      contents.directoryPadding.emplace_back(at + 1, next);
      at = next;
      continue;
    }
    if (kind > kMaxEntryNameLength) {
      contents.problems.push_back("the entry at " + Hex(at) + " has a name of " +
                                  std::to_string(kind) + " bytes, longer than any entry's " +
                                  std::to_string(kMaxEntryNameLength));
      return false;
    }
    if (at + kEntryFixedLength + kind > area.size()) {
      contents.problems.push_back("the entry at " + Hex(at) + " runs past the directory area");
      return false;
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

void ReadListing(const std::vector<std::uint8_t>& slot, std::uint64_t base,
                 ImageContents& contents) {
  if (slot.size() < 2 || Le16(slot.data()) != kLoadAddress) {
    contents.problems.push_back("the listing program at " + Hex(base) +
                                " does not start with its load address 01 04");
    return;
  }
  std::size_t at = 2;
  while (true) {
    if (at + 2 <= slot.size() && Le16(slot.data() + at) == 0) {
      contents.listingLength = at + 2;
      return;
    }
    std::size_t end = at + 4;
    while (end < slot.size() && slot[end] != 0) ++end;
    if (end >= slot.size()) {
      contents.problems.push_back("the listing's line at " + Hex(base + at) +
                                  " runs to the end of its slot without ending");
      return;
    }
    ListingLine line;
    line.at = base + at;
    line.number = Le16(slot.data() + at + 2);
    line.text.assign(slot.begin() + static_cast<long>(at) + 4,
                     slot.begin() + static_cast<long>(end));
    contents.listing.push_back(line);
    at = end + 1;
  }
}

// The length the builder measured, from the slot and the 16-bit size field: the one length
// that rounds up to the slot and has those low bits.
std::optional<std::uint64_t> LengthInSlot(std::uint64_t slot, std::uint16_t size) {
  if (slot == 0) return size == 0 ? std::optional<std::uint64_t>(0) : std::nullopt;
  const std::uint64_t low = slot - (kSectorSize - 1);
  const std::uint64_t length = low + ((size - low) & 0xFFFF);
  if (length > slot) return std::nullopt;
  return length;
}

// The fewest blocks an entry line's alignment admits: its leading spaces tell whether the count
// has one, two, three, or four digits and more.
std::uint64_t LeastBlocksAligned(const std::string& text) {
  const std::size_t spaces = text.find_first_not_of(' ');
  return spaces == 0 ? 1000 : spaces == 1 ? 100 : spaces == 2 ? 10 : 0;
}

// What the listing's line says of an entry's block count: its low 16 bits, and the least the
// line's alignment admits.
struct ShownBlocks {
  std::uint16_t low = 0;
  std::uint64_t least = 0;
};

// The shortest length above `after` (or from 0 when there is none) with the size field's low
// bits and, where the listing shows it, a block count that line admits.
std::optional<std::uint64_t> NextLength(std::uint16_t size, std::optional<ShownBlocks> blocks,
                                        std::optional<std::uint64_t> after) {
  const std::uint64_t from = after ? *after + 1 : 0;
  if (!blocks) {
    const std::uint64_t length = from + ((size - from) & 0xFFFF);
    return length < kOffsetLimit ? std::optional<std::uint64_t>(length) : std::nullopt;
  }
  // Lengths of b blocks lie in (254 (b - 1), 254 b]; each such range holds at most one length
  // with the right low 16 bits.
  for (std::uint64_t b = blocks->low; (b - 1) * 254 < kOffsetLimit || b == 0; b += 0x10000) {
    if (b < blocks->least) continue;
    const std::uint64_t low = std::max(from, b == 0 ? 0 : (b - 1) * 254 + 1);
    const std::uint64_t high = b * 254;
    if (low > high) continue;
    const std::uint64_t length = low + ((size - low) & 0xFFFF);
    if (length <= high) return length;
  }
  return std::nullopt;
}

// The listing's line for each entry, where the listing has one line per entry but "$".
std::vector<const ListingLine*> LinesOfEntries(const ImageContents& contents) {
  std::vector<const ListingLine*> lines(contents.entries.size(), nullptr);
  const auto& listing = contents.listing;
  if (!contents.listingEntry || listing.size() != contents.entries.size() + 1 ||
      listing.back().number != kTrailerLineNumber) {
    return lines;
  }
  std::size_t line = 1;
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    if (i != *contents.listingEntry) lines[i] = &listing[line++];
  }
  return lines;
}

// The last entry, whose slot's end is not stored. Where the source's end is the image's (a
// file), a slot that runs to it and fits the entry's fields is taken as it is; otherwise the
// shortest length its size field and listing line admit, a lower bound only where the source
// holds the slot of the next longer one.
void MeasureLastEntry(std::istream& in, const ImageContents& contents, DirectoryItem& entry,
                      const ListingLine* line, ImageEnd end) {
  const std::uint64_t imageLength = ReadableLength(contents);
  std::optional<ShownBlocks> blocks;
  if (line) blocks = ShownBlocks{line->number, LeastBlocksAligned(line->text)};
  if (end == ImageEnd::AtLength && imageLength > entry.offset) {
    const std::uint64_t slot = imageLength - entry.offset;
    const std::optional<std::uint64_t> length = LengthInSlot(slot, entry.size);
    if (slot % kSectorSize == 0 && length &&
        (!blocks || (BlockCount(*length) & 0xFFFF) == blocks->low)) {
      entry.length = length;
      entry.slot = slot;
      return;
    }
  }
  entry.length = NextLength(entry.size, blocks, std::nullopt);
  if (!entry.length) return;
  entry.slot = RoundUpToSector(*entry.length);
  const std::optional<std::uint64_t> longer = NextLength(entry.size, blocks, entry.length);
  entry.lengthIsMinimum =
      longer && HoldsByteAt(in, contents, entry.offset + RoundUpToSector(*longer) - 1);
}

void MeasureEntries(std::istream& in, ImageContents& contents, ImageEnd end) {
  auto& entries = contents.entries;
  const std::vector<const ListingLine*> lines = LinesOfEntries(contents);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    DirectoryItem& entry = entries[i];
    if (contents.listingEntry == i) {
      entry.length = entry.size;
      entry.slot = kListingSlotLength;
    } else if (i + 1 < entries.size()) {
      const std::uint64_t next = entries[i + 1].offset;
      if (next >= entry.offset) {
        entry.slot = next - entry.offset;
        entry.length = LengthInSlot(*entry.slot, entry.size);
      }
    } else {
      MeasureLastEntry(in, contents, entry, lines[i], end);
    }
    if (entry.slot) {
      contents.imageEnd = std::max<std::uint64_t>(contents.imageEnd, entry.offset + *entry.slot);
    }
  }
}

// Why bytes that were read as a directory are no card image at all; nothing when they could be
// one.
std::optional<std::string> WhyNotAnImage(std::optional<std::uint8_t> blankWith, bool directoryRead,
                                         const ImageContents& contents) {
  if (blankWith) {
    static const char* digits = "0123456789ABCDEF";
    return std::string("the directory area is blank (every byte 0x") + digits[*blankWith >> 4] +
           digits[*blankWith & 15] + ")";
  }
  if (!directoryRead) return "no directory could be read";
  if (contents.entries.empty()) return "the directory has no entries";
  if (contents.entries.front().offset != kFirstSlotOffset) {
    return "the first entry's slot is not at 0x4000";
  }
  if (!contents.listingEntry) return "there is no entry \"$\" for the listing program";
  return std::nullopt;
}

// Reports each run of non-zero bytes in [begin, end) of the image once.
void CheckZeros(std::istream& in, const ImageContents& contents, std::uint64_t begin,
                std::uint64_t end, const std::string& where, std::vector<std::string>& problems) {
  if (begin >= end) return;
  const std::vector<std::uint8_t> bytes =
      ReadAt(in, ReadableLength(contents), begin, static_cast<std::size_t>(end - begin));
  std::size_t runs = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == 0 || (i > 0 && bytes[i - 1] != 0)) continue;
    if (++runs <= kPaddingRunsReported) {
      problems.push_back("non-zero bytes at " + Hex(begin + i) + " in the padding " + where);
    }
  }
  if (runs > kPaddingRunsReported) {
    problems.push_back(std::to_string(runs - kPaddingRunsReported) +
                       " more runs of non-zero bytes in the padding " + where);
  }
}

}  // namespace

ImageContents ReadImage(std::istream& in, std::optional<std::uint64_t> length, ImageEnd end) {
  ImageContents contents;
  contents.imageLength = length;
  const std::vector<std::uint8_t> area =
      ReadAt(in, ReadableLength(contents), 0, kDirectoryAreaLength);
  if (area.size() < kDirectoryAreaLength) {
    contents.notAnImage = "it is shorter than a directory area";
    contents.problems.push_back("the image is truncated: " + std::to_string(area.size()) +
                                " bytes, less than the directory area's 16384");
    return contents;
  }
  const bool blank =
      std::all_of(area.begin(), area.end(), [&](std::uint8_t b) { return b == area[0]; });
  const bool directoryRead = !blank && ReadDirectory(area, contents);
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    if (contents.entries[i].name == kListingKey) {
      contents.listingEntry = i;
      break;
    }
  }
  if (const std::optional<std::string> why = WhyNotAnImage(
          blank ? std::optional<std::uint8_t>(area[0]) : std::nullopt, directoryRead, contents)) {
    contents.notAnImage = *why;
    return contents;
  }

  const std::uint64_t listingOffset = contents.entries[*contents.listingEntry].offset;
  ReadListing(ReadAt(in, ReadableLength(contents), listingOffset, kListingSlotLength),
              listingOffset, contents);
  if (!contents.listing.empty() && contents.listing.front().text.size() >= 1 + kHeaderTextLength &&
      contents.listing.front().text[0] == '\x12') {
    contents.header = contents.listing.front().text.substr(1, kHeaderTextLength);
  }
  MeasureEntries(in, contents, end);
  return contents;
}

std::vector<ListingLine> ReadListingLines(const std::uint8_t* program, std::size_t length) {
  ImageContents contents;
  ReadListing(std::vector<std::uint8_t>(program, program + length), 0, contents);
  return std::move(contents.listing);
}

namespace {

// Each entry where the sector-skip rule puts it.
void CheckSectorSkips(ImageContents& contents) {
  for (const DirectoryItem& entry : contents.entries) {
    if (entry.at % kSectorSize > kSectorSkipThreshold) {
      contents.problems.push_back("the entry at " + Hex(entry.at) +
                                  " starts where the next sector should have been used");
    }
  }
}

// Offsets rising from 16384 without gaps, each slot whole sectors inside the image, each size
// field fitting its slot.
void CheckSlots(ImageContents& contents) {
  auto& problems = contents.problems;
  const auto& entries = contents.entries;
  std::uint64_t expected = kFirstSlotOffset;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirectoryItem& entry = entries[i];
    const std::string name = Quoted(entry.name);
    const std::size_t offsetField = entry.at + 1 + entry.name.size();
    const std::size_t sizeField = offsetField + 4;
    if (entry.offset != expected) {
      problems.push_back("the offset field of " + name + " at " + Hex(offsetField) + " holds " +
                         Hex(entry.offset) + ", expected " + Hex(expected));
    }
    if (!entry.slot) {
      problems.push_back(i + 1 < entries.size()
                             ? "the slot of " + name + " at " + Hex(entry.offset) +
                                   " ends before it starts"
                             : "the size field of " + name + " at " + Hex(sizeField) +
                                   " does not fit the block count on its listing line");
      expected = entry.offset;
      continue;
    }
    if (*entry.slot % kSectorSize != 0) {
      problems.push_back("the slot of " + name + " at " + Hex(entry.offset) +
                         " is not a whole number of sectors");
    }
    expected = entry.offset + *entry.slot;
    if (contents.imageLength && expected > *contents.imageLength) {
      problems.push_back("the image ends at " + Hex(*contents.imageLength) +
                         ", inside the slot of " + name + " at " + Hex(entry.offset));
    } else if (!entry.length) {
      problems.push_back("the size field of " + name + " at " + Hex(sizeField) + " holds " +
                         std::to_string(entry.size) + ", which does not fit its slot of " +
                         std::to_string(*entry.slot) + " bytes");
    }
  }
}

// 0x00 after the directory's markers and after each entry's bytes in its slot.
void CheckPaddings(std::istream& in, ImageContents& contents) {
  for (const auto& [begin, end] : contents.directoryPadding) {
    const std::string after = begin > 0 && begin - 1 < kDirectoryAreaLength
                                  ? "after the marker at " + Hex(begin - 1)
                                  : "of the directory area";
    CheckZeros(in, contents, begin, end, after, contents.problems);
  }
  const auto& entries = contents.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirectoryItem& entry = entries[i];
    // Past a length that is only the least the fields allow, the bytes may be the entry's.
    if (contents.listingEntry == i || !entry.length || !entry.slot || entry.lengthIsMinimum) {
      continue;
    }
    const std::uint64_t end = std::min(entry.offset + *entry.slot, ReadableLength(contents));
    CheckZeros(in, contents, entry.offset + *entry.length, end,
               "after the bytes of " + Quoted(entry.name), contents.problems);
  }
}

// The entry "$": not nested, its size field the program's length, zeros after the program.
void CheckListingSlot(std::istream& in, ImageContents& contents) {
  auto& problems = contents.problems;
  const DirectoryItem& listing = contents.entries[*contents.listingEntry];
  if (listing.nested) {
    problems.push_back("the entry \"$\" at " + Hex(listing.at) + " is flagged as a nested image");
  }
  if (contents.listingLength == 0) return;  // the listing's reading reported why
  const std::size_t listingSizeField = listing.at + 1 + listing.name.size() + 4;
  if (listing.size != (contents.listingLength & 0xFFFF)) {
    problems.push_back("the size field of \"$\" at " + Hex(listingSizeField) + " holds " +
                       std::to_string(listing.size) + ", but its listing program is " +
                       std::to_string(contents.listingLength) + " bytes");
  }
  // Where the size field and the program disagree, the bytes between are reported as such.
  CheckZeros(in, contents,
             listing.offset + std::max<std::uint64_t>(contents.listingLength, listing.size),
             std::min<std::uint64_t>(listing.offset + kListingSlotLength, ReadableLength(contents)),
             "of the listing's slot after its program", problems);
}

// The header line first, the trailer last; whether each is there.
bool CheckListingEnds(ImageContents& contents) {
  auto& problems = contents.problems;
  const DirectoryItem& listing = contents.entries[*contents.listingEntry];
  const auto& lines = contents.listing;
  const std::string& headerLine = lines.empty() ? "" : lines.front().text;
  if (lines.empty() || lines.front().number != kHeaderLineNumber) {
    problems.push_back("the listing's first line at " + Hex(listing.offset + 2) +
                       " is not its header");
  } else if (headerLine.size() != 1 + kHeaderTextLength || headerLine[0] != '\x12') {
    problems.push_back("the listing's header line at " + Hex(lines.front().at) +
                       " is not 24 characters in reverse video");
  }
  const bool hasTrailer = lines.size() >= 2 && lines.back().number == kTrailerLineNumber &&
                          lines.back().text == "\"BLOCKS FREE.";
  if (!hasTrailer) {
    problems.push_back("the listing's last line at " +
                       Hex(lines.empty() ? listing.offset + 2 : lines.back().at) +
                       " is not BLOCKS FREE.");
  }
  return hasTrailer;
}

// One line per entry but the listing's own, each as the builder writes it for that entry.
void CheckEntryLines(ImageContents& contents, bool hasTrailer) {
  auto& problems = contents.problems;
  const auto& lines = contents.listing;
  const auto& entries = contents.entries;
  const std::size_t entryLines = lines.size() - (hasTrailer ? 1 : 0);
  std::size_t line = 1;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (contents.listingEntry == i) continue;
    const DirectoryItem& entry = entries[i];
    if (line >= entryLines) {
      problems.push_back("the listing has no line for " + Quoted(entry.name));
      continue;
    }
    const ListingLine& shown = lines[line++];
    // The last entry's length came from this very line: its count is its own check.
    if (entry.length && shown.number != (BlockCount(*entry.length) & 0xFFFF)) {
      problems.push_back("the listing's line at " + Hex(shown.at) + " shows " +
                         std::to_string(shown.number) + " blocks for " + Quoted(entry.name) +
                         ", which is " + std::to_string(BlockCount(*entry.length)) +
                         " blocks long");
    }
    const std::uint64_t blocks = entry.length ? BlockCount(*entry.length) : shown.number;
    if (shown.text != EntryLineText(entry.name, blocks, entry.nested)) {
      problems.push_back("the listing's line at " + Hex(shown.at) + " for " + Quoted(entry.name) +
                         " does not match its entry");
    }
  }
  if (line < entryLines) {
    problems.push_back("the listing has more lines than the directory has entries, from " +
                       Hex(lines[line].at));
  }
}

}  // namespace

void VerifyImage(std::istream& in, ImageContents& contents) {
  if (!contents.notAnImage.empty()) return;
  CheckSectorSkips(contents);
  CheckSlots(contents);
  CheckPaddings(in, contents);
  if (!contents.listingEntry) return;
  CheckListingSlot(in, contents);
  CheckEntryLines(contents, CheckListingEnds(contents));
}

}  // namespace zuv
