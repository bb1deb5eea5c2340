// Whether a standard stream is an interactive terminal.
#pragma once

namespace zuv::platform {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

// Opens the null device on each of the standard descriptors that is closed (a tool started with
// 2>&-), so that no file opened later takes its number and receives the tool's messages. To be
// called first thing at start-up. Nothing to do on Windows.
void OpenClosedStandardStreams();

}  // namespace zuv::platform
