/*
 * Lays a listing out as the machine's screen would show it, then turns the rows into plain text or
 * an RGBA picture. ScreenRows feeds characters one at a time to a writer that wraps them, while it
 * follows quotes, keywords and the control codes it acts on. ScreenText and DrawScreen each work
 * from finished rows and know nothing of BASIC: what is a keyword or a control code is settled
 * before them.
 */
#include "listing/ListingScreen.h"

#include <algorithm>

#include "image/BasicProgram.h"

namespace zuv::listing {

namespace {

constexpr std::uint8_t kQuote = 0x22;
constexpr std::uint8_t kReturn = 0x0D;
constexpr std::uint8_t kReverseOn = 0x12;

struct Rgb {
  std::uint8_t r, g, b;
};
constexpr Rgb kDarkBlue = {0x35, 0x28, 0x79};
constexpr Rgb kLightBlue = {0x6C, 0x5E, 0xB5};

// Puts characters on rows as the screen does, wrapping at 40 columns.
class RowWriter {
 public:
  void Put(ShownCharacter c) {
    // Wraps when the next character comes, not when the row fills, so a line that ends at column
    // 40 has no further row begun; EndLine sees to that case.
    if (rows_.empty() || rows_.back().size() == kScreenColumns) rows_.emplace_back();
    rows_.back().push_back(c);
  }
  void PutText(const std::string& text, bool reversed) {
    for (const char c : text) {
      ShownCharacter shown = CharacterOf(static_cast<std::uint8_t>(c));
      shown.reversed = shown.reversed || reversed;
      Put(shown);
    }
  }
  void NewRow() { rows_.emplace_back(); }
  // The end of a line: a line that filled its last row leaves the row after it blank, as the
  // screen's 40th column moves the cursor on before the line's end moves it once more.
  void EndLine() {
    if (!rows_.empty() && rows_.back().size() == kScreenColumns) rows_.emplace_back();
  }
  std::vector<ScreenRow> Take() { return std::move(rows_); }

 private:
  std::vector<ScreenRow> rows_;
};

}  // namespace

std::string KeywordOf(std::uint8_t byte) {
  return BasicKeyword(byte);
}

std::vector<ScreenRow> ScreenRows(const std::vector<ListingLine>& lines) {
  RowWriter out;
  for (const ListingLine& line : lines) {
    out.NewRow();
    out.PutText(std::to_string(line.number) + " ", false);
    // Both states start afresh with each line, so an unclosed quote or a reverse-on ends with its
    // line.
    bool quoted = false;
    bool reversed = false;
    for (const char c : line.text) {
      const auto byte = static_cast<std::uint8_t>(c);
      // Toggled before the test below, so a closing quote finds `quoted` already false; the test's
      // second half still prints it as a character.
      if (byte == kQuote) quoted = !quoted;
      if (quoted || byte == kQuote) {
        ShownCharacter shown = CharacterOf(byte);
        // A control code in quotes is reversed already and stays so under reverse-on, rather than
        // turning back to normal.
        shown.reversed = shown.reversed || reversed;
        out.Put(shown);
      } else if (const std::string keyword = KeywordOf(byte); !keyword.empty()) {
        out.PutText(keyword, reversed);
      } else if (byte == kReverseOn) {
        reversed = true;
      } else if (byte == kReturn) {
        reversed = false;
        out.NewRow();
      } else if (!CharacterOf(byte).reversed) {
        // Control codes not handled above come back from CharacterOf as reversed, and so print
        // nothing outside quotes.
        ShownCharacter shown = CharacterOf(byte);
        shown.reversed = reversed;
        out.Put(shown);
      }
    }
    out.EndLine();
  }
  return out.Take();
}

std::string ScreenText(const std::vector<ScreenRow>& rows) {
  std::string text;
  for (const ScreenRow& row : rows) {
    std::string line;
    for (const ShownCharacter& shown : row) {
      const int code = shown.screenCode;
      // Screen codes 0 to 31 are '@', the letters and five signs, 32 to 63 ASCII's own.
      line += code < 32 ? static_cast<char>('@' + code) : code < 64 ? static_cast<char>(code) : ' ';
    }
    // In a row of nothing but spaces find_last_not_of gives npos, and npos + 1 is 0, so the whole
    // line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    text += line + "\n";
  }
  return text;
}

Picture DrawScreen(const std::vector<ScreenRow>& rows, const CharacterSet& characters, int scale) {
  // At least 1, so that `cell` is never 0 in the divisions below.
  scale = std::clamp(scale, 1, kMostScale);
  // A short listing still gets a full screen; a longer one makes the picture taller.
  const int screenRows = std::max<int>(kScreenRows, static_cast<int>(rows.size()));
  const int cell = kCellSize * scale;
  Picture picture;
  picture.width = (kScreenColumns + 2 * kBorderCells) * cell;
  picture.height = (screenRows + 2 * kBorderCells) * cell;
  const auto at = [](int index) { return static_cast<std::size_t>(index); };
  picture.rgba.resize(at(picture.width) * at(picture.height) * 4);
  auto put = [&](int x, int y, Rgb color) {
    std::uint8_t* p = &picture.rgba[(at(y) * at(picture.width) + at(x)) * 4];
    p[0] = color.r;
    p[1] = color.g;
    p[2] = color.b;
    p[3] = 0xFF;
  };
  const int left = kBorderCells * cell;
  const int top = kBorderCells * cell;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const bool inside =
          x >= left && x < left + kScreenColumns * cell && y >= top && y < top + screenRows * cell;
      if (!inside) {
        put(x, y, kLightBlue);
        continue;
      }
      const int column = (x - left) / cell;
      const int row = (y - top) / cell;
      bool lit = false;
      if (at(row) < rows.size() && at(column) < rows[at(row)].size()) {
        const ShownCharacter c = rows[at(row)][at(column)];
        const Glyph& glyph = characters[c.screenCode & 0x7F];
        // At scale 2 a cell is 16 pixels wide: 37 pixels from the left edge is column 2, 37 % 16 =
        // 5, and 5 / 2 = 2 is the glyph's pixel, in bit 7 - 2 = 5.
        const int gx = (x - left) % cell / scale;
        const int gy = (y - top) % cell / scale;
        lit = ((glyph[at(gy)] >> (7 - gx)) & 1) != 0;
        // Reversing swaps lit and unlit. Cells past a row's end never get here and stay
        // background.
        lit = lit != c.reversed;
      }
      put(x, y, lit ? kLightBlue : kDarkBlue);
    }
  }
  return picture;
}

}  // namespace zuv::listing
