/*
 * Control bytes (below 0x20, and 0x7F to 0x9F) become '?' before the conversion, while each
 * character is still one byte.
 */
#include "image/EntryName.h"
#include "platform/files/SystemText.h"

namespace zuv::platform {

std::string Latin1ToSystemText(const std::string& bytes) {
  std::string shown = bytes;
  for (char& byte : shown) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) byte = '?';
  }
  return Latin1ToUtf8(shown);
}

}  // namespace zuv::platform
