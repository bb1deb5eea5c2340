// Text between the image's bytes (Latin-1, one character a byte), the system's text (paths,
// labels, mount points) and the user's terminal and locale.
#pragma once

#include <optional>
#include <string>

#include "image/EntryName.h"

namespace zuv::cli {

// UTF-8 text made safe for any terminal: the one place where text that came from outside is
// escaped. Every control character (U+0000-U+001F, DEL, U+0080-U+009F) becomes "\xHH" with its
// code, and so does each byte that is not part of valid UTF-8. Never holds an escape sequence.
std::string EscapeForTerminal(const std::string& utf8);

// The system's text (a path, a device, a label, the system's reason), escaped: on Windows
// first taken from the ANSI code page to UTF-8, on Linux taken as the UTF-8 it is meant to be.
std::string ShownText(const std::string& text);

// The image's bytes as text that is safe on any terminal, one column a byte or escape:
// printable ASCII as it is, 0xA0-0xFF as their Latin-1 characters in UTF-8, a backslash as
// "\\", every other byte (controls, DEL, 0x80-0x9F) as "\xHH".
std::string ShownBytes(const std::string& bytes);

// The columns ShownBytes(bytes) takes on a terminal.
std::size_t ShownWidth(const std::string& bytes);

// The system's text as a JSON string's UTF-8: as it is when valid, else its bytes taken as
// Latin-1 (as the image's names are), so that a JSON writer never meets invalid UTF-8.
std::string JsonText(const std::string& text);

// A JSON document as dumped, with DEL and U+0080-U+009F, which JSON leaves raw, written as
// \u escapes, so that no string in it acts on a terminal.
std::string JsonForTerminal(const std::string& json);

// Text in the encoding of the current C locale (setlocale) as Latin-1 bytes. Empty when a
// character is not in Latin-1 or the text is not valid in the locale's encoding (bytes above
// 0x7F in the "C" locale, for one).
std::optional<std::string> LocaleToLatin1(const std::string& text);

}  // namespace zuv::cli
