// The names of the atomic file's temporary files: PREFIX PID "-" N ".tmp", naming the process
// that made each, so that a later run can tell one a killed process left from one being written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zuv::platform {

// A fresh name for a temporary file of the process `pid` (N drawn at random, below `kinds`).
std::string TempFileName(const char* prefix, std::uint64_t pid, std::uint32_t kinds);

// The process that made the temporary file `name`; none for a name not of TempFileName's making
// with that prefix.
std::optional<std::uint64_t> TempFileMaker(const char* prefix, const std::string& name);

}  // namespace zuv::platform
