/*
 * The POSIX side of the helpers declared in TestSupport.h: environment variables, file modes and
 * owners, and running a tool. RunTool builds one shell command that sets the folder and
 * environment, runs the tool and sends its output to two files in the test's folder, which are
 * then read and removed.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/files/FileTarget.h"
#include "tests/TestSupport.h"

namespace zuv::test {

void SetVariable(const char* name, const std::string* value) {
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

bool LetEveryoneChange(const std::string& path) {
  return ::chmod(path.c_str(), 0666) == 0;
}

// 65534 is the usual number of nobody, given here as both user and group.
bool GiveAway(const std::string& path) {
  return ::chown(path.c_str(), 65534, 65534) == 0;
}

const std::vector<std::pair<const char*, TargetOpener>>& FileReplacers() {
  static const std::vector<std::pair<const char*, TargetOpener>> replacers{
      {"unnamed", platform::OpenFileTarget}, {"named", platform::OpenFileTargetWithNamedTemp}};
  return replacers;
}

// `:=` sets a variable only where it is unset or empty, so a test's own value wins. `prefix` is
// pasted in unquoted, so a command in it must bring its own separator before `exec`.
ToolRun RunTool(const std::string& tool, const TempDir& dir, const std::vector<std::string>& args,
                const std::string& prefix) {
  // The machine's own system bus is never reached: only a test's private one, where it set one.
  // Nor is the user's catalogue of cards: one in the temporary folder where the test run names
  // none.
  std::string command = "cd " + Quote(dir.Path().string()) +
                        " && : \"${DBUS_SYSTEM_BUS_ADDRESS:=unix:path=" + (dir / ".no-bus") +
                        "}\" && export DBUS_SYSTEM_BUS_ADDRESS && : \"${XDG_DATA_HOME:=" +
                        (std::filesystem::temp_directory_path() / "zuvtest-catalogue").string() +
                        "}\" && export XDG_DATA_HOME && " + prefix + " exec " + Quote(tool);
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " </dev/null >" + Quote(dir / ".out") + " 2>" + Quote(dir / ".err");
  // std::system starts a shell of its own, so the whole command is quoted once more to reach the
  // inner sh as one word. The `cd` happens in that child and leaves the test's own folder as it
  // was.
  const int status = std::system(("sh -c " + Quote(command)).c_str());
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes out = ReadAll(dir / ".out");
  const Bytes err = ReadAll(dir / ".err");
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  // Removed so that a test listing the folder doesn't find them.
  std::filesystem::remove(dir / ".out");
  std::filesystem::remove(dir / ".err");
  return run;
}

}  // namespace zuv::test
