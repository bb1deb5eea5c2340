/*
 * Turns a failed comparison into its message: with `position` 4096 and the first differing byte at
 * index 3, it names offset 4099.
 */
#include "platform/volumes/VerifyTarget.h"

#include <algorithm>
#include <utility>

namespace zuv::platform {

std::string DifferenceReason(std::uint64_t position, const std::uint8_t* read,
                             const std::uint8_t* image, std::size_t size) {
  const std::size_t first =
      static_cast<std::size_t>(std::mismatch(read, read + size, image).first - read);
  return "the bytes read back differ at offset " + std::to_string(position + first);
}

}  // namespace zuv::platform
