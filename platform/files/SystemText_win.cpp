/*
 * Widens Latin-1 bytes to wide characters, with '?' for control characters, then converts them to
 * the ANSI code page, where '?' also replaces what the page lacks.
 */
#include <windows.h>

#include "platform/files/SystemText.h"

namespace zuv::platform {

std::string Latin1ToSystemText(const std::string& bytes) {
  // Latin-1 is the first 256 code points: each byte its own wide character.
  std::wstring wide;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    wide += (c < 0x20 || (c >= 0x7F && c < 0xA0)) ? L'?' : static_cast<wchar_t>(c);
  }
  if (wide.empty()) return {};
  // This call only measures, as a character can take more than one byte in some code pages.
  const int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, "?", nullptr);
  // A failed measurement gives 0 and so an empty result.
  std::string shown(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), shown.data(), size,
                        "?", nullptr);
  }
  return shown;
}

}  // namespace zuv::platform
