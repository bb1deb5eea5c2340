// The machine's character set from the font drawn after it.
#pragma once

#include "image/Status.h"
#include "listing/CharacterSet.h"

namespace zuv::listing {

// The font's family name and the Debian package that installs it.
constexpr const char* kFontFamily = "C-64";
constexpr const char* kFontPackage = "fonts-sixtyfour";

// The 128 screen codes drawn by the font on a grid of 8 x 8 pixel cells. Fails, saying which
// font and package are missing, when the system has no such font; and when the font lacks one
// of the characters, naming it.
Result<CharacterSet> LoadCharacterSet();

}  // namespace zuv::listing
