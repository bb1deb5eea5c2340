#include "TerminalText.h"

#include <cwchar>

namespace zuv::cli {

std::string ShownBytes(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    if (c == '\\') {
      text += "\\\\";
    } else if (c >= 0x20 && c < 0x7F) {
      text += static_cast<char>(c);
    } else if (c >= 0xA0) {
      text += Latin1ToUtf8(std::string(1, static_cast<char>(c)));
    } else {
      text += "\\x";
      text += digits[c >> 4];
      text += digits[c & 15];
    }
  }
  return text;
}

std::size_t ShownWidth(const std::string& bytes) {
  std::size_t width = 0;
  for (unsigned char c : bytes) {
    width += c == '\\' ? 2 : (c >= 0x20 && c < 0x7F) || c >= 0xA0 ? 1 : 4;
  }
  return width;
}

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::optional<std::string> LocaleToLatin1(const std::string& text) {
  std::string bytes;
  std::mbstate_t state{};
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    wchar_t c = 0;
    const std::size_t used = std::mbrtowc(&c, at, left, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      return std::nullopt;
    }
    if (static_cast<unsigned long>(c) > 0xFF) return std::nullopt;
    bytes += static_cast<char>(c);
    if (used == 0) {  // an embedded NUL
      ++at;
      --left;
    } else {
      at += used;
      left -= used;
    }
  }
  return bytes;
}

}  // namespace zuv::cli
