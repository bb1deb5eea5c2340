// Finds the font through fontconfig and draws each character with FreeType in monochrome at
// 8 pixels an em, where one font unit square is one pixel of the machine's.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <memory>
#include <string>

#include "listing/FontCharacterSet.h"
#include "listing/LoadedFunctions.h"

namespace zuv::listing {

namespace {

// A function called through `fc` must be named here: the table that LoadFontconfig returns gets
// its members from this list.
#define ZUV_FONTCONFIG_FUNCTIONS(X) \
  X(FcInit)                         \
  X(FcPatternCreate)                \
  X(FcPatternAddString)             \
  X(FcConfigSubstitute)             \
  X(FcDefaultSubstitute)            \
  X(FcFontMatch)                    \
  X(FcPatternGetString)             \
  X(FcPatternDestroy)
ZUV_LOADED_FUNCTIONS(Fontconfig, LoadFontconfig, "libfontconfig.so.1", ZUV_FONTCONFIG_FUNCTIONS)

#define ZUV_FREETYPE_FUNCTIONS(X) \
  X(FT_Init_FreeType)             \
  X(FT_Done_FreeType)             \
  X(FT_New_Face)                  \
  X(FT_Done_Face)                 \
  X(FT_Set_Pixel_Sizes)           \
  X(FT_Get_Char_Index)            \
  X(FT_Load_Glyph)
ZUV_LOADED_FUNCTIONS(FreeType, LoadFreeType, "libfreetype.so.6", ZUV_FREETYPE_FUNCTIONS)

struct PatternFree {
  // The table isn't checked for null here: a Pattern is made only after FindFontFile has found it
  // loaded, and unique_ptr doesn't call this for a null pattern.
  void operator()(FcPattern* p) const { LoadFontconfig()->FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;

struct LibraryFree {
  void operator()(FT_Library l) const { LoadFreeType()->FT_Done_FreeType(l); }
};
struct FaceFree {
  void operator()(FT_Face f) const { LoadFreeType()->FT_Done_Face(f); }
};

std::string Missing() {
  return std::string("the font \"") + kFontFamily + "\" isn't installed (Debian package " +
         kFontPackage + ")";
}

// The file of the font whose family is exactly kFontFamily: fontconfig offers its best match
// for any name, so the family it found is checked.
Result<std::string> FindFontFile() {
  const Fontconfig* fc = LoadFontconfig();
  if (!fc)
    return Result<std::string>::Error("fontconfig (Debian package libfontconfig1) can't be loaded");
  if (!fc->FcInit()) return Result<std::string>::Error("fontconfig can't start");
  Pattern wanted(fc->FcPatternCreate());
  if (!wanted || !fc->FcPatternAddString(wanted.get(), FC_FAMILY,
                                         reinterpret_cast<const FcChar8*>(kFontFamily))) {
    return Result<std::string>::Error("fontconfig can't start");
  }
  // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
  // rules first and then the defaults for what is still unset. Null stands for the current
  // configuration.
  fc->FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
  fc->FcDefaultSubstitute(wanted.get());
  FcResult result = FcResultNoMatch;
  Pattern found(fc->FcFontMatch(nullptr, wanted.get(), &result));
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  // The order matters: `family` and `file` are set only where their lookup matched, so each result
  // is tested before the string is read. Index 0 means that only the match's first family name is
  // compared.
  if (!found || fc->FcPatternGetString(found.get(), FC_FAMILY, 0, &family) != FcResultMatch ||
      std::string(reinterpret_cast<const char*>(family)) != kFontFamily ||
      fc->FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch) {
    return Result<std::string>::Error(Missing());
  }
  // Copied before `found` goes, since the string belongs to the pattern.
  return std::string(reinterpret_cast<const char*>(file));
}

std::string Hex(char32_t c) {
  char text[16];
  // At least four digits: 0x41 gives U+0041, 0x1F600 gives U+1F600.
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

}  // namespace

Result<CharacterSet> LoadCharacterSet() {
  const Result<std::string> file = FindFontFile();
  if (!file) return file.GetStatus();
  const FreeType* ft = LoadFreeType();
  if (!ft)
    return Result<CharacterSet>::Error("FreeType (Debian package libfreetype6) can't be loaded");
  FT_Library rawLibrary = nullptr;
  if (ft->FT_Init_FreeType(&rawLibrary) != 0)
    return Result<CharacterSet>::Error("FreeType can't start");
  // Declared before `face`, so destroyed after it: FT_Done_FreeType also frees the library's
  // faces, and an FT_Done_Face after that would use freed memory.
  const std::unique_ptr<FT_LibraryRec_, LibraryFree> library(rawLibrary);
  FT_Face rawFace = nullptr;
  if (ft->FT_New_Face(library.get(), file->c_str(), 0, &rawFace) != 0) {
    return Result<CharacterSet>::Error("can't read the font " + *file);
  }
  const std::unique_ptr<FT_FaceRec_, FaceFree> face(rawFace);
  // A width of 0 means the same as the height.
  if (ft->FT_Set_Pixel_Sizes(face.get(), 0, kCellSize) != 0) {
    return Result<CharacterSet>::Error("the font " + *file + " can't be drawn 8 pixels high");
  }
  // The cell's top row is the font's ascent above the baseline.
  const int ascent = static_cast<int>(face->size->metrics.ascender >> 6);
  // Starts blank, and the loop only sets bits, so a glyph with no pixels, such as the space, needs
  // no case of its own.
  CharacterSet characters{};
  for (int code = 0; code < kScreenCodes; ++code) {
    const char32_t point = CodePointOf(code);
    const FT_UInt index = ft->FT_Get_Char_Index(face.get(), point);
    if (index == 0 ||
        ft->FT_Load_Glyph(face.get(), index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) {
      return Result<CharacterSet>::Error("the font " + *file + " has no character " + Hex(point));
    }
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    for (unsigned y = 0; y < bitmap.rows; ++y) {
      // bitmap_top is how far the bitmap's first row lies above the baseline: with an ascent of 7
      // and a bitmap_top of 5, y = 1 lands on row 7 - 5 + 1 = 3. Pixels outside the cell are
      // dropped, as they would index past the glyph.
      const int row = ascent - slot->bitmap_top + static_cast<int>(y);
      if (row < 0 || row >= kCellSize) continue;
      for (unsigned x = 0; x < bitmap.width; ++x) {
        const int column = slot->bitmap_left + static_cast<int>(x);
        // Rows may be padded, so pitch, not width / 8, leads from one to the next.
        const std::uint8_t* line = bitmap.buffer + static_cast<long>(y) * bitmap.pitch;
        // A monochrome bitmap packs eight pixels a byte, the leftmost in the top bit: x = 10 is
        // bit 5 of line[1]. The cell is packed the same way by column, so column 3 sets 0x80 >> 3
        // = 0x10.
        if (column < 0 || column >= kCellSize || !((line[x / 8] >> (7 - x % 8)) & 1)) continue;
        characters[static_cast<std::size_t>(code)][static_cast<std::size_t>(row)] |=
            static_cast<std::uint8_t>(0x80 >> column);
      }
    }
  }
  return characters;
}

}  // namespace zuv::listing
