#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/drives/PasswordAgent.h"
#include "platform/files/UniqueFd.h"

extern char** environ;

namespace zuv::platform {

namespace {

// Where Debian installs it; a fixed path, never one looked up on PATH.
constexpr const char* kAgent = "/usr/bin/pkttyagent";
// How long the agent may take to register before the process goes on without it.
constexpr int kRegisterMilliseconds = 5000;

// Owns the agent's process: stops it and waits for it when it goes. Movable, not copyable.
class TerminalAgent : public PasswordAgent {
 public:
  explicit TerminalAgent(pid_t pid) : pid_(pid) {}
  ~TerminalAgent() override { Stop(); }
  TerminalAgent(TerminalAgent&& other) noexcept : pid_(std::exchange(other.pid_, kNone)) {}
  TerminalAgent& operator=(TerminalAgent&& other) noexcept {
    if (this != &other) {
      Stop();
      pid_ = std::exchange(other.pid_, kNone);
    }
    return *this;
  }
  TerminalAgent(const TerminalAgent&) = delete;
  TerminalAgent& operator=(const TerminalAgent&) = delete;

 private:
  static constexpr pid_t kNone = -1;

  void Stop() noexcept {
    if (pid_ == kNone) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = kNone;
  }

  pid_t pid_;  // kNone once moved from
};

}  // namespace

std::unique_ptr<PasswordAgent> StartTerminalPasswordAgent() {
  if (::access(kAgent, X_OK) != 0) return nullptr;
  int notify[2];
  if (::pipe2(notify, O_CLOEXEC) != 0) return nullptr;
  const UniqueFd ours(notify[0]);
  UniqueFd theirs(notify[1]);
  // The agent's end must survive exec: it says "registered" by closing it.
  UniqueFd agentEnd(::fcntl(theirs.Get(), F_DUPFD, 3));
  theirs.Reset();
  if (!agentEnd) return nullptr;
  const std::string fd = std::to_string(agentEnd.Get());
  const std::string process = std::to_string(::getpid());
  const char* argv[] = {"pkttyagent", "--notify-fd",   fd.c_str(), "--fallback",
                        "--process",  process.c_str(), nullptr};
  // Its questions go to the terminal itself; what it says on standard error (that polkit
  // refused it, or has no use for it) is not for the user.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, kAgent, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  agentEnd.Reset();
  if (spawned != 0) return nullptr;
  pollfd wait = {ours.Get(), POLLIN, 0};
  while (::poll(&wait, 1, kRegisterMilliseconds) < 0 && errno == EINTR) {
  }
  return std::make_unique<TerminalAgent>(pid);
}

}  // namespace zuv::platform
