// Shared by the POSIX-only tests: running shell commands for their output or their verdict.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zuv::test {

// What `command` prints on standard output, without its last line ends; empty when it can't run.
inline std::string Output(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    ::pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Whether `command` ran and exited with status 0.
inline bool Shell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

}  // namespace zuv::test
