// The build without libarchive: archives stay files.
#include "collections/Archive.h"

namespace zuv::collections {

Result<ContainerContents> ReadArchive(std::shared_ptr<ImageSource> archive, ArchiveLayers,
                                      MemberStore&, UnpackBudget&) {
  return Result<ContainerContents>::Error(archive->Path(), "this build reads no archives");
}

}  // namespace zuv::collections
