#include <sys/stat.h>

#include "platform/files/SourceChecks.h"

namespace zuv::platform {

namespace {

bool SourceStat(const ImageSource* source, struct stat& st) {
  const auto fd = source->NativeHandle();
  return fd >= 0 && ::fstat(static_cast<int>(fd), &st) == 0;
}

}  // namespace

const ImageSource* SourceThatIs(const TargetRequest& request, dev_t device, ino_t inode) {
  for (const ImageSource* source : request.sources) {
    struct stat st {};
    if (SourceStat(source, st) && st.st_dev == device && st.st_ino == inode) return source;
  }
  return nullptr;
}

const ImageSource* SourceOn(const TargetRequest& request, const std::set<dev_t>& devices) {
  for (const ImageSource* source : request.sources) {
    struct stat st {};
    if (SourceStat(source, st) && devices.count(st.st_dev)) return source;
  }
  return nullptr;
}

}  // namespace zuv::platform
