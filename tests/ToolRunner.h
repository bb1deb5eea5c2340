// Runs the built zuvimage through sh, as a user would, with its output captured.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace zuv::test {

struct ToolRun {
  int status = -1;
  std::string err;
  std::string out;
};

inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `zuvimage ARGS` in `dir` through sh, with `prefix` shell commands before it.
inline ToolRun Zuvimage(const TempDir& dir, const std::vector<std::string>& args,
                        const std::string& prefix = "") {
  // The machine's own system bus is never reached: only a test's private one, where it set one.
  std::string command = "cd " + Quote(dir.Path().string()) +
                        " && : \"${DBUS_SYSTEM_BUS_ADDRESS:=unix:path=" + (dir / ".no-bus") +
                        "}\" && export DBUS_SYSTEM_BUS_ADDRESS && " + prefix + " exec " +
                        Quote(ZUVIMAGE_PATH);
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " </dev/null >" + Quote(dir / ".out") + " 2>" + Quote(dir / ".err");
  const int status = std::system(("sh -c " + Quote(command)).c_str());
  ToolRun run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes out = ReadAll(dir / ".out");
  const Bytes err = ReadAll(dir / ".err");
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  std::filesystem::remove(dir / ".out");
  std::filesystem::remove(dir / ".err");
  return run;
}

}  // namespace zuv::test
