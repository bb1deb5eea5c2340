// Windows has no font library to find and draw the font with: its characters, drawn once on
// Linux by zuv-make-character-set, are compiled in. The Linux build checks the table against
// the font.
#include "listing/FontCharacterSet.h"

namespace zuv::listing {

namespace {
constexpr CharacterSet kCharacters = {{
#include "listing/CharacterSetTable.inc"
}};
}  // namespace

Result<CharacterSet> LoadCharacterSet() {
  return kCharacters;
}

}  // namespace zuv::listing
