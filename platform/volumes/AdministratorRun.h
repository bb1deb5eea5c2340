// Starting the tool with an administrator's rights, for a front end that runs without them (the
// window on Windows, which asks for the rights only to write a card).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/Status.h"

namespace zuv::platform {

// A program started by StartAsAdministrator, running or ended.
class StartedProgram {
 public:
  virtual ~StartedProgram() = default;
  // Waits up to `wait` for the program to end: its exit code once it has, none before.
  virtual std::optional<int> WaitFor(std::chrono::milliseconds wait) = 0;
};

// The program `name` in this program's folder ("zuvimage" gives zuvimage.exe beside
// zuvimage-gui.exe on Windows).
Result<std::string> ProgramBesideThis(const std::string& name);

// Starts `program` with `arguments`. Windows: with the system's "run as administrator", the
// system asking the user first; a user who says no gives Denied, "the administrator's rights
// were not given". No window is shown for it. POSIX: started as it is, with this process's
// rights (nothing on Linux asks for them this way; the tests run the whole hand-over so). Fails
// with the system's reason.
Result<std::unique_ptr<StartedProgram>> StartAsAdministrator(
    const std::string& program, const std::vector<std::string>& arguments);

}  // namespace zuv::platform
