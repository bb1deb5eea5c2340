// Paths as the tool keeps them (bytes: on Windows in the ANSI code page, as arguments, drops and
// dialogs give them) and as std::filesystem takes them.
#pragma once

#include <filesystem>
#include <string>

namespace zuv::platform {

// Linux: the bytes as they are. Windows: the ANSI bytes converted to wide characters once
// (MultiByteToWideChar with CP_ACP); bytes the code page can't decode are replaced.
std::filesystem::path NativePath(const std::string& bytes);

// The reverse: ANSI bytes on Windows, where a character outside the code page becomes '?'.
std::string PathBytes(const std::filesystem::path& path);

}  // namespace zuv::platform
