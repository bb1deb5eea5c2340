// Writes the character set drawn from the installed font as C++ to standard output: the table
// the Windows build compiles in, where there is no font library. Run it on Linux with the font
// installed:  zuv-make-character-set > listing/CharacterSetTable.inc
#include <cstdio>

#include "listing/FontCharacterSet.h"

int main() {
  const auto characters = zuv::listing::LoadCharacterSet();
  if (!characters) {
    std::fprintf(stderr, "zuv-make-character-set: %s\n", characters.Message().c_str());
    return 1;
  }
  std::printf(
      "// Made by zuv-make-character-set from the font \"%s\" (%s), SIL Open Font "
      "License 1.1:\n// see FONT-LICENSE beside this file. Do not edit.\n",
      zuv::listing::kFontFamily, zuv::listing::kFontPackage);
  for (int code = 0; code < zuv::listing::kScreenCodes; ++code) {
    std::printf("{{");
    for (int row = 0; row < zuv::listing::kCellSize; ++row) {
      std::printf("0x%02X%s",
                  (*characters)[static_cast<std::size_t>(code)][static_cast<std::size_t>(row)],
                  row + 1 < zuv::listing::kCellSize ? ", " : "");
    }
    std::printf("}},  // 0x%02X\n", code);
  }
  return 0;
}
