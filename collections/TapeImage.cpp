/*
 * Turns a tape image's directory into program entries and notes, in two passes. The first walks
 * the directory, notes what it skips and collects the offset of each used entry. The second, which
 * needs those offsets sorted, sizes each program by the next larger offset and not by its stored
 * end address. No file data is read here: the entries refer to ranges of the tape through one
 * SharedContainer.
 */
#include "collections/TapeImage.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "collections/ContainerSource.h"

namespace zuv::collections {
namespace {

constexpr std::size_t kHeaderBytes = 64;
constexpr std::size_t kDirEntryBytes = 32;
constexpr std::uint32_t kMemoryEnd = 0x10000;

struct TapeFile {
  std::string name;
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  std::uint32_t offset = 0;
};

// Four digits are the minimum, not the limit: kMemoryEnd gives "$10000", which with its closing
// 0x00 takes 7 of the 8 bytes.
std::string Address(std::uint32_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", static_cast<unsigned>(address));
  return text;
}

// Null means that the caller goes on to treat the entry as a program, so unknown types count as
// programs too.
const char* NoProgram(std::uint8_t type) {
  switch (type) {
    case 0x80:
      return "DEL";
    case 0x81:
      return "SEQ";
    case 0x83:
      return "USR";
    case 0x84:
      return "REL";
    default:
      return nullptr;
  }
}

}  // namespace

Result<ContainerContents> ReadTapeImage(std::shared_ptr<ImageSource> tape) {
  std::uint8_t header[kHeaderBytes];
  if (tape->Length() < kHeaderBytes) {
    return Result<ContainerContents>::Failure(ErrorKind::Other, "it is too short for a tape image");
  }
  const Status read = ReadExactly(*tape, 0, header, kHeaderBytes);
  if (!read.IsOk()) return read;
  if (header[0] != 'C' || header[1] != '6' || header[2] != '4') {
    return Result<ContainerContents>::Failure(ErrorKind::Other, "it has no tape image's signature");
  }
  const std::uint64_t length = tape->Length();
  const std::size_t fits = static_cast<std::size_t>((length - kHeaderBytes) / kDirEntryBytes);
  // The header's count is capped at the whole entries that fit: a 1000-byte image has room for
  // (1000 - 64) / 32 = 29, whatever the header says.
  const std::size_t count = std::min<std::size_t>(Le16(header + 34), fits);

  std::vector<std::uint8_t> directory(count * kDirEntryBytes);
  const Status readDirectory = ReadExactly(*tape, kHeaderBytes, directory.data(), directory.size());
  if (!readDirectory.IsOk()) return readDirectory;

  ContainerContents contents;
  std::vector<TapeFile> files;
  std::vector<std::uint64_t> offsets;  // of every used entry, where the data of another ends
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = directory.data() + i * kDirEntryBytes;
    if (entry[0] == 0) continue;
    TapeFile file;
    file.name = CutPadding(entry + 16, 16, std::string("\x20\xA0"));
    file.start = Le16(entry + 2);
    file.end = Le16(entry + 4);
    file.offset = Le32(entry + 8);
    // Collected before the checks below, since a skipped file's data still ends that of the file
    // before it.
    offsets.push_back(file.offset);
    if (entry[0] != 1) {
      contents.notes.push_back(Note(ContainerNote::Kind::Skipped, *tape,
                                    file.name + " is a memory snapshot, no program; skipped"));
    } else if (const char* type = NoProgram(entry[1])) {
      contents.notes.push_back(
          Note(ContainerNote::Kind::Skipped, *tape, file.name + " is " + type + ", skipped"));
    } else if (file.offset < kHeaderBytes + directory.size() || file.offset > length) {
      contents.notes.push_back(
          Note(ContainerNote::Kind::Damaged, *tape,
               file.name + ": its data would start at " + std::to_string(file.offset) +
                   ", outside the tape image's " + std::to_string(length) + " bytes; skipped"));
    } else {
      files.push_back(file);
    }
  }
  std::sort(offsets.begin(), offsets.end());

  const auto shared = std::make_shared<SharedContainer>(tape);
  for (const TapeFile& file : files) {
    // The first offset strictly greater is wanted: entries that share an offset then get the same
    // data instead of none.
    const auto next = std::upper_bound(offsets.begin(), offsets.end(), file.offset);
    const std::uint64_t there = std::min<std::uint64_t>(
        (next == offsets.end() ? length : *next) - file.offset, kMemoryEnd - file.start);
    // An end of 0 is 0x10000 cut to 16 bits: the file fills memory to its last byte.
    const std::uint32_t end = file.end == 0 ? kMemoryEnd : file.end;
    // The first test keeps the unsigned subtraction from wrapping. With start 0x0801, 1000 bytes
    // of data and a stored end of 0xC3C6, the note gives 0x0BE9; the entry's length is `there`
    // either way.
    if (end <= file.start || end - file.start != there) {
      contents.notes.push_back(Note(ContainerNote::Kind::Mended, *tape,
                                    file.name + ": its end address " + Address(end) +
                                        " disagrees with the " + std::to_string(there) +
                                        " bytes of its data; taken as " +
                                        Address(static_cast<std::uint32_t>(file.start + there))));
    }
    // The directory holds the load address apart from the data, so it is put in front again, low
    // byte first: 0x0801 gives 01 08.
    const std::string lead{static_cast<char>(file.start & 0xFF),
                           static_cast<char>(file.start >> 8)};
    contents.entries.push_back(ProgramEntry(shared, file.name, lead, {{file.offset, there}}));
  }
  return contents;
}

}  // namespace zuv::collections
