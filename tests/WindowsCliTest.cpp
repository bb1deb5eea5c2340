// The tool on Windows, under Wine: drive names, the system disk, a card as drive Q: (its raw
// volume \\.\Q: is the file Q:\card.img, whose length no disk request tells), a card as drive P:
// where the machine allows (its raw volume a loop device over P:\card.img, whose length Wine
// can't tell at all), the console.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "jobs/AdministratorWrite.h"
#include "platform/files/FileSource.h"
#include "platform/files/HandOver.h"
#include "platform/files/UserData.h"
#include "tests/StepLines.h"
#include "tests/TestSupport.h"
#include "tests/ToolRunner.h"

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
    EXPECT_EQ(run.err, "zuvimage: couldn't create output file! (it is on the system disk)\n");
  }
}

// Without an administrator's rights, write says so before it looks at the drive or a source.
TEST(WindowsCli, WriteWithoutElevationTouchesNothing) {
  TempDir dir;
  const Bytes before = ReadAll(kCard);
  const ToolRun run =
      Zuvimage(dir, {"write", "--force", "--yes", "Q:", "missing.prg"}, test::kWithoutElevation);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "zuvimage: writing a drive needs administrator rights: run it from an elevated "
            "prompt\n");
  EXPECT_EQ(ReadAll(kCard), before);
  // Reading needs no such rights (whatever another test has left on the card).
  EXPECT_EQ(Zuvimage(dir, {"list", "Q:"}, test::kWithoutElevation).err.find("administrator"),
            std::string::npos);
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

// Refused before anything is written: a source on the card itself, the card as a build's
// output, an in-place build over one of its own sources.
TEST(WindowsCli, RefusalsThatKeepEveryByte) {
  TempDir dir;
  dir.File("a.prg", 100);
  const Bytes before = ReadAll(kCard);
  test::Bytes source(700, 7);
  {
    std::ofstream("Q:\\on-card.prg", std::ios::binary)
        .write(reinterpret_cast<const char*>(source.data()), 700);
  }
  const ToolRun onCard =
      Zuvimage(dir, {"write", "--force", "--yes", "Q:", "a.prg", "Q:\\on-card.prg"});
  EXPECT_EQ(onCard.status, 1);
  EXPECT_EQ(onCard.err,
            "zuvimage: couldn't open Q:\\on-card.prg! (it is on the drive being written)\n");
  std::filesystem::remove("Q:\\on-card.prg");

  const ToolRun card = Zuvimage(dir, {"build", "-o", "\\\\.\\Q:", "a.prg"});
  EXPECT_EQ(card.status, 1);
  EXPECT_EQ(card.err, "zuvimage: couldn't create output file! (it is a drive)\n");
  // Wine can't say what kind of device its C: volume is: refused all the same.
  const ToolRun system = Zuvimage(dir, {"build", "-o", "\\\\.\\C:", "a.prg"});
  EXPECT_EQ(system.status, 1);
  EXPECT_EQ(system.err.substr(0, 46), "zuvimage: couldn't create output file! (it is ");
  EXPECT_EQ(ReadAll(kCard), before);

  const Bytes image = ReadAll(dir.File("card.zuv", 40000, 3));
  const ToolRun inPlace =
      Zuvimage(dir, {"build", "--in-place", "-o", "card.zuv", "a.prg", "card.zuv"});
  EXPECT_EQ(inPlace.status, 1);
  EXPECT_EQ(inPlace.err, "zuvimage: couldn't open " + (dir / "card.zuv") +
                             "! (it is the image being written)\n");
  EXPECT_EQ(ReadAll(dir / "card.zuv"), image);
}

// A card kept as a set names its raw volume in each row, and `build --set` reads the rows from
// a copy of the card's image in the user's cache folder (%LOCALAPPDATA%\ZUVImage\Cache), gone
// once the image is built: the card's image again. A card that holds no image gives no set.
TEST(WindowsCli, ACardKeptAsASet) {
  TempDir dir;
  dir.File("a.prg", 3000, 1);
  dir.File("b.prg", 500, 2);
  {
    std::fstream card(kCard, std::ios::binary | std::ios::in | std::ios::out);
    const std::string zeros(65536, '\0');
    card.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  ToolRun run = Zuvimage(dir, {"set", "--force", "Q:", "-o", "blank.zuvset"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "zuvimage: \\\\.\\Q: holds no card image! (the directory area is blank (every byte "
            "0x00))\nzuvimage: no card set saved\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "blank.zuvset"));

  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "card.zuv", "a.prg", "b.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "card.zuv");
  ASSERT_EQ(Zuvimage(dir, {"build", "--in-place", "-o", kCard, "a.prg", "b.prg"}).status, 0);
  run = Zuvimage(dir, {"set", "--force", "Q:", "-o", "card.zuvset"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes set = ReadAll(dir / "card.zuvset");
  EXPECT_NE(std::string(set.begin(), set.end()).find(R"("source": "\\\\.\\Q:")"), std::string::npos)
      << std::string(set.begin(), set.end());
  const Result<std::string> cache = platform::UserCacheFolder();
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, std::string(std::getenv("LOCALAPPDATA")) + "\\ZUVImage\\Cache");
  const auto copies = [&] {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(*cache, error)) {
      names.push_back(file.path().filename().string());
    }
    return names;
  };
  const std::vector<std::string> before = copies();
  run = Zuvimage(dir, {"build", "--force", "--set", "card.zuvset", "-o", "back.zuv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir / "back.zuv"), image);
  EXPECT_EQ(copies(), before);
}

TEST(WindowsCli, AReadOnlyImageIsNotReplaced) {
  TempDir dir;
  dir.File("a.prg", 100);
  const Bytes image = ReadAll(dir.File("card.zuv", 5000, 3));
  std::filesystem::permissions(dir.Path() / "card.zuv", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "-o", "card.zuv", "a.prg"},
        std::vector<std::string>{"build", "--in-place", "-o", "card.zuv", "a.prg"}}) {
    const ToolRun run = Zuvimage(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.substr(0, 40), "zuvimage: couldn't create output file! (") << run.err;
  }
  EXPECT_EQ(ReadAll(dir / "card.zuv"), image);
  std::filesystem::permissions(dir.Path() / "card.zuv", std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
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

// A volume that tells no length is read as far as the image needs.
TEST(WindowsCli, ListAndVerifyACardWhoseVolumeHasNoLength) {
  if (!std::filesystem::exists("P:\\card.img")) GTEST_SKIP() << "no drive P: (loop devices)";
  TempDir dir;
  dir.File("GAME.PRG", 1000);
  ASSERT_EQ(Zuvimage(dir, {"build", "--in-place", "-o", "P:\\card.img", "GAME.PRG"}).status, 0);
  const ToolRun list = Zuvimage(dir, {"list", "P:"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.substr(0, list.out.find("\n\n")),
            "31337 \"SIMPLE ZUV V1.0 \" AD 2A\n"
            "4    \"GAME\"             PRG\n"
            "63999 \"BLOCKS FREE.");
  const ToolRun verify = Zuvimage(dir, {"verify", "P:"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "P:: 2 entries, 33792 bytes: the image is sound\n");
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

// A name Windows opens as a device is never taken for a file by build (but NUL, and with
// --in-place) nor for a folder by extract; a drive that isn't there and a folder whose path is
// too long for Windows are refused with their true reason. Nothing is made for any of them.
TEST(WindowsCli, DevicesMissingDrivesAndLongPathsAreRefusedBeforeAnythingIsMade) {
  TempDir dir;
  dir.File("a.prg", 100);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "img.zuv", "a.prg"}).status, 0);
  const std::string deep = std::string(100, 'd') + "\\" + std::string(100, 'e') + "\\" +
                           std::string(100, 'f');  // 302 characters below the folder
  const std::string deepFull = dir / deep;
  const auto asFile = [](const std::string& name) {
    return "zuvimage: couldn't create output file! (" + name +
           " is a device on Windows, not a file; --in-place writes to the device)\n";
  };
  const auto asFolder = [](const std::string& name, const std::string& why) {
    return "zuvimage: couldn't create folder " + name + "! (" + why + ")\n";
  };
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {
           Case{{"build", "-o", "aux.zuv", "a.prg"}, asFile("aux.zuv")},
           Case{{"build", "-o", "COM1", "a.prg"}, asFile("COM1")},
           Case{{"build", "-o", "con.zuv", "a.prg"}, asFile("con.zuv")},
           Case{{"build", "-o", "out\\Prn.txt", "a.prg"}, asFile("out\\Prn.txt")},
           Case{{"build", "-o", "nul.zuv", "a.prg"}, asFile("nul.zuv")},
           Case{{"extract", "img.zuv", "-d", "NUL"},
                asFolder("NUL", "it is a device on Windows, not a folder")},
           Case{{"extract", "img.zuv", "-d", "CON"},
                asFolder("CON", "it is a device on Windows, not a folder")},
           Case{{"extract", "img.zuv", "-d", "X:\\out"},
                asFolder("X:\\out", "there is no drive X:")},
           Case{{"extract", "img.zuv", "-d", deep},
                asFolder(deep, "its path is " + std::to_string(deepFull.size()) +
                                   " characters long, more than the 236 Windows takes for a "
                                   "folder of files")},
       }) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.status, 1) << c.args[2];
    EXPECT_EQ(run.err, c.err) << c.args[2];
  }
  EXPECT_EQ(test::FileNames(dir), (std::vector<std::string>{"a.prg", "img.zuv"}));

  // NUL throws the image away; --in-place writes to the device it names.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "-o", "nul", "a.prg"},
        std::vector<std::string>{"build", "--in-place", "-o", "nul.zuv", "a.prg"}}) {
    const ToolRun run = Zuvimage(dir, args);
    EXPECT_EQ(run.status, 0) << args[2] << run.err;
  }
  // What is printed has one separator, the system's.
  const ToolRun slashed = Zuvimage(dir, {"extract", "img.zuv", "-d", "out/sub"});
  EXPECT_EQ(slashed.status, 0) << slashed.err;
  EXPECT_EQ(slashed.out, "out\\sub\\A.prg: 100 bytes\n");
}

// The last entry of a card, a nested image whose fields fix its length, has that length exactly,
// as on Linux: on a volume whose length no disk request tells (Q:) and on one whose length Wine
// can't tell at all (P:).
TEST(WindowsCli, TheLastEntryOfACardHasItsExactLength) {
  TempDir dir;
  dir.File("a.prg", 100);
  dir.File("GAME.PRG", 1000);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "game.zuv", "GAME.PRG"}).status, 0);
  for (const std::string card : {"Q:", "P:"}) {
    const std::string image = card + "\\card.img";
    if (!std::filesystem::exists(image)) continue;  // no drive P: (loop devices)
    ASSERT_EQ(Zuvimage(dir, {"build", "--in-place", "-o", image, "a.prg", "game.zuv"}).status, 0);
    const ToolRun list = Zuvimage(dir, {"list", "--json", card});
    EXPECT_EQ(list.status, 0) << card << list.err;
    EXPECT_NE(list.out.find("\"name\":\"GAME\",\"nested\":true,\"offset\":33280,\"size\":33792,"
                            "\"length\":33792,\"lengthIsMinimum\":false}"),
              std::string::npos)
        << card << list.out;
  }
}

// Entry names are Latin-1: each byte becomes the character of that number, whatever the code
// page, and the printed line shows it in UTF-8, as the console is told to take it.
TEST(WindowsCli, ExtractWritesLatin1NamesAsTheyAre) {
  TempDir dir;
  dir.File("AAAA.PRG", 100, 1);
  dir.File("BBBB.PRG", 200, 2);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "img.zuv", "AAAA.PRG", "BBBB.PRG"}).status, 0);
  Bytes image = ReadAll(dir / "img.zuv");
  test::PatchDirectory(image, "AAAA", "\xe9T\xe9\xe0");
  test::PatchDirectory(
      image, "BBBB",
      "\xc9T\xc9\xc0");  // the same name in capitals: a file system that ignores case
  dir.Write("img.zuv", image);

  const ToolRun run = Zuvimage(dir, {"extract", "img.zuv", "-d", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "out\\\xc3\xa9T\xc3\xa9\xc3\xa0.prg: 100 bytes\n"
            "out\\\xc3\x89T\xc3\x89\xc3\x80-2.prg: 200 bytes\n");
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / L"out" / L"\u00e9T\u00e9\u00e0.prg"), 100u);
  EXPECT_EQ(std::filesystem::file_size(dir.Path() / L"out" / L"\u00c9T\u00c9\u00c0-2.prg"), 200u);
}

// Files that take a while to write, in `dir`: BIG.PRG (100 MB) and big.zuv, its image; and
// old.zuv, an image a build may replace, whose bytes it returns.
Bytes LongWriteAndOldImage(const TempDir& dir) {
  std::ofstream(dir.Path() / "BIG.PRG").close();
  std::filesystem::resize_file(dir.Path() / "BIG.PRG", 100'000'000);
  EXPECT_EQ(Zuvimage(dir, {"build", "-o", "big.zuv", "BIG.PRG"}).status, 0);
  return ReadAll(dir.File("old.zuv", 100, 7));
}

// Ctrl+C while a file is being written leaves no temporary file: not in extract's folder, not
// beside a build's image. The old image stays as it was.
TEST(WindowsCli, CtrlCLeavesNoTemporaryFile) {
  TempDir dir;
  const Bytes old = LongWriteAndOldImage(dir);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"extract", "big.zuv", "-d", "out"},
        std::vector<std::string>{"build", "-o", "old.zuv", "BIG.PRG"}}) {
    SCOPED_TRACE(args.front());
    Zuvimage(dir, args, test::kInterruptedWhileWriting);
    std::filesystem::create_directory(dir.Path() / "out");
    EXPECT_EQ(test::FileNames(dir),
              (std::vector<std::string>{"BIG.PRG", "big.zuv", "old.zuv", "out"}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() / "out"));
    EXPECT_EQ(ReadAll(dir / "old.zuv"), old);
  }
}

// A run ended by TerminateProcess leaves its temporary file; the next save or extract into that
// folder removes it, says so, and leaves nothing beside its own files. The old image stays whole.
TEST(WindowsCli, WhatKilledRunsLeftIsRemovedByTheNextRun) {
  TempDir dir;
  const Bytes old = LongWriteAndOldImage(dir);
  std::filesystem::create_directory(dir.Path() / "out");
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    std::vector<std::string> left;  // the folder's names after the next run
  };
  for (const Case& c : {
           Case{{"extract", "big.zuv", "-d", "out"}, "out", {"BIG.prg"}},
           Case{
               {"build", "-o", "old.zuv", "BIG.PRG"}, "", {"BIG.PRG", "big.zuv", "old.zuv", "out"}},
       }) {
    SCOPED_TRACE(c.args.front());
    Zuvimage(dir, c.args, test::kKilledWhileWriting);
    EXPECT_EQ(ReadAll(dir / "old.zuv"), old);
    const std::string folder = c.folder.empty() ? platform::PathBytes(dir.Path()) : dir / c.folder;
    const ToolRun next = Zuvimage(dir, c.args);
    EXPECT_EQ(next.status, 0) << next.err;
    const std::string said =
        "zuvimage: removed 1 temporary file that a run stopped before finishing left in " + folder +
        "\n";
    EXPECT_EQ(next.err.substr(0, said.size()), said);
    EXPECT_EQ(test::FileNames(folder), c.left);
  }
}

// The tool as the window starts it to write a card, handed the files of a private folder: an
// order, a file or a card it must not trust is refused before any card is touched, and said in
// the progress file, whose last line is the record; with no progress file to say it in, on the
// console.
TEST(WindowsCli, AWriteOrderTrustsOnlyWhatWasHandedOver) {
  TempDir dir;
  dir.File("a.prg", 100);
  const Bytes card = ReadAll(kCard);
  struct Case {
    const char* what;
    // Spoils the hand-over in `folder` (ending in its separator), its image built already.
    std::function<void(const std::string& folder)> spoil;
    const char* said;  // the message in the progress file, with its reason
  };
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const Case cases[] = {
      {"a card not on the removable-drive list", [](const std::string&) {},
       // Escaped in the file: each backslash doubled.
       "message\tthe card was not written\t\\\\\\\\.\\\\Q: is not a removable drive (see "
       "zuvimage drives; --force writes it anyway)"},
      {"no order", [&](const std::string& folder) { write(folder + "order", "hello\n"); },
       "message\tthe write's order was refused\tit is no write order of this version"},
      {"an order too long",
       [&](const std::string& folder) {
         write(folder + "order", std::string(jobs::kMaxOrderLength + 1, '\n'));
       },
       "message\tthe write's order was refused\tit is longer than such a file can be"},
      {"an order others may change",
       [](const std::string& folder) { ASSERT_TRUE(test::LetEveryoneChange(folder + "order")); },
       "message\tthe write's order was refused\tothers may change it"},
      {"an image of another folder",
       [&](const std::string& folder) {
         jobs::WriteOrder elsewhere;
         elsewhere.device = "Q:";
         elsewhere.image = kCard;
         write(folder + "order", jobs::FormatOrder(elsewhere));
       },
       "message\tthe write's order was refused\tit names an image of another folder"},
      {"an image with a second name",
       [](const std::string& folder) {
         std::filesystem::create_hard_link(folder + "image.zuv", folder + "other.zuv");
       },
       "message\tthe image to write was refused\tit has more than one name"},
      {"no progress file",
       [](const std::string& folder) { std::filesystem::remove(folder + "progress"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result<std::string> made = platform::MakePrivateFolder();
    ASSERT_TRUE(made.IsOk()) << made.Reason();
    const std::string folder = *made + "\\";
    ASSERT_EQ(Zuvimage(dir, {"build", "-o", folder + "image.zuv", "a.prg"}).status, 0);
    write(folder + "progress", "");
    jobs::WriteOrder order;
    order.device = "Q:";
    order.image = folder + "image.zuv";
    write(folder + "order", jobs::FormatOrder(order));
    c.spoil(folder);

    const ToolRun run = Zuvimage(dir, {"write-order", folder + "order"});
    EXPECT_EQ(run.status, 1);
    if (c.said) {
      EXPECT_EQ(run.err, "");
      const Bytes bytes = ReadAll(folder + "progress");
      const std::string progress(bytes.begin(), bytes.end());
      EXPECT_NE(progress.find(std::string(c.said) + "\n"), std::string::npos) << progress;
      EXPECT_EQ(progress.substr(progress.rfind('\n', progress.size() - 2) + 1, 7), "record\t");
    } else {
      EXPECT_EQ(run.err.substr(0, 10), "zuvimage: ");
      EXPECT_NE(run.err.find("progress"), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadAll(kCard), card);
    std::filesystem::remove_all(*made);
  }
}

// The window's write through the tool started with the system's "run as administrator" (under
// Wine, with this process's own rights): the tool's refusal comes back as the window's message,
// and the hand-over's folder is gone.
TEST(WindowsCli, TheWindowsWriteThroughTheToolReportsBack) {
  TempDir dir;
  const Bytes card = ReadAll(kCard);
  BuildRequest request;
  request.sources = {dir.File("a.prg", 100)};
  request.openSource = platform::OpenFileSource;
  test::StepLines steps;
  const jobs::CardWriteRecord record = jobs::WriteCardThroughTool(
      request, "Q:", jobs::CardWriteOptions{}, steps, jobs::AdministratorTool());
  EXPECT_FALSE(record.Succeeded());
  EXPECT_EQ(record.opened, jobs::StepOutcome::NotAsked);
  EXPECT_EQ(steps.lines, std::vector<std::string>{
                             "the card was not written (\\\\.\\Q: is not a removable drive (see "
                             "zuvimage drives; --force writes it anyway))"});
  EXPECT_EQ(ReadAll(kCard), card);
  const Result<std::string> data = platform::UserDataFolder();
  ASSERT_TRUE(data.IsOk());
  EXPECT_TRUE(std::filesystem::is_empty(*data + "\\hand-over"));
}

}  // namespace
}  // namespace zuv
