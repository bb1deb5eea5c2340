#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/files/AtomicFile.h"
#include "platform/files/FileTarget.h"
#include "platform/files/Paths.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/files/WinTarget.h"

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

// The file's identity; nothing where the system can't tell it, which then matches no file.
std::optional<FileId> IdOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The first source that is the file open on `handle`, or null.
const ImageSource* SourceThatIs(const TargetRequest& request, HANDLE handle) {
  const std::optional<FileId> target = IdOf(handle);
  if (!target) return nullptr;
  for (const ImageSource* source : request.sources) {
    const std::intptr_t native = source->NativeHandle();
    if (native != -1 && IdOf(reinterpret_cast<HANDLE>(native)) == target) return source;
  }
  return nullptr;
}

// A device such as NUL, CON or COM1, or a pipe, is written directly; a disk or a volume never
// (that is `zuvimage write`'s work, with its guards), nor a device of a kind the system can't
// name.
TargetOpening OpenDevice(const std::string& path) {
  UniqueHandle probe(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  if (!probe) return LastErrorFailure();
  const DWORD type = GetFileType(probe.Get());
  probe.Reset();
  if (type == FILE_TYPE_DISK) return Status::Failure(ErrorKind::IsDrive, "it is a drive");
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_PIPE) {
    return Status::Failure(ErrorKind::NotRegularFile,
                           "it is neither a file nor a device that takes a stream of bytes");
  }
  UniqueHandle handle(CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  if (!handle) return LastErrorFailure();
  return std::make_unique<WinTarget>(std::move(handle));
}

}  // namespace

TargetOpening OpenFileTarget(const TargetRequest& request) {
  // Made full first: "T:x" lies in T:'s own current folder, which is where the temporary file
  // must go too, and "NUL" names the device "\\.\NUL".
  const Result<std::string> full = MakeAbsolute(request.path);
  if (!full) return full.GetStatus();
  const std::string& path = *full;
  if (path.compare(0, 4, "\\\\.\\") == 0) return OpenDevice(path);

  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Failure(ErrorKind::IsFolder, "it is a folder");
  }
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetLastError(ERROR_ACCESS_DENIED);  // a read-only file is neither written nor replaced
    return LastErrorFailure();
  }
  if (request.mode == BuildMode::UpdateInPlace) {
    UniqueHandle handle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return LastErrorFailure();
    if (const ImageSource* source = SourceThatIs(request, handle.Get())) {
      return Status::Failure(ErrorKind::SourceOnTarget, "it is the image being written")
          .About(source->Path());
    }
    return std::make_unique<WinTarget>(std::move(handle));
  }
  Result<AtomicFile> file = AtomicFile::Create(path, AtomicFileOptions{});
  if (!file) return file.GetStatus();
  return std::make_unique<WinTarget>(std::move(file).Value());
}

}  // namespace zuv::platform
