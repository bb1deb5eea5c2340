/*
 * Turns untrusted bytes and system text into something a terminal or a JSON writer can take.
 * Utf8Sequence is the shared decoder: EscapeForTerminal uses it to tell whole characters from
 * stray bytes, and JsonText to test a whole string. ShownText and ShownBytes first convert their
 * input to UTF-8 and then hand it to EscapeForTerminal. ShownWidth repeats the rules of ShownBytes
 * as plain arithmetic, so the two must change together.
 */
#include "cli/TerminalText.h"

#include <cwchar>

#include "platform/files/NativePath.h"

namespace zuv::cli {

namespace {

constexpr const char* kDigits = "0123456789abcdef";

// Writes just the low eight bits, so callers pass codes below 0x100.
void AppendHex(std::string& text, unsigned code) {
  text += "\\x";
  text += kDigits[(code >> 4) & 15];
  text += kDigits[code & 15];
}

// The length of the valid UTF-8 sequence at `at` and its code point; 0 when there is none.
std::size_t Utf8Sequence(const std::string& text, std::size_t at, unsigned& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  // 0x80-0xBF only continue a sequence, 0xC0 and 0xC1 could only start an overlong one, and 0xF5
  // upwards would pass U+10FFFF.
  const std::size_t length = lead < 0x80                   ? 1
                             : lead >= 0xC2 && lead < 0xE0 ? 2
                             : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4
                                                           : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask drops the length bits of the lead byte: E2 82 AC has length 3, so E2 & 0x0F gives 2,
  // and the loop below makes 0x82, then 0x20AC.
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Indexed by length, the smallest code point that needs that many bytes; E0 80 80 decodes to 0,
  // below 0x800, and is refused as overlong.
  const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return 0;
  return length;
}

}  // namespace

std::string EscapeForTerminal(const std::string& utf8) {
  std::string text;
  for (std::size_t at = 0; at < utf8.size();) {
    unsigned code = 0;
    const std::size_t length = Utf8Sequence(utf8, at, code);
    if (length == 0) {
      // Steps over one byte only, so that a valid character right after a broken lead survives: E2
      // 41 becomes "\xe2A".
      AppendHex(text, static_cast<unsigned char>(utf8[at++]));
    } else if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
      AppendHex(text, code);
      at += length;
    } else {
      text.append(utf8, at, length);
      at += length;
    }
  }
  return text;
}

std::string ShownText(const std::string& text) {
  return EscapeForTerminal(platform::Utf8Text(platform::NativePath(text)));
}

std::string ShownBytes(const std::string& bytes) {
  std::string doubled;
  // Doubled before escaping, not after, so that the backslashes of the added "\xHH" stay single
  // and differ from one in the bytes.
  for (char c : bytes) {
    doubled += c;
    if (c == '\\') doubled += c;
  }
  return EscapeForTerminal(Latin1ToUtf8(doubled));
}

std::string JsonText(const std::string& text) {
  const std::string utf8 = platform::Utf8Text(platform::NativePath(text));
  unsigned code = 0;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t length = Utf8Sequence(utf8, at, code);
    // Falls back from the original text, not from the converted copy, and for the whole string at
    // once.
    if (length == 0) return Latin1ToUtf8(text);
    at += length;
  }
  return utf8;
}

std::string JsonForTerminal(const std::string& json) {
  std::string text;
  for (std::size_t at = 0; at < json.size(); ++at) {
    const auto c = static_cast<unsigned char>(json[at]);
    const auto next = at + 1 < json.size() ? static_cast<unsigned char>(json[at + 1]) : 0;
    if (c == 0x7F) {
      text += "\\u007f";
    } else if (c == 0xC2 && next >= 0x80 && next < 0xA0) {
      text += "\\u00";
      text += kDigits[next >> 4];
      text += kDigits[next & 15];
      ++at;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

std::size_t ShownWidth(const std::string& bytes) {
  std::size_t width = 0;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    width += c == '\\' ? 2 : (c >= 0x20 && c < 0x7F) || c >= 0xA0 ? 1 : 4;
  }
  return width;
}

std::optional<std::string> LocaleToLatin1(const std::string& text) {
  std::string bytes;
  std::mbstate_t state{};
  const char* at = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    wchar_t c = 0;
    const std::size_t used = std::mbrtowc(&c, at, left, &state);
    // -2 means an unfinished character, and since all remaining bytes were passed, no more can
    // complete it.
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) {
      return std::nullopt;
    }
    if (static_cast<unsigned long>(c) > 0xFF) return std::nullopt;
    bytes += static_cast<char>(c);
    // mbrtowc reports 0 for a NUL, so without this step the loop would never advance.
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
