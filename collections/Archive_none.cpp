// The build without libarchive: archives stay files.
#include "collections/Archive.h"

namespace zuv::collections {

Result<ContainerContents> ReadArchive(std::shared_ptr<ImageSource> archive, ArchiveLayers,
                                      MemberStore&, UnpackBudget&) {
  return Result<ContainerContents>::Failure(ErrorKind::Unsupported, "this build reads no archives");
}

}  // namespace zuv::collections
