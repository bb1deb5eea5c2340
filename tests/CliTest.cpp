// Runs the built zuvimage as a user would, on temporary folders.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::Slice;
using test::TempDir;

struct ToolRun {
  int status = -1;
  std::string err;
  std::string out;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `zuvimage ARGS` in `dir` through sh, with `prefix` shell commands before it.
ToolRun Zuvimage(const TempDir& dir, const std::vector<std::string>& args,
             const std::string& prefix = "") {
  std::string command = "cd " + Quote(dir.Path().string()) + " && " + prefix + " exec " +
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

std::vector<std::string> Names(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Cli, BuildsTheImageFromRelativePaths) {
  TempDir dir;
  dir.File("A/GAME.PRG", 1000);
  dir.File("A/TOOLS.ZUV", 70000);
  const ToolRun run = Zuvimage(dir, {"build", "-o", "out.zuv", "A/./TOOLS.ZUV", "A/../A/GAME.PRG"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "zuvimage: Image saved!\n");
  const Bytes image = ReadAll(dir / "out.zuv");
  ASSERT_EQ(image.size(), 103936u);
  EXPECT_EQ(Slice(image, 8, 24), (Bytes{0x04, 'G', 'A', 'M', 'E', 0x00, 0x00, 0x80, 0x00, 0x03,
                                        0xE8, 0x05, 'T', 'O', 'O', 'L', 'S', 0x80, 0x00, 0x84,
                                        0x00, 0x11, 0x70, 0xFF}));
}

TEST(Cli, HeaderOptionTakesAnyBytes) {
  TempDir dir;
  const ToolRun run = Zuvimage(dir, {"build", "--header", "\x12MY\xa0" "CARD", "-o", "out.zuv"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Slice(ReadAll(dir / "out.zuv"), 0x4000 + 7, 10), test::Text("\x12MY\xa0" "CARD  "));
}

TEST(Cli, SourcesThatAreNotFilesAreRefused) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const std::string name : {"folder", "fifo"}) {
    const ToolRun run = Zuvimage(dir, {"build", "-o", "out.zuv", name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zuvimage: couldn't open " + (dir / name) + "!\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.zuv"));
  }
}

TEST(Cli, WriteFailureIsReportedAndNotSaved) {
  TempDir dir;
  dir.File("a.prg", 100);
  const ToolRun run = Zuvimage(dir, {"build", "--in-place", "-o", "/dev/full", "a.prg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: couldn't write output file! (No space left on device)\n");
}

TEST(Cli, AnOldImageSurvivesAFailedSave) {
  TempDir dir;
  dir.File("big.prg", 1 << 20);
  const std::string old = dir.File("card.zuv", 5000, 3);
  const Bytes before = ReadAll(old);
  // A file-size limit of 64 KiB makes the writes fail part of the way through.
  const ToolRun run = Zuvimage(dir, {"build", "-o", "card.zuv", "big.prg"}, "trap '' XFSZ; ulimit -f 64;");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: couldn't write output file! (File too large)\n");
  EXPECT_EQ(ReadAll(old), before);
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"big.prg", "card.zuv"}));
}

TEST(Cli, SavingOverOneOfTheSources) {
  TempDir dir;
  const Bytes a = ReadAll(dir.File("a.prg", 700, 1));
  dir.File("b.prg", 10, 2);
  const ToolRun run = Zuvimage(dir, {"build", "-o", "a.prg", "a.prg", "b.prg"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Bytes image = ReadAll(dir / "a.prg");
  ASSERT_EQ(image.size(), 32768u + 1024 + 512);
  EXPECT_EQ(Slice(image, 0x8000, 700), a);
}

TEST(Cli, UsageErrorsHelpAndVersion) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outStart;
  };
  for (const Case& c : {Case{{}, 2, ""}, Case{{"build"}, 2, ""}, Case{{"frobnicate"}, 2, ""},
                        Case{{"build", "-o", "x", "--bogus"}, 2, ""},
                        Case{{"--help"}, 0, "Packs program files"},
                        Case{{"build", "--help"}, 0, "Build a card image"},
                        Case{{"--version"}, 0, "zuvimage 1.1"}}) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart) << run.out;
    if (c.status == 2) {
      EXPECT_FALSE(run.err.empty());
    }
  }
  EXPECT_EQ(Names(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace zuv
