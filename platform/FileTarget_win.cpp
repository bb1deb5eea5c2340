#include <windows.h>

#include <algorithm>
#include <string>

#include "BuildImage.h"
#include "FileTarget.h"
#include "Paths.h"
#include "WinTarget.h"

namespace zuv::platform {

std::string LastErrorText() {
  char text[512] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 GetLastError(), 0, text, sizeof text, nullptr);
  std::string result(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

WinTarget::WinTarget(HANDLE handle, std::string tempPath, std::string finalPath)
    : handle_(handle), tempPath_(std::move(tempPath)), finalPath_(std::move(finalPath)) {}

WinTarget::~WinTarget() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  if (!tempPath_.empty()) DeleteFileA(tempPath_.c_str());
}

Status WinTarget::WriteAll(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
      return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
    }
    data += written;
    size -= written;
    written_ += written;
  }
  return Status::Ok();
}

Status WinTarget::Write(const std::uint8_t* data, std::size_t size) {
  if (sectorSize_ == 0) return WriteAll(data, size);
  if (!tail_.empty()) {
    const std::size_t take = std::min<std::size_t>(size, sectorSize_ - tail_.size());
    tail_.insert(tail_.end(), data, data + take);
    data += take;
    size -= take;
    if (tail_.size() < sectorSize_) return Status::Ok();
    Status status = WriteAll(tail_.data(), tail_.size());
    tail_.clear();
    if (!status.IsOk()) return status;
  }
  const std::size_t whole = size / sectorSize_ * sectorSize_;
  Status status = WriteAll(data, whole);
  if (status.IsOk()) tail_.assign(data + whole, data + size);
  return status;
}

// The last partial sector, completed with what follows it on the volume.
Status WinTarget::WriteTail() {
  std::vector<std::uint8_t> sector(sectorSize_);
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(written_);
  at.OffsetHigh = static_cast<DWORD>(written_ >> 32);
  DWORD got = 0;
  if (!ReadFile(handle_, sector.data(), sectorSize_, &got, &at) || got != sectorSize_) {
    return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
  }
  std::copy(tail_.begin(), tail_.end(), sector.begin());
  DWORD put = 0;
  if (!WriteFile(handle_, sector.data(), sectorSize_, &put, &at) || put != sectorSize_) {
    return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
  }
  tail_.clear();
  return Status::Ok();
}

Status WinTarget::Commit() {
  if (!tail_.empty()) {
    Status status = WriteTail();
    if (!status.IsOk()) return status;
  }
  // A character device such as NUL has nothing to flush, and says so with an error.
  if (GetFileType(handle_) != FILE_TYPE_CHAR && !FlushFileBuffers(handle_)) {
    return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
  }
  HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  if (!CloseHandle(handle)) return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
  if (tempPath_.empty()) return Status::Ok();
  if (!MoveFileExA(tempPath_.c_str(), finalPath_.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
  }
  tempPath_.clear();
  return Status::Ok();
}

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
