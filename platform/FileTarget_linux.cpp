/*
 * Opens the file or device an image is written to and wraps its descriptor in a PosixTarget.
 * Create mode follows links itself, then either starts a temporary file beside the final name or
 * opens a device directly; update mode opens the path as it stands. A failed open comes back as a
 * null target with the reason.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "FileTarget.h"
#include "PosixTarget.h"

namespace zuv::platform {

namespace fs = std::filesystem;

namespace {

// Follows a chain of links, dangling or not, to the name that would really be written.
fs::path ResolveLinks(fs::path path) {
  // The limit ends a loop of links, which would otherwise never resolve.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    fs::path next = fs::read_symlink(path, error);
    if (error) return path;
    // A relative link counts from its own folder: /a/link to b.img gives /a/b.img.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

TargetOpening OpenReplacement(const fs::path& finalPath) {
  struct stat existing {};
  const bool exists = ::stat(finalPath.c_str(), &existing) == 0;
  fs::path folder = finalPath.parent_path();
  if (folder.empty()) folder = ".";

  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temp = folder / ("." + finalPath.filename().string() + "." +
                                    std::to_string(random() % 1000000) + ".tmp");
    // O_EXCL refuses a name already in use, so no existing file is overwritten; only that error
    // tries another number.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {nullptr, std::strerror(errno)};
    // The mask drops the file type and keeps the permissions: 0100640 gives 0640.
    if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
    return {std::make_unique<PosixTarget>(fd, temp.string(), finalPath.string()), {}};
  }
  return {nullptr, "no free temporary file name"};
}

}  // namespace

TargetOpening OpenFileTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  const BuildMode mode = request.mode;
  if (mode == BuildMode::Create) {
    const fs::path finalPath = ResolveLinks(path);
    struct stat st {};
    if (::stat(finalPath.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
      return OpenReplacement(finalPath);
    }
    const int fd = ::open(finalPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    return {std::make_unique<PosixTarget>(fd), {}};
  }

  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return {nullptr, std::strerror(errno)};
  auto target = std::make_unique<PosixTarget>(fd);
  struct stat st {};
  std::uint64_t bytes = 0;
  // The st_size of a block device doesn't tell its length, so the kernel is asked; for anything
  // else no capacity is set.
  if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
    target->SetCapacity(bytes);
  }
  return {std::move(target), {}};
}

}  // namespace zuv::platform
