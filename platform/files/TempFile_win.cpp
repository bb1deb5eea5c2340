/*
 * Keeps bytes in a temporary file that Windows deletes when its last handle closes. Append and
 * ReadAt give an explicit offset with each system call, so neither relies on where the other left
 * the file position. length_ moves only once a whole Append is written; it is both where the next
 * one starts and the end of what can be read.
 */
#include <windows.h>

#include <span>

#include "platform/files/SystemError.h"
#include "platform/files/TempFile.h"
#include "platform/files/UniqueHandle.h"

namespace zuv::platform {
namespace {

class WinTempFile : public TempFile {
 public:
  WinTempFile(UniqueHandle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }
  std::intptr_t NativeHandle() const override {
    return reinterpret_cast<std::intptr_t>(file_.Get());
  }

  Status Append(const std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const std::uint64_t at = length_ + done;
      // The handle isn't opened for overlapped use, so the call still waits; the structure only
      // carries the offset, split in two halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const std::size_t left = size - done;
      // The system call counts in a DWORD, so larger sizes go in pieces of at most 1 GiB.
      const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!WriteFile(file_.Get(), data + done, want, &n, &where) || n == 0) {
        return LastErrorFailure();
      }
      done += n;
    }
    length_ += size;
    return Status::Ok();
  }

  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::uint8_t* data = into.data();
    std::size_t size = into.size();
    std::size_t got = 0;
    while (got < size && offset + got < length_) {
      const std::uint64_t at = offset + got;
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const std::size_t left = size - got;
      const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!ReadFile(file_.Get(), data + got, want, &n, &where)) {
        const DWORD error = GetLastError();
        // A read that starts at the file's end with an explicit offset fails with this code
        // instead of giving 0 bytes; it counts as the end, not a failure.
        if (error == ERROR_HANDLE_EOF) break;
        return {got, LastErrorFailure()};
      }
      if (n == 0) break;
      got += n;
    }
    return {got, Status::Ok()};
  }

 private:
  UniqueHandle file_;
  std::string path_;
  std::uint64_t length_ = 0;
};

}  // namespace

Result<std::unique_ptr<TempFile>> CreateTempFile(std::string path) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // With 0 as its number, GetTempFileNameW picks an unused name and creates an empty file there,
  // which CREATE_ALWAYS below then opens anew.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"zuv", 0, name) == 0) {
    return Result<std::unique_ptr<TempFile>>(LastErrorFailure());
  }
  UniqueHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                nullptr));
  if (!file.IsOpen()) {
    // Taken before DeleteFileW, which can replace the last error. The delete removes the empty
    // file that choosing the name left behind.
    const Status failed = LastErrorFailure();
    DeleteFileW(name);
    return Result<std::unique_ptr<TempFile>>(failed);
  }
  return std::unique_ptr<TempFile>(std::make_unique<WinTempFile>(std::move(file), std::move(path)));
}

}  // namespace zuv::platform
