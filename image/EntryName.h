// How a source path becomes the name of its directory entry.
#pragma once

#include <optional>
#include <string>

namespace zuv {

// The separator of the platform's paths: only it splits the file name from its folder. Its
// character code, ZUV_PATH_SEPARATOR, comes from the build (image/CMakeLists.txt): 92 ('\\') for
// Windows, 47 ('/') elsewhere.
constexpr char kNativeSeparator = static_cast<char>(ZUV_PATH_SEPARATOR);

// Longest entry name: the file name is cut to this many bytes before anything else.
constexpr std::size_t kMaxEntryNameLength = 127;

struct EntryName {
  std::string name;     // ASCII letters upper-cased, other bytes unchanged; may be empty
  bool nested = false;  // ".IMG" or ".ZUV" was cut from it
};

// How far FoldCase folds letters.
enum class CaseFold {
  Ascii,   // a-z only: what entry names are made of
  Latin1,  // a-z and each Latin-1 small letter that has a capital in Latin-1 (à-þ but ÷):
           // how a file system that ignores case may compare names
};

// `latin1` with its small letters as capitals, as far as `fold` reaches; other bytes unchanged.
std::string FoldCase(std::string latin1, CaseFold fold);

// Latin-1 bytes (an entry's name, a header) as UTF-8, each byte the character of the same number.
std::string Latin1ToUtf8(const std::string& bytes);

// The reverse: valid UTF-8 as its characters' bytes; empty where a character is beyond U+00FF.
std::optional<std::string> Utf8ToLatin1(const std::string& utf8);

// Takes the text after the last `separator` (the whole path if there is none), cuts it to
// 127 bytes, upper-cases a-z, then cuts at the first ".PRG", ".IMG" (nested), ".ZUV" (nested)
// and ".ZIP", in that order, each test looking at what the earlier ones left.
EntryName DeriveEntryName(const std::string& path, char separator = kNativeSeparator);

}  // namespace zuv
