// Paths as the tool keeps them (bytes: on Windows in the ANSI code page, as arguments, drops and
// dialogs give them) and as std::filesystem takes them.
#pragma once

#include <filesystem>
#include <string>

namespace zuv::platform {

// Linux: the bytes as they are. Windows: the ANSI bytes converted to wide characters once
// (MultiByteToWideChar with CP_ACP); bytes the code page can't decode are replaced.
std::filesystem::path NativePath(const std::string& bytes);

// A file name made of Latin-1 bytes (an image's entry name), exact on every system: Linux keeps
// the bytes as they are (so that building the file again gives the same name), Windows takes each
// byte as the character of the same number, whatever the code page.
std::filesystem::path Latin1FileName(const std::string& latin1);

// The reverse: ANSI bytes on Windows, where a character outside the code page becomes '?'.
std::string PathBytes(const std::filesystem::path& path);

// The path in UTF-8, on every system (for text shown to the user or written as JSON); Linux's
// bytes that aren't UTF-8 stay as they are.
inline std::string Utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace zuv::platform
