// The 8-bit machine's upper-case character set as 8 x 8 pixel cells, and how the listing's
// bytes become its characters.
#pragma once

#include <array>
#include <cstdint>

namespace zuv::listing {

constexpr int kCellSize = 8;
constexpr int kScreenCodes = 128;  // the reversed half is drawn by inverting these

// One cell: a row a byte, top row first, the leftmost pixel in the top bit.
using Glyph = std::array<std::uint8_t, kCellSize>;
using CharacterSet = std::array<Glyph, kScreenCodes>;

// Where the font drawn after the machine's characters keeps the glyph of each screen code:
// ASCII for letters, digits and punctuation, Unicode's block and box characters for most
// graphics, and the font's private-use code points for those Unicode had no place for.
char32_t CodePointOf(int screenCode);

// A byte the listing prints, as the screen shows it.
struct ShownCharacter {
  int screenCode = 0;     // 0 to 127
  bool reversed = false;  // a control code in quotes shows as its reversed character
};

// The character the screen shows for `byte` printed in quotes, where nothing is acted on;
// every byte has one. Outside quotes only bytes 0x20 to 0x7F and 0xA0 to 0xFF print as
// characters like this: the others are control codes the machine acts on.
ShownCharacter CharacterOf(std::uint8_t byte);

}  // namespace zuv::listing
