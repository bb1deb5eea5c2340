// zuvimage extract, run as a user would on temporary folders.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/ExtractCommand.h"
#include "tests/TestSupport.h"
#include "tests/ToolRunner.h"

namespace zuv {
namespace {

using test::Bytes;
using test::ReadAll;
using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

using test::FileNames;

std::vector<std::string> PathsIn(const std::string& folder) {
  std::vector<std::string> paths;
  for (const std::string& name : FileNames(folder)) paths.push_back(folder + "/" + name);
  return paths;
}

// Runs `zuvimage extract ARGS...` in `dir` and checks its status and what it says.
void ExpectExtract(const TempDir& dir, const std::vector<std::string>& args, int status,
                   const std::string& out, const std::string& err) {
  // The subcommand goes first. The checks below don't end the test, so a loop over cases runs on,
  // and the printed arguments tell which one failed.
  std::vector<std::string> all = {"extract"};
  all.insert(all.end(), args.begin(), args.end());
  const ToolRun run = Zuvimage(dir, all);
  EXPECT_EQ(run.status, status) << testing::PrintToString(args);
  EXPECT_EQ(run.out, out) << testing::PrintToString(args);
  EXPECT_EQ(run.err, err) << testing::PrintToString(args);
}

TEST(Extract, RoundTripOfTheExamplesGivesTheSameImage) {
  TempDir dir;
  std::vector<std::string> build = {"build", "-o", "examples.zuv"};
  for (const std::string& path : PathsIn(ZUV_EXAMPLES_DIR)) {
    // The length is tested first: for a path under 4 characters, size() - 4 would wrap round and
    // compare would throw.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".prg") == 0) build.push_back(path);
  }
  ASSERT_EQ(Zuvimage(dir, build).status, 0);

  const ToolRun run = Zuvimage(dir, {"extract", "examples.zuv", "-d", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "out/COUNT.prg: 35 bytes\nout/HELLO.prg: 38 bytes\nout/LOOP.prg: 26 bytes\n"
            "out/STARS.prg: 33 bytes\n");
  EXPECT_EQ(ReadAll(dir / "out/HELLO.prg"), ReadAll(std::string(ZUV_EXAMPLES_DIR) + "/hello.prg"));

  std::vector<std::string> rebuild = {"build", "-o", "again.zuv"};
  // Takes every file in out without a filter, so anything extracted beyond the four programs, such
  // as the listing $, would go into the second build too.
  for (const std::string& path : PathsIn(dir / "out")) rebuild.push_back(path);
  ASSERT_EQ(Zuvimage(dir, rebuild).status, 0);
  EXPECT_EQ(ReadAll(dir / "again.zuv"), ReadAll(dir / "examples.zuv"));
}

// Names that would leave the folder, hide, hold control bytes or collide.
TEST(Extract, FileNamesStayInTheFolderAndNeverCollide) {
  TempDir dir;
  // The two dup.prg files give the same entry name from different folders. The sizes all differ,
  // so that mixed-up contents show.
  dir.File("src/A/dup.prg", 10, 1);
  dir.File("src/B/dup.prg", 20, 2);
  dir.File("src/A/.hidden.prg", 30, 3);
  dir.File("src/A/back\\slash.prg", 40, 4);
  dir.File("src/A/\x01\x1b[2Jctl.prg", 50, 5);
  dir.File("src/A/nest.zuv", 60, 6);
  dir.File("src/A/abcdef.prg", 70, 7);
  dir.File("src/A/gamE.prg", 80, 8);
  dir.File("src/A/nul.prg", 90, 9);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "img.zuv", "src/A/dup.prg", "src/B/dup.prg",
                           "src/A/.hidden.prg", "src/A/back\\slash.prg", "src/A/\x01\x1b[2Jctl.prg",
                           "src/A/nest.zuv", "src/A/abcdef.prg", "src/A/gamE.prg", "src/A/nul.prg"})
                .status,
            0);
  Bytes image = ReadAll(dir / "img.zuv");
  // A path can't give a name with slashes, as they separate folders, so this one is written into
  // the finished image, with as many bytes as the name it replaces. On extraction the leading dot
  // and each slash become underscores: ../../ gives _._.._ and then .prg.
  test::PatchDirectory(image, "ABCDEF", "../../");
  test::PatchDirectory(image, "GAME",
                       "game");  // a name the builder never makes: taken as it stands
  dir.Write("img.zuv", image);

  const ToolRun run = Zuvimage(dir, {"extract", "img.zuv", "-d", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The names come in byte order: capitals before the underscore, the underscore before small
  // letters, and DUP-2.prg before DUP.prg because the hyphen sorts before the dot.
  EXPECT_EQ(
      FileNames(dir / "out"),
      (std::vector<std::string>{"BACK_SLASH.prg", "DUP-2.prg", "DUP.prg", "NEST.zuv", "_._.._.prg",
                                "_HIDDEN.prg", "_NUL.prg", "__[2JCTL.prg", "game.prg"}));
  // Nothing new stands beside out, so no name led from that folder to here.
  EXPECT_EQ(FileNames(dir.Path().string()), (std::vector<std::string>{"img.zuv", "out", "src"}));
  EXPECT_EQ(ReadAll(dir / "out/DUP-2.prg"), ReadAll(dir / "src/B/dup.prg"));
  EXPECT_EQ(ReadAll(dir / "out/_._.._.prg"), ReadAll(dir / "src/A/abcdef.prg"));
  EXPECT_NE(run.out.find("out/__[2JCTL.prg: 50 bytes\n"), std::string::npos) << run.out;
}

TEST(Extract, ExistingFilesNamedEntriesAndErrors) {
  TempDir dir;
  dir.File("game.prg", 1000, 1);
  dir.File("tool.prg", 100, 2);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "img.zuv", "game.prg", "tool.prg"}).status, 0);
  // Stands in the way of the entry GAME. Its 5 bytes differ from the entry's 1000, so a replaced
  // file can be told from a kept one.
  dir.File("out/GAME.prg", 5, 9);
  const Bytes mine = ReadAll(dir / "out/GAME.prg");

  // The cases share one folder and run in order, each on what the ones before it left: TOOL.prg,
  // written by the first, is what blocks the second, and once the third has forced GAME.prg,
  // gameKept is false for the rest.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    std::vector<std::string> files;  // in out/ afterwards
    bool gameKept;                   // out/GAME.prg still holds the file that was there
  };
  // A refused or missing entry doesn't stop the others, but the status is then 1. Names match
  // without regard to case, and $ comes out only when it is asked for. A file of 1000 bytes can't
  // hold a directory area of 16384, and it is refused before the folder out2 is made.
  for (const Case& c : {
           Case{{"img.zuv", "-d", "out"},
                1,
                "out/TOOL.prg: 100 bytes\n",
                "zuvimage: couldn't extract \"GAME\" to out/GAME.prg: it exists (--force "
                "overwrites it)\n",
                {"GAME.prg", "TOOL.prg"},
                true},
           Case{{"img.zuv", "-d", "out", "$", "tool", "nosuch"},
                1,
                "out/$.prg: 112 bytes\n",
                "zuvimage: img.zuv has no entry \"nosuch\"\n"
                "zuvimage: couldn't extract \"TOOL\" to out/TOOL.prg: it exists (--force "
                "overwrites it)\n",
                {"$.prg", "GAME.prg", "TOOL.prg"},
                true},
           Case{{"img.zuv", "-d", "out", "--force", "game"},
                0,
                "out/GAME.prg: 1000 bytes\n",
                "",
                {"$.prg", "GAME.prg", "TOOL.prg"},
                false},
           Case{{"game.prg", "-d", "out2"},
                1,
                "",
                "zuvimage: not a card image: it is shorter than a directory area\n"
                "zuvimage: the image is truncated: 1000 bytes, less than the directory area's "
                "16384\n",
                {"$.prg", "GAME.prg", "TOOL.prg"},
                false},
           Case{{"img.zuv", "-d", "tool.prg"},
                1,
                "",
                "zuvimage: couldn't create folder tool.prg! (it is not a folder)\n",
                {"$.prg", "GAME.prg", "TOOL.prg"},
                false},
           Case{{"img.zuv", "-d", "tool.prg/out"},
                1,
                "",
                "zuvimage: couldn't create folder tool.prg/out! (Not a directory)\n",
                {"$.prg", "GAME.prg", "TOOL.prg"},
                false},
       }) {
    ExpectExtract(dir, c.args, c.status, c.out, c.err);
    EXPECT_EQ(FileNames(dir / "out"), c.files);
    EXPECT_EQ(ReadAll(dir / "out/GAME.prg") == mine, c.gameKept);
  }
  EXPECT_EQ(ReadAll(dir / "out/GAME.prg"), ReadAll(dir / "game.prg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out2"));
}

// Windows opens these as devices in any folder, whatever follows the name's first dot.
TEST(Extract, EveryWindowsDeviceNameGetsAnUnderscore) {
  // Spaces and dots after the name, an extension, and the Latin-1 superscripts 1, 2 and 3 (\xb9,
  // \xb2, \xb3) in place of a digit all still count as the device.
  for (const std::string device :
       {"CON", "con", "CON ", "NUL.", "AUX  ", "COM1 .A", "PRN.TXT", "CONIN$", "conout$", "COM0",
        "COM9", "LPT1", "COM\xb9", "LPT\xb2", "com\xb3", "NUL . ."}) {
    EXPECT_EQ(cli::ExtractedFileName(device, false), "_" + device + ".prg") << device;
  }
  // Near misses keep their names: a second digit, no digit, a byte that is no superscript digit, a
  // word before the device or a missing $.
  for (const std::string name : {"CONSOLE", "COM10", "COM", "LPT\xb4", "NULL", "A CON", "CONIN"}) {
    EXPECT_EQ(cli::ExtractedFileName(name, false), name + ".prg") << name;
  }
}

// Images made to lose something: an entry named as the image itself, names that differ only in
// the case of Latin-1 letters, a last entry of more than 65,535 blocks.
TEST(Extract, HostileImagesLoseNothing) {
  TempDir dir;
  // This becomes the entry GAMES, whose file would be GAMES.zuv, the very name of the image it is
  // packed in.
  dir.File("src/games.zuv", 800, 1);
  dir.File("src/other.prg", 300, 2);
  std::filesystem::create_directory(dir / "real");
  ASSERT_EQ(
      Zuvimage(dir, {"build", "-o", "real/GAMES.zuv", "src/games.zuv", "src/other.prg"}).status, 0);
  // Leads to the same image by another path, so comparing path strings would not be enough to spot
  // it.
  std::filesystem::create_directory_symlink("real", dir / "link");
  std::filesystem::create_directories(dir / "in-the-way/OTHER.prg");
  const Bytes games = ReadAll(dir / "real/GAMES.zuv");
  dir.File("src/\xe9t\xe9.prg", 100, 3);
  dir.File("src/\xc9T\xc9.prg", 200, 4);
  ASSERT_EQ(
      Zuvimage(dir, {"build", "-o", "case.zuv", "src/\xe9t\xe9.prg", "src/\xc9T\xc9.prg"}).status,
      0);
  // 65,749 blocks: the listing's line number alone (213) would give the count another width.
  const std::uint64_t longLength = 16'700'000;
  // Growing an empty file fills it with zero bytes, so the test need not hold 16.7 million bytes
  // in memory to make it.
  std::filesystem::resize_file(dir.File("src/long.prg", 0), longLength);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "long.zuv", "src/other.prg", "src/long.prg"}).status, 0);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // --force replaces existing files but not the image being read, and the other entry is still
  // written. In case.zuv, \xc9T\xc9 comes out first though it was given second. \xe9T\xe9 would
  // clash with it where file names ignore case, so it gets -2.
  for (const Case& c : {
           Case{{"real/GAMES.zuv", "-d", "real", "--force"},
                1,
                "real/OTHER.prg: 300 bytes\n",
                "zuvimage: couldn't extract \"GAMES\" to real/GAMES.zuv: it is the image being "
                "read\n"},
           Case{{"real/GAMES.zuv", "-d", "link", "--force"},
                1,
                "link/OTHER.prg: 300 bytes\n",
                "zuvimage: couldn't extract \"GAMES\" to link/GAMES.zuv: it is the image being "
                "read\n"},
           // Linux keeps the name's Latin-1 bytes, so that building them again gives the same
           // entries; the line shows the file's name as the system has it.
           Case{{"case.zuv", "-d", "case"},
                0,
                "case/\\xc9T\\xc9.prg: 200 bytes\ncase/\\xe9T\\xe9-2.prg: 100 bytes\n",
                ""},
           Case{{"long.zuv", "-d", "long", "long"}, 0, "long/LONG.prg: 16700000 bytes\n", ""},
           // a folder in the way is not a file to replace, and the system says why
           Case{{"real/GAMES.zuv", "-d", "in-the-way", "--force", "other"},
                1,
                "",
                "zuvimage: couldn't extract \"OTHER\" to in-the-way/OTHER.prg: couldn't create it "
                "(Is a directory)\n"},
       }) {
    ExpectExtract(dir, c.args, c.status, c.out, c.err);
  }
  // The image is byte for byte what it was. The run through link wrote into this same folder, so
  // it left no further file here.
  EXPECT_EQ(ReadAll(dir / "real/GAMES.zuv"), games);
  EXPECT_EQ(FileNames(dir / "real"), (std::vector<std::string>{"GAMES.zuv", "OTHER.prg"}));
  EXPECT_EQ(ReadAll(dir / "case/\xe9T\xe9-2.prg"), ReadAll(dir / "src/\xe9t\xe9.prg"));
  EXPECT_EQ(std::filesystem::file_size(dir / "long/LONG.prg"), longLength);
  // The builder adds the listing $ to the two files it was given, which makes three entries.
  const ToolRun verify = Zuvimage(dir, {"verify", "long.zuv"});
  EXPECT_EQ(verify.out, "long.zuv: 3 entries, 16733696 bytes: the image is sound\n") << verify.err;
}

}  // namespace
}  // namespace zuv
