// The characters compiled into the Windows build are the installed font's: the table can't drift
// from the font it was made from. Run where the font is, on Linux.
#include <gtest/gtest.h>

#include "listing/FontCharacterSet.h"

namespace zuv::listing {
namespace {

TEST(CharacterSetTable, IsTheFontsCharacters) {
  const CharacterSet table = {{
#include "listing/CharacterSetTable.inc"
  }};
  const Result<CharacterSet> font = LoadCharacterSet();
  ASSERT_TRUE(font.IsOk()) << font.Message();
  EXPECT_EQ(table, *font);
}

}  // namespace
}  // namespace zuv::listing
