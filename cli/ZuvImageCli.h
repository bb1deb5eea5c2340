// The command-line tool, callable from tests: `zuvimage build|drives|write|list|verify ...`.
#pragma once

#include <iosfwd>

namespace zuv::cli {

// Exit statuses: 0 done, 1 the work failed (or a source could not be re-read), 2 usage error.
// Progress is drawn on `err` only when `progressOnErr` is set (standard error is a terminal).
int RunZuvImage(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                std::ostream& err, bool progressOnErr);

}  // namespace zuv::cli
