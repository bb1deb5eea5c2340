/*
 * Checks the 26-byte header of a PC64 file and gives either one program entry or one note, as the
 * caller's `kind` decides. The data isn't read here: the entry refers to it by offset and length.
 */
#include "collections/Pc64File.h"

#include <algorithm>
#include <string>

#include "collections/ContainerSource.h"

namespace zuv::collections {

Result<ContainerContents> ReadPc64File(std::shared_ptr<ImageSource> file, Pc64Kind kind) {
  constexpr std::size_t kHeaderBytes = 26;
  std::uint8_t header[kHeaderBytes];
  if (file->Length() < kHeaderBytes) {
    return Result<ContainerContents>::Failure(ErrorKind::Other, "it is too short for a PC64 file");
  }
  const Status read = ReadExactly(*file, 0, header, kHeaderBytes);
  if (!read.IsOk()) return read;
  // Eight bytes are compared: the seven letters and the literal's own closing 0x00.
  if (!std::equal(header, header + 8, "C64File")) {
    return Result<ContainerContents>::Failure(ErrorKind::Other, "it has no PC64 file's signature");
  }
  // The explicit length 2 is needed: without it the string would end at its leading 0x00 and hold
  // no padding bytes.
  const std::string name = CutPadding(header + 8, 16, std::string("\0\xA0", 2));
  ContainerContents contents;
  if (kind != Pc64Kind::Program) {
    const char* type = kind == Pc64Kind::Sequential ? "SEQ"
                       : kind == Pc64Kind::User     ? "USR"
                                                    : "REL";
    contents.notes.push_back(
        Note(ContainerNote::Kind::Skipped, *file, name + " is " + type + ", no program; skipped"));
    return contents;
  }
  contents.entries.push_back(ProgramEntry(std::make_shared<SharedContainer>(file), name, {},
                                          {{kHeaderBytes, file->Length() - kHeaderBytes}}));
  return contents;
}

}  // namespace zuv::collections
