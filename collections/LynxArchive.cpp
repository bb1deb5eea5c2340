/*
 * Turns the directory of a Lynx archive into program entries and notes. StubEnd finds where the
 * BASIC program at the front ends, Lines reads the text after it, and ReadLynxArchive takes each
 * file's name, block count, type and length from those lines. The directory gives no offsets, so a
 * file's position is the sum of the blocks before it, and the lines must be taken in order.
 */
#include "collections/LynxArchive.h"

#include <optional>
#include <string>
#include <vector>

#include "collections/ContainerSource.h"

namespace zuv::collections {
namespace {

constexpr std::uint64_t kBlockBytes = 254;
constexpr std::size_t kMostDirectoryBytes = 1 << 20;

// The stub and directory, read as lines.
class Lines {
 public:
  Lines(const std::vector<std::uint8_t>& bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  // The bytes up to the next 0x0D, which is passed; none at the end of the bytes.
  std::optional<std::string> Line() {
    std::string line;
    while (at_ < bytes_.size()) {
      const std::uint8_t byte = bytes_[at_++];
      if (byte == 0x0D) return line;
      line += static_cast<char>(byte);
    }
    return std::nullopt;
  }
  // A line holding a number, spaces around it; none when it holds anything else.
  std::optional<std::uint32_t> Number() {
    const std::size_t before = at_;
    const std::optional<std::string> line = Line();
    std::optional<std::uint32_t> number;
    if (line && line->find_first_not_of(" 0123456789") == std::string::npos) {
      number = LeadingNumber(*line);
    }
    // Steps back so that a line which is no number can still be read as text: when a skipped file
    // has no length line, the next file's name is read from here.
    if (!number) at_ = before;
    return number;
  }

  // The number at the start of `text`, spaces before it; none if it has none or past 6 digits.
  static std::optional<std::uint32_t> LeadingNumber(const std::string& text) {
    std::size_t at = text.find_first_not_of(' ');
    std::uint32_t number = 0;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      // The number stays at or below 999999 and can't overflow; leading zeros count as digits.
      if (digits == 6) return std::nullopt;
      number = number * 10 + static_cast<std::uint32_t>(text[at] - '0');
    }
    if (digits == 0) return std::nullopt;
    return number;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_;
};

// Where the BASIC stub ends: the offset of the byte after its 0x00 0x00 end link.
std::optional<std::size_t> StubEnd(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 4) return std::nullopt;
  const std::uint32_t load = Le16(bytes.data());
  std::size_t at = 2;
  while (at + 2 <= bytes.size()) {
    const std::uint32_t link = Le16(bytes.data() + at);
    if (link == 0) return at + 2;
    // Keeps the unsigned subtraction below from wrapping round.
    if (link < load + 2) return std::nullopt;
    // Links are memory addresses, and the file starts with a load address of two bytes: load
    // 0x0801 and link 0x0810 give offset 17.
    const std::size_t next = link - load + 2;
    // A line must end past its own link and line number and inside the bytes, so `at` grows with
    // each pass and the loop ends.
    if (next <= at + 4 || next > bytes.size()) return std::nullopt;
    at = next;
  }
  return std::nullopt;
}

const char* TypeName(const std::string& type) {
  if (type == "S") return "SEQ";
  if (type == "U") return "USR";
  if (type == "R") return "REL";
  if (type == "D") return "DEL";
  return nullptr;
}

}  // namespace

Result<ContainerContents> ReadLynxArchive(std::shared_ptr<ImageSource> archive) {
  const auto notLynx = [&archive] {
    return Result<ContainerContents>::Failure(ErrorKind::Other, "it has no Lynx archive's header");
  };
  // A directory is looked for in the first 1 MiB only. An empty archive passes ReadExactly with
  // nothing to read and is then refused by StubEnd.
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::uint64_t>(archive->Length(), kMostDirectoryBytes)));
  const Status read = ReadExactly(*archive, 0, bytes.data(), bytes.size());
  if (!read.IsOk()) return read;
  const std::optional<std::size_t> stubEnd = StubEnd(bytes);
  if (!stubEnd || *stubEnd >= bytes.size() || bytes[*stubEnd] != 0x0D) return notLynx();
  Lines lines(bytes, *stubEnd + 1);
  const std::optional<std::string> header = lines.Line();
  if (!header || header->find("LYNX") == std::string::npos) return notLynx();
  // The header line starts with the number of blocks before the first file's data: 2 puts that
  // data at byte 508.
  const std::optional<std::uint32_t> directoryBlocks = Lines::LeadingNumber(*header);
  const std::optional<std::uint32_t> count = lines.Number();
  if (!directoryBlocks || *directoryBlocks == 0 || !count) return notLynx();

  ContainerContents contents;
  const auto shared = std::make_shared<SharedContainer>(archive);
  std::uint64_t offset = *directoryBlocks * kBlockBytes;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::optional<std::string> line = lines.Line();
    const std::optional<std::uint32_t> blocks = lines.Number();
    const std::optional<std::string> type = lines.Line();
    if (!line || !blocks || !type) {
      contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *archive,
                                    "its directory ends after " + std::to_string(i) + " of " +
                                        std::to_string(*count) + " files"));
      break;
    }
    // Only 0xA0 at the end of the first 16 bytes is cut; one inside the name stays.
    const std::string name = CutPadding(reinterpret_cast<const std::uint8_t*>(line->data()),
                                        std::min<std::size_t>(line->size(), 16), "\xA0");
    // Read only to be passed over, or it would be taken for the number on the line after it.
    if (*type == "R") lines.Number();  // the record length
    std::optional<std::uint32_t> last = lines.Number();
    const std::uint64_t occupied = std::uint64_t{*blocks} * kBlockBytes;
    const std::uint64_t start = offset;
    // Done before the checks below, so that the blocks of a skipped file are still stepped over.
    offset += occupied;
    if (const char* kind = TypeName(*type)) {
      contents.notes.push_back(
          Note(ContainerNote::Kind::Skipped, *archive, name + " is " + kind + ", skipped"));
      continue;
    }
    if (*type != "P") {
      contents.notes.push_back(
          Note(ContainerNote::Kind::Skipped, *archive, name + " is of an unknown type, skipped"));
      continue;
    }
    std::uint64_t length = 0;
    if (*blocks == 0) {
      length = 0;
    } else if (last) {
      // `last` is one more than the bytes used in the last block: 3 blocks with a `last` of 100
      // give 762 - 254 + 99 = 607 bytes. 0 and 1 both add none, and values past 255 count as a
      // full block.
      length = occupied - kBlockBytes + (*last >= 1 ? std::min<std::uint64_t>(*last - 1, 254) : 0);
    } else if (i + 1 == *count) {
      // Old archives: the last file runs to the archive's end.
      length = start < archive->Length() ? std::min(occupied, archive->Length() - start) : 0;
    } else {
      contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *archive,
                                    name + ": its directory entry has no length; the files after "
                                           "it are not read"));
      break;
    }
    // Tests the length and not the blocks occupied, so the archive may end right after the used
    // bytes of its last block.
    if (start + length > archive->Length()) {
      contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *archive,
                                    name + ": its data would run past the archive's end, skipped"));
      continue;
    }
    // One piece is enough, as a file's blocks lie one after the other with no links between them.
    contents.entries.push_back(ProgramEntry(shared, name, {}, {{start, length}}));
  }
  return contents;
}

}  // namespace zuv::collections
