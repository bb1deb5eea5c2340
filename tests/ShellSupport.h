// Shared by the POSIX-only tests: running shell commands for their output or their verdict.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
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

// Sets an environment variable for as long as it lives.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

}  // namespace zuv::test
