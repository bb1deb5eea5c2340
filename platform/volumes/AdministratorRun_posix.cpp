#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "platform/files/SystemError.h"
#include "platform/volumes/AdministratorRun.h"

extern char** environ;

namespace zuv::platform {

namespace {

class PosixProgram : public StartedProgram {
 public:
  explicit PosixProgram(pid_t pid) : pid_(pid) {}
  // A program left running is waited for, so that it leaves no zombie behind.
  ~PosixProgram() override {
    if (!status_) {
      int ignored = 0;
      while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
      }
    }
  }

  std::optional<int> WaitFor(std::chrono::milliseconds wait) override {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!status_) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (ended < 0 && errno != EINTR) {
        status_ = 127;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

}  // namespace

Result<std::string> ProgramBesideThis(const std::string& name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return Status::Failure(ErrorKind::NotFound, error.message());
  return (self.parent_path() / name).string();
}

Result<std::unique_ptr<StartedProgram>> StartAsAdministrator(
    const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) return ErrnoFailure(error).About(program);
  return std::unique_ptr<StartedProgram>(std::make_unique<PosixProgram>(pid));
}

}  // namespace zuv::platform
