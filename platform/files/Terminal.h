// Whether a standard stream is an interactive terminal.
#pragma once

namespace zuv::platform {

enum class StandardStream { Input, Output, Error };

// Linux: a terminal device. Windows: a console (GetConsoleMode succeeds), not NUL or a port.
bool IsTerminal(StandardStream stream);

// Whether escape sequences such as reverse video written to `stream` show as intended: a
// terminal that takes them; on Windows, a console whose virtual-terminal mode is on, or is
// turned on here.
bool ShowsEscapes(StandardStream stream);

// Has a console show the bytes written to it as UTF-8, as the tool writes all its text; a file
// or pipe gets the bytes as they are. Nothing to do on Linux, whose terminals take the locale's
// encoding (UTF-8).
void WriteUtf8ToConsole();

// Opens the null device on each of the standard descriptors that is closed (a tool started with
// 2>&-), so that no file opened later takes its number and receives the tool's messages. To be
// called first thing at start-up. Nothing to do on Windows.
void OpenClosedStandardStreams();

}  // namespace zuv::platform
