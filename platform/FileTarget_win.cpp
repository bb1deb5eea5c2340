#include <windows.h>

#include <string>

#include "BuildImage.h"
#include "FileTarget.h"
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

Status WinTarget::Write(const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(handle_, data, chunk, &written, nullptr) || written == 0) {
      return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
    }
    data += written;
    size -= written;
  }
  return Status::Ok();
}

Status WinTarget::Commit() {
  if (!FlushFileBuffers(handle_))
    return Status::Error(message::kCouldNotWriteOutput, LastErrorText());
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

TargetOpening OpenFileTarget(const TargetRequest& request) {
  const std::string& path = request.path;
  const BuildMode mode = request.mode;
  if (mode == BuildMode::UpdateInPlace) {
    HANDLE handle =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastErrorText()};
    return {std::make_unique<WinTarget>(handle), {}};
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {nullptr, "it is a folder"};
  }
  // Links (reparse points) are resolved by the system when the temporary file is moved over the
  // name; the folder of the name as given holds the temporary file.
  const std::string::size_type slash = path.find_last_of("\\/");
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  char temp[MAX_PATH] = {};
  if (!GetTempFileNameA(folder.c_str(), "zuv", 0, temp)) return {nullptr, LastErrorText()};
  HANDLE handle = CreateFileA(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileA(temp);
    return {nullptr, LastErrorText()};
  }
  return {std::make_unique<WinTarget>(handle, temp, path), {}};
}

}  // namespace zuv::platform
