#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/FolderListing.h"
#include "platform/files/SystemError.h"

namespace zuv::platform {
namespace {

FolderIdentity IdentityOf(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

Result<std::vector<FolderItem>> ListFolder(const std::string& path) {
  // O_NONBLOCK: a FIFO given as the folder must not block the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    return Result<std::vector<FolderItem>>(ErrnoFailure(error));
  }
  DIR* folder = ::fdopendir(fd);
  if (folder == nullptr) {
    const int error = errno;
    ::close(fd);
    return Result<std::vector<FolderItem>>(ErrnoFailure(error));
  }
  std::vector<FolderItem> items;
  errno = 0;
  while (const struct dirent* found = ::readdir(folder)) {
    const std::string name = found->d_name;
    if (name == "." || name == "..") continue;
    FolderItem item;
    item.name = name;
    struct stat st {};
    if (found->d_type == DT_REG) {
      // The folder says it is a file (not a link to one): no call of the system to ask again,
      // a thousand times in a folder of a thousand programs.
      item.kind = FolderItemKind::File;
    } else if (::fstatat(fd, found->d_name, &st, 0) != 0) {
      item.kind = FolderItemKind::Unreadable;
      item.reason = ErrnoText(errno);
    } else if (S_ISREG(st.st_mode)) {
      item.kind = FolderItemKind::File;
    } else if (S_ISDIR(st.st_mode)) {
      item.kind = FolderItemKind::Folder;
      item.identity = IdentityOf(st);
    } else {
      item.kind = FolderItemKind::Special;
    }
    items.push_back(std::move(item));
    errno = 0;
  }
  const int error = errno;
  ::closedir(folder);
  if (error != 0) {
    return Result<std::vector<FolderItem>>(ErrnoFailure(error));
  }
  std::sort(items.begin(), items.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
  return items;
}

Result<FolderIdentity> IdentifyFolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    return Result<FolderIdentity>(ErrnoFailure(error));
  }
  if (!S_ISDIR(st.st_mode)) {
    return Result<FolderIdentity>::Failure(ErrorKind::NotRegularFile, "it is not a folder");
  }
  return IdentityOf(st);
}

}  // namespace zuv::platform
