#include "image/EntryName.h"

namespace zuv {

std::string FoldCase(std::string latin1, CaseFold fold) {
  for (char& c : latin1) {
    const auto b = static_cast<unsigned char>(c);
    const bool small =
        (b >= 'a' && b <= 'z') || (fold == CaseFold::Latin1 && b >= 0xE0 && b != 0xF7 && b != 0xFF);
    if (small) c = static_cast<char>(b - 0x20);
  }
  return latin1;
}

EntryName DeriveEntryName(const std::string& path, char separator) {
  const std::size_t slash = path.rfind(separator);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > kMaxEntryNameLength) name.resize(kMaxEntryNameLength);
  name = FoldCase(std::move(name), CaseFold::Ascii);

  EntryName result;
  struct Cut {
    const char* extension;
    bool nested;
  };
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
