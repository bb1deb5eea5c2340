#include "EntryName.h"

namespace zuv {

EntryName DeriveEntryName(const std::string& path, char separator) {
  const std::size_t slash = path.rfind(separator);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.size() > kMaxEntryNameLength) name.resize(kMaxEntryNameLength);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }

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
