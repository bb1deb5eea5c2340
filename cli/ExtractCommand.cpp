#include "ExtractCommand.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "ImageFormat.h"
#include "ImageReader.h"
#include "ReadCommands.h"
#include "TerminalText.h"

namespace zuv::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 1 << 20;

std::string FoldCase(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// `fileName` with "-2", "-3"... before its extension until no file taken so far has it (in
// any letter case: the folder may be on a file system that ignores case).
std::string Unique(const std::string& fileName, std::set<std::string>& taken) {
  const std::size_t dot = fileName.rfind('.');
  std::string candidate = fileName;
  for (int n = 2; !taken.insert(FoldCase(candidate)).second; ++n) {
    candidate = fileName.substr(0, dot) + "-" + std::to_string(n) + fileName.substr(dot);
  }
  return candidate;
}

fs::path TemporaryBeside(const fs::path& target) {
  std::random_device random;
  const std::string tag = std::to_string(random()) + std::to_string(random());
  return target.parent_path() / ("." + target.filename().string() + "." + tag + ".part");
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Copies `length` bytes at `offset` of the image into a new temporary file, then renames it
// to `target`. An empty string when done, else why not.
std::string WriteEntry(OpenedImage& image, std::uint64_t offset, std::uint64_t length,
                       const fs::path& target, bool force) {
  const fs::path temporary = TemporaryBeside(target);
  if (Exists(temporary)) return "a temporary file " + temporary.string() + " is in the way";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  if (!out) return "couldn't create " + temporary.string();
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk)));
  image.in->clear();
  image.in->seekg(static_cast<std::streamoff>(offset));
  for (std::uint64_t left = length; left > 0;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk));
    if (!image.in->read(buffer.data(), static_cast<std::streamsize>(size))) {
      out.close();
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return "couldn't read the image at " + std::to_string(offset + length - left);
    }
    out.write(buffer.data(), static_cast<std::streamsize>(size));
    left -= size;
  }
  out.close();
  std::error_code error;
  if (!out) {
    fs::remove(temporary, error);
    return "couldn't write " + target.string();
  }
  if (!force && Exists(target)) {
    fs::remove(temporary, error);
    return "it exists";
  }
  fs::rename(temporary, target, error);
  if (error) {
    fs::remove(temporary, error);
    return "couldn't write " + target.string() + " (" + error.message() + ")";
  }
  return {};
}

}  // namespace

std::string ExtractedFileName(const std::string& name, bool nested) {
  std::string file = name.empty() ? "_" : name;
  for (char& c : file) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || (b >= 0x7F && b < 0xA0) ||
        std::string("/\\:*?\"<>|").find(c) != std::string::npos) {
      c = '_';
    }
  }
  if (file[0] == '.') file[0] = '_';
  // Windows opens these names as devices, whatever the extension.
  static const std::set<std::string> devices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  if (devices.count(FoldCase(file.substr(0, file.find('.'))))) file = "_" + file;
  return file + (nested ? ".zuv" : ".prg");
}

int ExtractImage(const std::string& path, const std::string& folder, bool force,
                 const std::vector<std::string>& names, const Console& console) {
  OpenedImage image;
  if (!OpenImage(path, image, console.err)) return kExitFailed;
  const ImageContents contents = ReadImage(*image.in, image.length);
  if (!ReportProblems(contents, console.err) && !contents.notAnImage.empty()) return kExitFailed;

  int status = 0;
  std::vector<bool> wanted(contents.entries.size(), names.empty());
  for (const std::string& name : names) {
    bool found = false;
    for (std::size_t i = 0; i < contents.entries.size(); ++i) {
      if (FoldCase(contents.entries[i].name) == FoldCase(name)) wanted[i] = found = true;
    }
    if (!found) {
      console.err << "zuvimage: " << path << " has no entry \"" << ShownBytes(name) << "\"\n";
      status = kExitFailed;
    }
  }
  if (names.empty() && contents.listingEntry) wanted[*contents.listingEntry] = false;

  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) {
    console.err << "zuvimage: couldn't create folder " << folder << "!\n";
    return kExitFailed;
  }
  std::set<std::string> taken;
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    if (!wanted[i]) continue;
    const DirectoryItem& entry = contents.entries[i];
    const std::string file = Unique(ExtractedFileName(entry.name, entry.nested), taken);
    const fs::path target = fs::path(folder) / file;
    const std::string shown =
        folder == "." ? ShownBytes(file) : (fs::path(folder) / ShownBytes(file)).string();
    const auto fail = [&](const std::string& why) {
      console.err << "zuvimage: couldn't extract \"" << ShownBytes(entry.name) << "\" to " << shown
                  << ": " << why << "\n";
      status = kExitFailed;
    };
    if (!entry.length) {
      fail("its length does not fit its slot and size field");
    } else if (entry.offset + *entry.length > image.length) {
      fail("the image ends inside it");
    } else if (!force && Exists(target)) {
      fail("it exists (--force overwrites it)");
    } else if (const std::string why =
                   WriteEntry(image, entry.offset, *entry.length, target, force);
               !why.empty()) {
      fail(why == "it exists" ? "it exists (--force overwrites it)" : why);
    } else {
      console.out << shown << ": " << *entry.length << " bytes"
                  << (entry.lengthIsMinimum
                          ? " (at least: the image does not record where its last entry ends)"
                          : "")
                  << "\n";
    }
  }
  return status;
}

}  // namespace zuv::cli
