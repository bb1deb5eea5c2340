/*
 * Converts between byte strings and Windows' wide-character paths. NativePath and PathBytes go
 * through the ANSI code page, in opposite directions, while Latin1FileName leaves the code page
 * out and widens each byte by its value.
 */
#include <windows.h>

#include "platform/files/NativePath.h"

namespace zuv::platform {

std::filesystem::path NativePath(const std::string& bytes) {
  // The conversion call takes a length of 0 as an error, so empty text is answered first.
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), wide);
  return text;
}

std::filesystem::path Latin1FileName(const std::string& latin1) {
  std::wstring text;
  // Through unsigned char, since a signed char would widen 0xE9 to 0xFFE9 instead of 0x00E9.
  for (const char byte : latin1) text += static_cast<wchar_t>(static_cast<unsigned char>(byte));
  return text;
}

std::string PathBytes(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

}  // namespace zuv::platform
