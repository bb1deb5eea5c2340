// Reads the members of an archive of other systems through libarchive: ZIP, tar (plain or
// gzip-compressed), LHA, and one gzip-compressed file alone. Other compressions are read where
// this build's libarchive has them built in, never through an outside program.
//
//   archive = member*             ; in the archive's own order, as libarchive gives them
//   member  = header data         ; header: its path in the archive, its kind, often its size
//
// The members are taken as files in a folder named after the archive: each regular file gives
// an entry named from its file name as a source file's is (image/EntryName.h), or, when its name
// says it is a container (collections/Containers.h) and its bytes agree, the entries of that
// container in its place; archives inside are read as deep as UnpackBudget allows. Folders give
// nothing; links, devices, encrypted and damaged members are skipped with a note naming them.
//
// The archive is read once, as a stream. Each member is unpacked then, into memory when it is
// small (UnpackBudget::kMemberInMemory, while the reading's members in memory stay within
// kMostInMemory), else into the caller's MemberStore; its entry reads it from there. A member
// whose header says more than kMostMemberBytes is skipped unread; one that unpacks past that,
// or past kMostRatio times the bytes it takes in the archive, is stopped there and skipped;
// both are said in a note naming the member, and the rest still comes out.
#pragma once

#include <memory>

#include "collections/Containers.h"
#include "collections/MemberStore.h"
#include "image/ImageSource.h"
#include "image/SourceEntry.h"
#include "image/Status.h"

namespace zuv::collections {

// What an archive may be made of.
enum class ArchiveLayers {
  Any,        // any archive format above, compressed or not
  GzipAlone,  // a file named .gz: a tar inside, or one compressed file
};

// The entries of the archive `archive`, within `budget`. Fails when libarchive takes it for no
// archive at all, or this build reads no archives.
Result<ContainerContents> ReadArchive(std::shared_ptr<ImageSource> archive, ArchiveLayers layers,
                                      MemberStore& store, UnpackBudget& budget);

}  // namespace zuv::collections
