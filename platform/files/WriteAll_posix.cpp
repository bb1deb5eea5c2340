#include <unistd.h>

#include <cerrno>

#include "platform/files/SystemError.h"
#include "platform/files/WriteAll.h"

namespace zuv::platform {

Status WriteAll(int fd, const std::uint8_t* data, std::size_t size,
                std::optional<std::uint64_t> offset, const std::function<bool(int error)>& retry) {
  while (size > 0) {
    const ssize_t written =
        offset ? ::pwrite(fd, data, size, static_cast<off_t>(*offset)) : ::write(fd, data, size);
    const int error = errno;
    if (written < 0 && error == EINTR) continue;
    if (written < 0 && retry && retry(error)) continue;
    if (written < 0) return ErrnoFailure(error);
    if (written == 0) return ErrnoFailure(ENOSPC);
    data += written;
    size -= static_cast<std::size_t>(written);
    if (offset) *offset += static_cast<std::uint64_t>(written);
  }
  return Status::Ok();
}

}  // namespace zuv::platform
