// Whether a standard stream is an interactive terminal.
#pragma once

namespace zuv::platform {

enum class StandardStream { Input, Output, Error };

bool IsTerminal(StandardStream stream);

}  // namespace zuv::platform
