// The tool on Windows, under Wine: drive names, the system disk, a card as drive Q: (its raw
// volume \\.\Q: is the file Q:\card.img, whose length no disk request tells), the console.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ToolRunner.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

const std::string kCard = "Q:\\card.img";

TEST(WindowsCli, WriteTakesOnlyDriveNames) {
  TempDir dir;
  dir.File("a.prg", 100);
  const Bytes eject = ReadAll(dir.File("eject.bin", 5000, 1));
  std::filesystem::create_directory(dir.Path() / "E");
  for (const std::string name : {"eject.bin", "E", "E:x", "\\\\.\\E:\\", "\\\\.\\PhysicalDrive0"}) {
    const ToolRun run = Zuvimage(dir, {"write", "--force", "--yes", name, "a.prg"});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err, "zuvimage: " + name + ": not a drive: name one as E:, E:\\ or \\\\.\\E:\n");
  }
  EXPECT_EQ(ReadAll(dir / "eject.bin"), eject);
}

TEST(WindowsCli, NeverWritesTheSystemDisk) {
  TempDir dir;
  dir.File("a.prg", 100);
  for (const std::string name : {"C:", "c:\\", "\\\\.\\C:"}) {
    const ToolRun run = Zuvimage(dir, {"write", "--force", "--yes", name, "a.prg"});
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err, "zuvimage: \\\\.\\C: is on the system disk: it is never written\n");
  }
}

TEST(WindowsCli, ACardWithoutAKnownLengthIsNotWritten) {
  TempDir dir;
  dir.File("a.prg", 100);
  const Bytes before = ReadAll(kCard);
  ASSERT_EQ(before.size(), 1u << 20);
  const ToolRun yes = Zuvimage(dir, {"write", "--force", "--yes", "Q:", "a.prg"});
  EXPECT_EQ(yes.status, 1);
  EXPECT_EQ(yes.err,
            "zuvimage: couldn't create output file! (the length of the volume can't be read)\n");
  // Standard input is NUL, which is no console: nobody could answer the question.
  const ToolRun asked = Zuvimage(dir, {"write", "--force", "Q:", "a.prg"});
  EXPECT_EQ(asked.status, 1);
  EXPECT_EQ(asked.err,
            "zuvimage: not overwriting \\\\.\\Q: without asking: give --yes when there is no "
            "terminal to answer on\n");
  EXPECT_EQ(ReadAll(kCard), before);
}

TEST(WindowsCli, ListAndVerifyReadACard) {
  TempDir dir;
  dir.File("GAME.PRG", 1000);
  ASSERT_EQ(Zuvimage(dir, {"build", "--in-place", "-o", kCard, "GAME.PRG"}).status, 0);
  for (const std::string card : {"Q:", "\\\\.\\Q:", "q:\\"}) {
    const ToolRun list = Zuvimage(dir, {"list", card});
    EXPECT_EQ(list.status, 0) << card << list.err;
    EXPECT_EQ(list.out.substr(0, list.out.find("\n\n")),
              "31337 \"SIMPLE ZUV V1.0 \" AD 2A\n"
              "4    \"GAME\"             PRG\n"
              "63999 \"BLOCKS FREE.")
        << card;
    const ToolRun verify = Zuvimage(dir, {"verify", card});
    EXPECT_EQ(verify.status, 0) << card << verify.err;
  }
}

TEST(WindowsCli, OutputToAnotherDrivesFolderAndToNul) {
  TempDir dir;
  dir.File("a.prg", 100);
  // "Q:rel.zuv" lies in Q:'s own current folder, its root, not in the current folder on C:.
  const ToolRun relative = Zuvimage(dir, {"build", "-o", "Q:rel.zuv", "a.prg"});
  EXPECT_EQ(relative.status, 0) << relative.err;
  EXPECT_EQ(ReadAll("Q:\\rel.zuv").size(), 32768u + 512);
  std::filesystem::remove("Q:\\rel.zuv");

  const ToolRun null = Zuvimage(dir, {"build", "-o", "NUL", "a.prg"});
  EXPECT_EQ(null.status, 0);
  EXPECT_EQ(null.err, "zuvimage: Image saved!\n");
  EXPECT_EQ(test::FileNames(dir), (std::vector<std::string>{"a.prg"}));
}

}  // namespace
}  // namespace zuv
