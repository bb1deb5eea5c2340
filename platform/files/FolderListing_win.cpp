/*
 * Lists a folder with the wide-character find calls and judges each item from the attributes the
 * search returns, so only subfolders are opened, for their identity. That identity is the volume's
 * serial number joined with the file index, which is why a junction and its target compare equal.
 * The same routine answers for a folder given by its path, and there its directory check refuses a
 * plain file.
 */
#include <windows.h>

#include <algorithm>

#include "platform/files/FolderListing.h"
#include "platform/files/NativePath.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"

namespace zuv::platform {
namespace {

// A folder's identity from a handle opened on it without rights to its contents (a junction
// followed to its target).
Result<FolderIdentity> IdentityOf(const std::filesystem::path& folder) {
  // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
  UniqueHandle handle(CreateFileW(folder.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.IsOpen() || !GetFileInformationByHandle(handle.Get(), &info)) {
    return Result<FolderIdentity>(LastErrorFailure());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return Result<FolderIdentity>::Failure(ErrorKind::NotRegularFile, "it is not a folder");
  }
  // The high half is widened before the shift, so no bits are lost: high 1 and low 5 give
  // 0x100000005.
  return FolderIdentity{info.dwVolumeSerialNumber,
                        (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

Result<std::vector<FolderItem>> ListFolder(const std::string& path) {
  const std::filesystem::path folder = NativePath(path);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((folder / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return Result<std::vector<FolderItem>>(LastErrorFailure());
  }
  std::vector<FolderItem> items;
  do {
    const std::wstring name = found.cFileName;
    // In a do-while, `continue` goes to the condition, so FindNextFileW still moves on.
    if (name == L"." || name == L"..") continue;
    FolderItem item;
    item.name = PathBytes(std::filesystem::path(name));
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A subfolder that can't be opened becomes an Unreadable item with its reason; the listing
      // goes on.
      const Result<FolderIdentity> identity = IdentityOf(folder / name);
      if (identity) {
        item.kind = FolderItemKind::Folder;
        item.identity = *identity;
      } else {
        item.kind = FolderItemKind::Unreadable;
        item.reason = identity.Reason();
      }
    } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
      item.kind = FolderItemKind::Special;
    } else {
      item.kind = FolderItemKind::File;
    }
    items.push_back(std::move(item));
  } while (FindNextFileW(search, &found));
  // Read before FindClose, which may change the last error. Only ERROR_NO_MORE_FILES means that
  // the listing is complete; after another error the items gathered so far are dropped.
  const DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    return Result<std::vector<FolderItem>>::Failure(ErrorCodeKind(error), ErrorCodeText(error),
                                                    error);
  }
  std::sort(items.begin(), items.end(),
            [](const FolderItem& a, const FolderItem& b) { return a.name < b.name; });
  return items;
}

Result<FolderIdentity> IdentifyFolder(const std::string& path) {
  return IdentityOf(NativePath(path));
}

}  // namespace zuv::platform
