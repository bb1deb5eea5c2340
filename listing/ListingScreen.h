// The listing as the machine's LIST puts it on its 40-column screen, and as a picture in the
// machine's start-up colours.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/ImageReader.h"
#include "listing/CharacterSet.h"

namespace zuv::listing {

constexpr int kScreenColumns = 40;
constexpr int kScreenRows = 25;
constexpr int kBorderCells = 4;  // the border around the screen, on every side
constexpr int kMostScale = 4;

// The keyword LIST spells out for a byte of 0x80 or more outside quotes; empty for the bytes
// past the keyword table (0xCC to 0xFE), which then print as their characters, and for 0xFF,
// which is the character pi.
std::string KeywordOf(std::uint8_t byte);

// One row of the screen: up to 40 characters; blanks past its end.
using ScreenRow = std::vector<ShownCharacter>;

// The rows LIST fills: each line as its number, a space and its text, continued on the next
// row past 40 characters. Outside quotes, bytes of 0x80 or more are spelled out as keywords,
// 0x12 shows the rest of the line reversed, 0x0D starts a new row (reverse off) and the other
// control codes draw nothing; inside quotes every byte is a character.
std::vector<ScreenRow> ScreenRows(const std::vector<ListingLine>& lines);

// The rows as plain text, one line a row, for a screen reader: letters, digits and punctuation
// as ASCII (the pound sign as '\\', the arrows as '^' and '_'), the graphic characters as
// blanks; blanks at a row's end are left out.
std::string ScreenText(const std::vector<ScreenRow>& rows);

// RGBA pixels, row by row, 4 bytes a pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// The rows on a screen of at least 25 rows (more when the listing needs them) inside its
// border, light blue characters on dark blue, each pixel drawn as `scale` x `scale` (1 to 4,
// clamped).
Picture DrawScreen(const std::vector<ScreenRow>& rows, const CharacterSet& characters, int scale);

}  // namespace zuv::listing
