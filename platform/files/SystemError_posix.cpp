#include <cstring>

#include "platform/files/SystemError.h"

namespace zuv::platform {

namespace {

// strerror_r comes in two kinds: GNU's returns the text, which may not be in the buffer; the
// standard one fills the buffer and returns 0.
[[maybe_unused]] std::string TextOf(const char* text, const char*, int) {
  return text;
}
[[maybe_unused]] std::string TextOf(int result, const char* buffer, int error) {
  return result == 0 ? buffer : "Unknown error " + std::to_string(error);
}

}  // namespace

std::string ErrnoText(int error) {
  char buffer[256] = {};
  return TextOf(::strerror_r(error, buffer, sizeof buffer), buffer, error);
}

}  // namespace zuv::platform
