#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/volumes/AdministratorRun.h"

namespace zuv::platform {

namespace {

class WinProgram : public StartedProgram {
 public:
  explicit WinProgram(UniqueHandle process) : process_(std::move(process)) {}

  std::optional<int> WaitFor(std::chrono::milliseconds wait) override {
    if (WaitForSingleObject(process_.Get(), static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.Get(), &code)) return 127;
    return static_cast<int>(code);
  }

 private:
  UniqueHandle process_;
};

// `argument` as the program's command line reads it back (CommandLineToArgvW's rules):
// quoted, each quote and the backslashes before it, or before the closing quote, escaped.
std::string Quoted(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

}  // namespace

Result<std::string> ProgramBesideThis(const std::string& name) {
  std::string self(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0) return LastErrorFailure();
    if (length < self.size()) {
      self.resize(length);
      break;
    }
    self.resize(self.size() * 2);
  }
  const std::size_t slash = self.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : self.substr(0, slash + 1)) + name + ".exe";
}

Result<std::unique_ptr<StartedProgram>> StartAsAdministrator(
    const std::string& program, const std::vector<std::string>& arguments) {
  std::string parameters;
  for (const std::string& argument : arguments) {
    parameters += (parameters.empty() ? "" : " ") + Quoted(argument);
  }
  SHELLEXECUTEINFOA run{};
  run.cbSize = sizeof run;
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  run.lpVerb = "runas";
  run.lpFile = program.c_str();
  run.lpParameters = parameters.c_str();
  run.nShow = SW_HIDE;
  if (!ShellExecuteExA(&run)) {
    if (GetLastError() == ERROR_CANCELLED) {
      return Status::Failure(ErrorKind::Denied, "the administrator's rights were not given");
    }
    return LastErrorFailure().About(program);
  }
  if (run.hProcess == nullptr) {
    return Status::Failure(ErrorKind::Unavailable, "the system gave no handle of the program")
        .About(program);
  }
  return std::unique_ptr<StartedProgram>(std::make_unique<WinProgram>(UniqueHandle(run.hProcess)));
}

}  // namespace zuv::platform
