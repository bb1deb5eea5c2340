// The command-line tool, callable from tests: `zuvimage build|write|list|verify|extract|drives
// ...`: one function that parses the arguments and runs the subcommand they name.
#pragma once

#include <iosfwd>

namespace zuv::cli {

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool inIsTerminal = false;   // questions are asked only on a terminal
  bool outIsTerminal = false;  // reverse video is shown only on a terminal
  bool errIsTerminal = false;  // a progress bar is drawn only on a terminal
};

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Exit statuses: 0 done, 1 the work failed (or a source could not be re-read), 2 usage error.
int RunZuvImage(int argc, const char* const* argv, const Console& console);

}  // namespace zuv::cli
