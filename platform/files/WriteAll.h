// Writing a whole buffer to a POSIX file descriptor, and how a failed write is reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "image/Status.h"

namespace zuv::platform {

// Writes all `size` bytes to `fd`: at `offset` (pwrite) where given, else at the file's position.
// Interrupted writes go on; a write that takes nothing fails as a full disk (ENOSPC). On another
// error, `retry(errno)` may mend the cause and return true to try again (none: fail).
// Failures carry the errno's kind and words (ErrnoFailure).
Status WriteAll(int fd, const std::uint8_t* data, std::size_t size,
                std::optional<std::uint64_t> offset = std::nullopt,
                const std::function<bool(int error)>& retry = {});

}  // namespace zuv::platform
