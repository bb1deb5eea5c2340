// Which reader takes a file that holds programs, by its name, and the limits that keep hostile
// containers bounded. The readers confirm the kind from the bytes: a file named like a container
// that isn't one is refused by its reader, and its caller keeps it as a plain file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "collections/MemberStore.h"
#include "collections/Pc64File.h"
#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

enum class ContainerFormat {
  DiskImage,    // .d64 .d71 .d81
  TapeImage,    // .t64
  Pc64File,     // .p00 .s00 .u00 .r00, any two digits
  LynxArchive,  // .lnx
  CardImage,    // .zuv .img
  Archive,      // .zip .tar .tgz .gz .lha .lzh, through libarchive
};

struct ContainerType {
  ContainerFormat format = ContainerFormat::DiskImage;
  Pc64Kind pc64 = Pc64Kind::Program;  // a PC64 file: the kind its extension's letter tells
  bool gzipOnly = false;              // an archive named .gz alone: one compressed file, or a tar
  const char* what = "";              // for messages: "a disk image", "an archive", ...
  const char* holds = "programs";     // what it gives: "programs", or "entries" for a card image
};

// The container a file's name (the text after its folder) says it is, by its extension in any
// letter case; none for any other file.
std::optional<ContainerType> ContainerOf(const std::string& fileName);

// The bounds of one reading of a container, archives inside it included. An archive member is
// refused before it is read whole past kMostMemberBytes or kMostRatio times its packed size;
// past kMostMembers members the rest of an archive is skipped; archives inside archives are read
// kMostNesting deep; and all the members of one reading together stop at what one image can
// hold. Members of at most kMemberInMemory bytes stay in memory while those of the reading take
// at most kMostInMemory; the others go to the caller's store.
struct UnpackBudget {
  static constexpr std::uint64_t kMostMemberBytes = std::uint64_t{2} << 30;
  static constexpr std::uint64_t kMostRatio = 1000;
  static constexpr std::size_t kMostMembers = 10000;
  static constexpr int kMostNesting = 4;
  static constexpr std::size_t kMemberInMemory = 64 << 10;
  static constexpr std::size_t kMostInMemory = 16 << 20;

  std::uint64_t bytesLeft = std::uint64_t{2} << 30;  // for every member unpacked
  std::size_t inMemory = 0;
  int nesting = 0;  // archives open around the one being read
};

// The entries of `source`, a container of `type`, which they share; archives' members unpacked
// through `store`. Fails as its reader does when the bytes are not of that kind.
Result<ContainerContents> ReadContainer(std::shared_ptr<ImageSource> source,
                                        const ContainerType& type, MemberStore& store);
Result<ContainerContents> ReadContainer(std::shared_ptr<ImageSource> source,
                                        const ContainerType& type, MemberStore& store,
                                        UnpackBudget& budget);

}  // namespace zuv::collections
