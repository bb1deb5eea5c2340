/*
 * Converts names between Latin-1 and UTF-8 and derives an entry's name from a source path.
 * DeriveEntryName folds the name to capitals before it looks for extensions, so one spelling of
 * each is enough.
 */
#include "image/EntryName.h"

namespace zuv {

std::string Latin1ToUtf8(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // 0xE4 becomes 0xC3 0xA4.
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::optional<std::string> Utf8ToLatin1(const std::string& utf8) {
  std::string bytes;
  for (std::size_t at = 0; at < utf8.size(); ++at) {
    const auto c = static_cast<unsigned char>(utf8[at]);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && at + 1 < utf8.size() &&
               (static_cast<unsigned char>(utf8[at + 1]) & 0xC0) == 0x80) {
      // The lead byte's low two bits are the character's top two: 0xC3 0xA4 gives 0xE4. The
      // increment steps over the continuation byte.
      bytes += static_cast<char>((c & 0x03) << 6 | (static_cast<unsigned char>(utf8[++at]) & 0x3F));
    } else {
      return std::nullopt;
    }
  }
  return bytes;
}

std::string FoldCase(std::string latin1, CaseFold fold) {
  for (char& c : latin1) {
    const auto b = static_cast<unsigned char>(c);
    // 0xF7 is the division sign, and 0xFF has its capital outside Latin-1.
    const bool small =
        (b >= 'a' && b <= 'z') || (fold == CaseFold::Latin1 && b >= 0xE0 && b != 0xF7 && b != 0xFF);
    if (small) c = static_cast<char>(b - 0x20);
  }
  return latin1;
}

EntryName DeriveEntryName(const std::string& path, char separator) {
  const std::size_t slash = path.rfind(separator);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // An extension beyond this cut is never found, so it can't mark the entry as nested.
  if (name.size() > kMaxEntryNameLength) name.resize(kMaxEntryNameLength);
  name = FoldCase(std::move(name), CaseFold::Ascii);

  EntryName result;
  struct Cut {
    const char* extension;
    bool nested;
  };
  // The order decides the flag: "a.prg.img" is cut to "A" at ".PRG", so ".IMG" is gone and nested
  // stays false, while "a.img.prg" ends as "A" with nested true.
  for (const Cut& cut :
       {Cut{".PRG", false}, Cut{".IMG", true}, Cut{".ZUV", true}, Cut{".ZIP", false}}) {
    const std::size_t at = name.find(cut.extension);
    if (at == std::string::npos) continue;
    name.resize(at);
    result.nested = result.nested || cut.nested;
  }
  result.name = std::move(name);
  return result;
}

}  // namespace zuv
