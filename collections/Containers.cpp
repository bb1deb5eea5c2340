/*
 * Chooses a reader for a file by the extension of its name and hands the file to it. ContainerOf
 * looks only at the name and gives a ContainerType; ReadContainer switches on that type's format,
 * and the reader it calls judges the bytes. Only the archive reader is given the member store and
 * the budget.
 */
#include "collections/Containers.h"

#include <utility>

#include "collections/Archive.h"
#include "collections/CardImage.h"
#include "collections/DiskImage.h"
#include "collections/LynxArchive.h"
#include "collections/TapeImage.h"
#include "image/EntryName.h"

namespace zuv::collections {

std::optional<ContainerType> ContainerOf(const std::string& fileName) {
  // The last dot counts: "games.d64.zip" is an archive, and "games.tar.gz" has the extension GZ.
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string extension = FoldCase(fileName.substr(dot + 1), CaseFold::Ascii);
  const auto is = [&extension](const char* name) { return extension == name; };
  if (is("D64") || is("D71") || is("D81")) {
    return ContainerType{ContainerFormat::DiskImage, Pc64Kind::Program, false, "a disk image"};
  }
  if (is("T64")) {
    return ContainerType{ContainerFormat::TapeImage, Pc64Kind::Program, false, "a tape image"};
  }
  if (is("LNX")) {
    return ContainerType{ContainerFormat::LynxArchive, Pc64Kind::Program, false, "a Lynx archive"};
  }
  if (is("ZUV") || is("IMG")) {
    return ContainerType{ContainerFormat::CardImage, Pc64Kind::Program, false, "a card image",
                         "entries"};
  }
  if (is("ZIP") || is("TAR") || is("TGZ") || is("LHA") || is("LZH")) {
    return ContainerType{ContainerFormat::Archive, Pc64Kind::Program, false, "an archive"};
  }
  if (is("GZ"))
    return ContainerType{ContainerFormat::Archive, Pc64Kind::Program, true, "an archive"};
  // A letter and two digits, as in P00 or S07; the length is tested first so that the indexing
  // stays inside the text. D64, D71 and D81 have this shape too but were taken above. A letter
  // other than the four below falls through to no container.
  if (extension.size() == 3 && extension[1] >= '0' && extension[1] <= '9' && extension[2] >= '0' &&
      extension[2] <= '9') {
    for (const auto& [letter, kind] :
         {std::pair{'P', Pc64Kind::Program}, std::pair{'S', Pc64Kind::Sequential},
          std::pair{'U', Pc64Kind::User}, std::pair{'R', Pc64Kind::Relative}}) {
      if (extension[0] == letter) {
        return ContainerType{ContainerFormat::Pc64File, kind, false, "a PC64 file"};
      }
    }
  }
  return std::nullopt;
}

Result<ContainerContents> ReadContainer(std::shared_ptr<ImageSource> source,
                                        const ContainerType& type, MemberStore& store) {
  // A budget that starts full, for an outermost reading. A reading inside another has to pass on
  // the budget it was given, or its members would not count towards the same limits.
  UnpackBudget budget;
  return ReadContainer(std::move(source), type, store, budget);
}

Result<ContainerContents> ReadContainer(std::shared_ptr<ImageSource> source,
                                        const ContainerType& type, MemberStore& store,
                                        UnpackBudget& budget) {
  switch (type.format) {
    case ContainerFormat::DiskImage:
      return ReadDiskImage(std::move(source));
    case ContainerFormat::TapeImage:
      return ReadTapeImage(std::move(source));
    case ContainerFormat::Pc64File:
      return ReadPc64File(std::move(source), type.pc64);
    case ContainerFormat::LynxArchive:
      return ReadLynxArchive(std::move(source));
    case ContainerFormat::CardImage:
      return ReadCardImage(std::move(source));
    case ContainerFormat::Archive:
      return ReadArchive(std::move(source),
                         type.gzipOnly ? ArchiveLayers::GzipAlone : ArchiveLayers::Any, store,
                         budget);
  }
  // Reached only by a format value outside the enumerators, as each of those returns above.
  return Result<ContainerContents>::Failure(ErrorKind::Other, "it is of no kind this build reads");
}

}  // namespace zuv::collections
