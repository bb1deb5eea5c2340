// The tool on Windows: drive letters, the console, the ANSI code page.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ToolRunner.h"

namespace zuv {
namespace {

using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

}  // namespace
}  // namespace zuv
