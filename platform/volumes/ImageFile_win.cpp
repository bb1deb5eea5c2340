#include <windows.h>

#include <limits>
#include <optional>
#include <streambuf>

#include "platform/files/AlignedBuffer.h"
#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/volumes/ImageFile.h"
#include "platform/volumes/WinDisks.h"

namespace zuv::platform {

namespace {

// Reads a handle in blocks of 64 KiB at offsets aligned to 4096 bytes, which every volume's
// sector size divides: a volume opened raw takes nothing else. Without a length, reading goes
// as far as the volume's reads do.
class HandleBuffer : public std::streambuf {
 public:
  HandleBuffer(UniqueHandle handle, std::optional<std::uint64_t> length)
      : handle_(std::move(handle)),
        length_(length.value_or(std::numeric_limits<std::uint64_t>::max())),
        memory_(kBlock, kAlign) {
    setg(block_, block_, block_);
  }
  // The stream's pointers point into the block: neither copied nor moved.
  HandleBuffer(const HandleBuffer&) = delete;
  HandleBuffer& operator=(const HandleBuffer&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const std::uint64_t position = base_ + static_cast<std::uint64_t>(egptr() - eback());
    const std::uint64_t start = position & ~std::uint64_t{kAlign - 1};
    if (start >= length_) return traits_type::eof();
    const std::uint64_t left = length_ - start;
    DWORD want = left < kBlock ? static_cast<DWORD>(left) : kBlock;
    want = (want + kSector - 1) / kSector * kSector;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(start);
    at.OffsetHigh = static_cast<DWORD>(start >> 32);
    DWORD got = 0;
    if (!ReadFile(handle_.Get(), block_, want, &got, &at) || got <= position - start) {
      return traits_type::eof();
    }
    base_ = start;
    setg(block_, block_ + (position - start), block_ + got);
    return traits_type::to_int_type(*gptr());
  }

  pos_type seekoff(off_type offset, std::ios_base::seekdir from, std::ios_base::openmode) override {
    const std::uint64_t current = base_ + static_cast<std::uint64_t>(gptr() - eback());
    const std::int64_t origin = from == std::ios_base::beg   ? 0
                                : from == std::ios_base::cur ? static_cast<std::int64_t>(current)
                                                             : static_cast<std::int64_t>(length_);
    return seekpos(pos_type(origin + offset), std::ios_base::in);
  }

  pos_type seekpos(pos_type position, std::ios_base::openmode) override {
    if (static_cast<std::streamoff>(position) < 0) return pos_type(off_type(-1));
    base_ = static_cast<std::uint64_t>(static_cast<std::streamoff>(position));
    setg(block_, block_, block_);
    return position;
  }

 private:
  static constexpr DWORD kBlock = 1 << 16;
  static constexpr std::uint64_t kAlign = 4096;
  static constexpr DWORD kSector = 512;

  UniqueHandle handle_;
  std::uint64_t length_;
  AlignedBuffer memory_;
  char* block_ = reinterpret_cast<char*>(memory_.Data());
  std::uint64_t base_ = 0;  // the image offset of the block's first byte
};

class HandleStream : public std::istream {
 public:
  HandleStream(UniqueHandle handle, std::optional<std::uint64_t> length)
      : std::istream(nullptr), buffer_(std::move(handle), length) {
    rdbuf(&buffer_);
  }

 private:
  HandleBuffer buffer_;
};

}  // namespace

Result<ImageFile> OpenImageFile(const std::string& path) {
  ImageFile image;
  const std::optional<char> letter = VolumeLetter(path);
  image.isDevice = letter.has_value();
  const std::string name = letter ? std::string("\\\\.\\") + *letter + ":" : path;
  const DWORD attributes = GetFileAttributesA(name.c_str());
  if (!image.isDevice && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Status::Failure(ErrorKind::IsFolder, "it is a folder").About(path);
  }
  UniqueHandle handle(CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return LastErrorFailure().About(path);
  std::optional<std::uint64_t> length;
  if (image.isDevice) length = VolumeLength(handle.Get());
  LARGE_INTEGER size{};
  // A file, or a volume that says its length; a volume may report 0 here, which is no length.
  if (!length && GetFileType(handle.Get()) == FILE_TYPE_DISK &&
      GetFileSizeEx(handle.Get(), &size) && (size.QuadPart > 0 || !image.isDevice)) {
    length = static_cast<std::uint64_t>(size.QuadPart);
  }
  if (!length && !image.isDevice) {
    return Status::Failure(ErrorKind::NotRegularFile, "it is not a regular file").About(path);
  }
  // A volume of unknown length is read as far as it goes.
  image.length = length;
  image.in = std::make_unique<HandleStream>(std::move(handle), length);
  return image;
}

SourceOpening OpenVolumeSource(const std::string& path) {
  return Status::Failure(ErrorKind::Unsupported, "volumes are read by OpenImageFile").About(path);
}

}  // namespace zuv::platform
