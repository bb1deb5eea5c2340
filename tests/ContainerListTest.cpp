// zuvimage list of containers, run as a user would.
#include <gtest/gtest.h>

#include "tests/CollectionsSupport.h"
#include "tests/ToolRunner.h"

namespace zuv::test {
namespace {

// A tape image of one program at 0x0801 whose end address is wrong.
Bytes MisendedTape(const Bytes& data) {
  // The image is 96 bytes of header and directory entry, and the program's data follows from byte
  // 96.
  Bytes tape(96, 0);
  const std::string signature = "C64 tape image file";
  std::copy(signature.begin(), signature.end(), tape.begin());
  tape[34] = 1;
  tape[64] = 1;
  tape[65] = 0x82;
  tape[66] = 0x01;
  tape[67] = 0x08;
  // The end address is stored low byte first, so these two bytes give $C3C6. For the 100 bytes the
  // test passes, the end that fits is 0x0801 + 100 = $0865, which is the value the list must say
  // it took instead.
  tape[68] = 0xC6;
  tape[69] = 0xC3;
  // Where the data starts in the file. It must stay equal to the 96 bytes built above, since the
  // data is appended right there.
  tape[72] = 96;
  const std::string name = "GAME            ";
  // The name field takes 16 characters, padded with blanks; the list is expected to show it as
  // GAME, without them.
  std::copy(name.begin(), name.end(), tape.begin() + 80);
  tape.insert(tape.end(), data.begin(), data.end());
  return tape;
}

// The tape's program is listed as 102 bytes because its two-byte load address counts along with
// the 100 bytes of data, while the PC64 program's 600 bytes already are the whole program. A
// skipped or mended file still ends with status 0; a container that can't be read gives 1.
TEST(ContainerList, ShowsWhatUnpackTakesAndWhatItLeaves) {
  TempDir dir;
  dir.Write("hello.p00", Pc64File("HELLO\x07", Pattern(600)));
  dir.Write("notes.s00", Pc64File("NOTES", Pattern(10)));
  dir.Write("game.t64", MisendedTape(Pattern(100)));
  dir.File("short.d64", 1000);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"list", "hello.p00"},
            0,
            "hello.p00: a PC64 file, 1 program\n"
            "\"HELLO\\x07\"               600 bytes      3 blocks  PRG\n",
            ""},
           {{"list", "notes.s00"},
            0,
            "notes.s00: a PC64 file, 0 programs\n"
            "notes.s00: NOTES is SEQ, no program; skipped\n",
            ""},
           {{"list", "game.t64"},
            0,
            "game.t64: a tape image, 1 program\n"
            "\"GAME\"                    102 bytes      1 blocks  PRG\n"
            "game.t64: GAME: its end address $C3C6 disagrees with the 100 bytes of its data; "
            "taken as $0865\n",
            ""},
           {{"list", "--json", "game.t64"},
            0,
            R"({"container":"game.t64","entries":[{"name":"GAME","nested":false,"length":102,)"
            R"("blocks":1,"origin":"game.t64: GAME"}],"notes":[{"kind":"mended","text":"game.t64: )"
            R"(GAME: its end address $C3C6 disagrees with the 100 bytes of its data; taken as )"
            R"($0865"}]})"
            "\n",
            ""},
           {{"list", "short.d64"},
            1,
            "",
            "zuvimage: short.d64 is not a disk image (its length is that of no D64, D71 or D81 "
            "disk image)\n"},
           {{"list", "missing.d64"}, 1, "", ""},
       }) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    // An empty err means that stderr is not compared, as for missing.d64, where just the status
    // and the empty output count.
    if (!c.err.empty()) {
      EXPECT_EQ(run.err, c.err) << c.args.back();
    }
  }
}

}  // namespace
}  // namespace zuv::test
