/*
 * Opens a disk file once and serves reads at any offset from that one handle. OpenFileSource turns
 * away folders and devices, takes the size from the open handle rather than from the path, and
 * hands both to a FileSource. Its ReadAt passes the offset with each call, so no seek has to come
 * first.
 */
#include <windows.h>

#include <span>

#include "platform/files/FileSource.h"
#include "platform/files/NativeFileSource.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"

namespace zuv::platform {

namespace {

class FileSource : public NativeFileSource<UniqueHandle> {
 public:
  using NativeFileSource::NativeFileSource;

  std::intptr_t NativeHandle() const override {
    return reinterpret_cast<std::intptr_t>(file_.Get());
  }

  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    std::uint8_t* data = into.data();
    std::size_t size = into.size();
    std::size_t got = 0;
    while (got < size) {
      const std::uint64_t at = offset + got;
      // The offset travels as two 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
      // The handle was opened without FILE_FLAG_OVERLAPPED, so ReadFile still returns only when
      // the read is done.
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      const std::size_t left = size - got;
      // ReadFile counts in a DWORD, so a large request is split: 2.5 GiB takes at least three
      // turns.
      const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD n = 0;
      if (!ReadFile(file_.Get(), data + got, want, &n, &where)) {
        // With an OVERLAPPED, a read that starts at or past the end fails with this error; it ends
        // the loop like n == 0, giving a short count and Ok.
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return {got, LastErrorFailure().About(Path())};
      }
      if (n == 0) break;
      got += n;
    }
    return {got, Status::Ok()};
  }
};

}  // namespace

SourceOpening OpenFileSource(const std::string& path) {
  // Others may go on reading, writing, and renaming over it: an image saved over one of its own
  // sources replaces the file only once the image is complete.
  UniqueHandle handle(CreateFileA(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Status::Failure(ErrorKind::IsFolder, "it is a folder").About(path);
    }
    return LastErrorFailure().About(path);
  }
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    return Status::Failure(ErrorKind::NotRegularFile, "it is not a regular file").About(path);
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle.Get(), &size)) return LastErrorFailure().About(path);
  return std::unique_ptr<ImageSource>(std::make_unique<FileSource>(
      std::move(handle), path, static_cast<std::uint64_t>(size.QuadPart)));
}

}  // namespace zuv::platform
