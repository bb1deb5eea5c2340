#include <sys/stat.h>

#include <optional>

#include "platform/files/SourceChecks.h"

namespace zuv::platform {

namespace {

// What the system says of the file open in `source`; nothing for a source with no descriptor
// (one in memory), or one fstat can't tell of, which then matches no file.
std::optional<struct stat> SourceStat(const ImageSource* source) {
  const auto fd = source->NativeHandle();
  struct stat st {};
  if (fd < 0 || ::fstat(static_cast<int>(fd), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

const ImageSource* SourceThatIs(const TargetRequest& request, dev_t device, ino_t inode) {
  for (const ImageSource* source : request.sources) {
    const std::optional<struct stat> st = SourceStat(source);
    if (st && st->st_dev == device && st->st_ino == inode) return source;
  }
  return nullptr;
}

const ImageSource* SourceOn(const TargetRequest& request, const std::set<dev_t>& devices) {
  for (const ImageSource* source : request.sources) {
    const std::optional<struct stat> st = SourceStat(source);
    if (st && devices.count(st->st_dev)) return source;
  }
  return nullptr;
}

}  // namespace zuv::platform
