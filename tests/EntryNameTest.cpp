/*
 * Checks how DeriveEntryName turns a path into an entry's name and its nested flag. One
 * parameterized test runs a table of paths, each with its own separator, so Windows and POSIX
 * paths are tested on either system. A second test covers the length limit, which acts before the
 * extension rules.
 */
#include <gtest/gtest.h>

#include "image/EntryName.h"

namespace zuv {
namespace {

struct NameCase {
  std::string path;
  char separator;
  std::string name;
  bool nested;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.path; }
};

class EntryNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(EntryNameTest, DerivesNameAndFlag) {
  const NameCase& c = GetParam();
  const EntryName result = DeriveEntryName(c.path, c.separator);
  EXPECT_EQ(result.name, c.name);
  EXPECT_EQ(result.nested, c.nested);
}

// The name stops where the extension begins, even with more behind it: x.prgx gives X. In
// a.prg.zuv the .prg comes first, so the entry is not nested, while a.zuv.prg is. Only ASCII
// letters change to upper case, so \xe4 stays.
INSTANTIATE_TEST_SUITE_P(
    Rules, EntryNameTest,
    testing::Values(NameCase{"C:\\GAMES\\Boulder.prg", '\\', "BOULDER", false},
                    NameCase{"D:\\DISKS\\tools.zuv", '\\', "TOOLS", true},
                    NameCase{"D:\\DISKS\\pics.IMG", '\\', "PICS", true},
                    NameCase{"C:\\X\\demo.zip", '\\', "DEMO", false},
                    NameCase{"C:\\X\\read.me", '\\', "READ.ME", false},
                    NameCase{"C:\\X\\a.prg.zuv", '\\', "A", false},
                    NameCase{"C:\\X\\a.zuv.prg", '\\', "A", true},
                    NameCase{"C:\\X\\x.prgx", '\\', "X", false},
                    NameCase{"C:\\X\\.prg", '\\', "", false},
                    NameCase{"no-separator.prg", '\\', "NO-SEPARATOR", false},
                    // Only the given separator splits; the other is part of the name.
                    NameCase{"C:\\X/y\\z/game.prg", '\\', "Z/GAME", false},
                    NameCase{"/home/u/dir\\name.prg", '/', "DIR\\NAME", false},
                    NameCase{"/home/u/Mixed\xe4.Prg", '/', "MIXED\xe4", false},
                    NameCase{"$", '/', "$", false}));

TEST(EntryNameLength, CutsTo127BytesBeforeTheExtensionRules) {
  const std::string stem(125, 'a');
  // 125 + ".prg" is 129 bytes: the cut leaves ".p", so no extension rule applies.
  EXPECT_EQ(DeriveEntryName("/x/" + stem + ".prg", '/').name, std::string(125, 'A') + ".P");
  // 123 + 4 is exactly 127 bytes: the extension survives the cut, is removed and sets the flag.
  EXPECT_EQ(DeriveEntryName("/x/" + std::string(123, 'b') + ".zuv", '/').name,
            std::string(123, 'B'));
  EXPECT_TRUE(DeriveEntryName("/x/" + std::string(123, 'b') + ".zuv", '/').nested);
}

}  // namespace
}  // namespace zuv
