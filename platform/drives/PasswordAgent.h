// polkit's questions on the terminal, for a command line with no desktop around it.
#pragma once

#include <memory>

namespace zuv::platform {

class PasswordAgent {
 public:
  virtual ~PasswordAgent() = default;  // stops the agent
};

// While the returned object lives, a polkit question for this process (the password that lets
// the drive service write a card) is asked on the terminal, as the system's own disk tool does:
// pkttyagent is started for this process, answering only where no desktop agent does. Null
// where pkttyagent is not installed or could not start (then polkit asks the desktop, or
// refuses).
std::unique_ptr<PasswordAgent> StartTerminalPasswordAgent();

}  // namespace zuv::platform
