// Text between the image's bytes (Latin-1, one character a byte) and the user's terminal and
// locale.
#pragma once

#include <optional>
#include <string>

namespace zuv::cli {

// The image's bytes as text that is safe on any terminal, one column a byte or escape:
// printable ASCII as it is, 0xA0-0xFF as their Latin-1 characters in UTF-8, a backslash as
// "\\", every other byte (controls, DEL, 0x80-0x9F) as "\xHH". Never holds an escape sequence.
std::string ShownBytes(const std::string& bytes);

// The columns ShownBytes(bytes) takes on a terminal.
std::size_t ShownWidth(const std::string& bytes);

// Latin-1 bytes as UTF-8, each byte the character of the same number.
std::string Latin1ToUtf8(const std::string& bytes);

// Text in the encoding of the current C locale (setlocale) as Latin-1 bytes. Empty when a
// character is not in Latin-1 or the text is not valid in the locale's encoding (bytes above
// 0x7F in the "C" locale, for one).
std::optional<std::string> LocaleToLatin1(const std::string& text);

}  // namespace zuv::cli
