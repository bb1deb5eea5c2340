#include <windows.h>

#include <algorithm>
#include <string>

#include "BuildImage.h"
#include "FileTarget.h"
#include "Paths.h"
#include "SystemError.h"
#include "WinTarget.h"

namespace zuv::platform {

namespace {

// Which file an open handle is, whatever name it was opened by.
struct FileId {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileId& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};

bool IdOf(HANDLE handle, FileId& id) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// The first source that is the file open on `handle`, or null.
const ImageSource* SourceThatIs(const TargetRequest& request, HANDLE handle) {
  FileId target;
  if (!IdOf(handle, target)) return nullptr;
  for (const ImageSource* source : request.sources) {
    FileId id;
    const std::intptr_t native = source->NativeHandle();
    if (native != -1 && IdOf(reinterpret_cast<HANDLE>(native), id) && id == target) return source;
  }
  return nullptr;
}

// A device such as NUL, CON or COM1, or a pipe, is written directly; a disk or a volume never
// (that is `zuvimage write`'s work, with its guards), nor a device of a kind the system can't
// name.
TargetOpening OpenDevice(const std::string& path) {
  HANDLE probe = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
  const DWORD type = GetFileType(probe);
  CloseHandle(probe);
  if (type == FILE_TYPE_DISK) return {nullptr, "it is a drive"};
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    return {nullptr, "it is neither a file nor a device that takes a stream of bytes"};
  }
  HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
  return {std::make_unique<WinTarget>(handle), {}};
}

}  // namespace

TargetOpening OpenFileTarget(const TargetRequest& request) {
  // Made full first: "T:x" lies in T:'s own current folder, which is where the temporary file
  // must go too, and "NUL" names the device "\\.\NUL".
  const AbsolutePath full = MakeAbsolute(request.path);
  if (!full.error.empty()) return {nullptr, full.error};
  const std::string& path = full.path;
  if (path.compare(0, 4, "\\\\.\\") == 0) return OpenDevice(path);

  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {nullptr, "it is a folder"};
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);  // a read-only file is neither written nor replaced
    return {nullptr, LastErrorText()};
  }
  if (request.mode == BuildMode::UpdateInPlace) {
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
    if (const ImageSource* source = SourceThatIs(request, handle)) {
      CloseHandle(handle);
      return TargetOpening::Refused(TargetRefusal::SourceOnTarget, "it is the image being written",
                                    source);
    }
    return {std::make_unique<WinTarget>(handle), {}};
  }
  // Links (reparse points) are resolved by the system when the temporary file is moved over the
  // name; the folder of the full name holds the temporary file.
  const std::string folder = path.substr(0, path.find_last_of('\\'));
  char temp[MAX_PATH] = {};
  if (!GetTempFileNameA(folder.c_str(), "zuv", 0, temp)) return {nullptr, LastErrorText()};
  HANDLE handle = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const std::string reason = LastErrorText();
    DeleteFileA(temp);
    return {nullptr, reason};
  }
  return {std::make_unique<WinTarget>(handle, temp, path), {}};
}

}  // namespace zuv::platform
