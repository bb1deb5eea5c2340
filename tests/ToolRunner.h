// Runs the built zuvimage as a user would, with its output captured.
#pragma once

#include "tests/TestSupport.h"

namespace zuv::test {

// Runs the built zuvimage in `dir`; see RunTool.
inline ToolRun Zuvimage(const TempDir& dir, const std::vector<std::string>& args,
                        const std::string& prefix = "") {
  return RunTool(ZUVIMAGE_PATH, dir, args, prefix);
}

}  // namespace zuv::test
