#include "cli/ExtractCommand.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "cli/ReadCommands.h"
#include "cli/TerminalText.h"
#include "image/EntryName.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"
#include "image/Status.h"
#include "jobs/SaveImage.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/DeviceNames.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"

namespace zuv::cli {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyChunk = 1 << 20;
constexpr const char* kExists = "it exists (--force overwrites it)";
constexpr const char* kIsTheImage = "it is the image being read";

// The folder may be on a file system that ignores case: names are compared as it may compare
// them.
std::string Folded(const std::string& name) {
  return FoldCase(name, CaseFold::Latin1);
}

// `fileName` with "-2", "-3"... before its extension until no file taken so far has it.
std::string Unique(const std::string& fileName, std::set<std::string>& taken) {
  const std::size_t dot = fileName.rfind('.');
  std::string candidate = fileName;
  for (int n = 2; !taken.insert(Folded(candidate)).second; ++n) {
    candidate = fileName.substr(0, dot) + "-" + std::to_string(n) + fileName.substr(dot);
  }
  return candidate;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Whether `target` names the file the image is read from, by its device and file number: the
// folder's file system may fold the case of names or see it under another link.
bool IsTheImage(const fs::path& image, const fs::path& target) {
  std::error_code error;
  return fs::equivalent(image, target, error) && !error;
}

// Copies `length` bytes at `offset` of the image into `out`.
Status CopyBytes(OpenedImage& image, std::uint64_t offset, std::uint64_t length,
                 platform::AtomicFile& out) {
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyChunk)));
  image.in->clear();
  image.in->seekg(static_cast<std::streamoff>(offset));
  for (std::uint64_t left = length; left > 0;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk));
    if (!image.in->read(buffer.data(), static_cast<std::streamsize>(size))) {
      return Status::Error("couldn't read the image at " + std::to_string(offset + length - left));
    }
    Status written = out.Write(buffer.data(), size);
    if (!written.IsOk()) return Status::Error("couldn't write it", written.Reason());
    left -= size;
  }
  return Status::Ok();
}

struct EntryTarget {
  fs::path image;  // the image's own file
  fs::path path;   // the file to write
  bool force = false;
};

// The target's name as the platform's files take it; a name the system's code page can't hold
// (Windows) is refused rather than written under another.
Result<std::string> TargetBytes(const fs::path& path) {
  std::string bytes = platform::PathBytes(path);
  if (platform::NativePath(bytes) != path) {
    return Result<std::string>::Error("its name can't be written in this system's code page");
  }
  return bytes;
}

// How an entry's file is made: replacing one only with --force, and a link in its place
// itself, never followed out of the folder.
platform::AtomicFileOptions EntryFileOptions(bool force) {
  platform::AtomicFileOptions options;
  options.replace = force;
  options.followLinks = false;
  return options;
}

// Writes the entry's bytes through an atomic file, so that the target appears whole or not at
// all; an existing file is replaced only with `force` (a link then, not what it points to), and
// never the image itself.
Status WriteEntry(OpenedImage& image, const DirectoryItem& entry, const EntryTarget& target) {
  const Result<std::string> name = TargetBytes(target.path);
  if (!name) return name.GetStatus();
  Result<platform::AtomicFile> file =
      platform::AtomicFile::Create(*name, EntryFileOptions(target.force));
  if (!file) {
    if (file.Kind() == ErrorKind::Exists) return Status::Error(kExists);
    return Status::Error("couldn't create it", file.Reason());
  }
  Status status = CopyBytes(image, entry.offset, *entry.length, *file);
  if (!status.IsOk()) return status;
  if (IsTheImage(target.image, target.path)) return Status::Error(kIsTheImage);
  status = file->Commit();
  if (status.IsOk()) return status;
  if (status.Kind() == ErrorKind::Exists) return Status::Error(kExists);
  return Status::Error("couldn't write it", status.Reason());
}

// Which entries to write: those named (in any case, "$" too), else all but "$". Says on the
// error stream which names match none.
std::vector<bool> WantedEntries(const ImageContents& contents,
                                const std::vector<std::string>& names, const std::string& path,
                                const Console& console, int& status) {
  std::vector<bool> wanted(contents.entries.size(), names.empty());
  for (const std::string& name : names) {
    bool found = false;
    for (std::size_t i = 0; i < contents.entries.size(); ++i) {
      if (Folded(contents.entries[i].name) == Folded(name)) wanted[i] = found = true;
    }
    if (!found) {
      console.err << "zuvimage: " << ShownText(path) << " has no entry \"" << ShownBytes(name)
                  << "\"\n";
      status = kExitFailed;
    }
  }
  if (names.empty() && contents.listingEntry) wanted[*contents.listingEntry] = false;
  return wanted;
}

// Why `entry` can't be written to `target` before a byte is copied; Ok when it can.
Status CheckEntry(const DirectoryItem& entry, const EntryTarget& target,
                  std::optional<std::uint64_t> imageLength) {
  if (!entry.length) return Status::Error("its length does not fit its slot and size field");
  if (imageLength && entry.offset + *entry.length > *imageLength)
    return Status::Error("the image ends inside it");
  if (IsTheImage(target.image, target.path)) return Status::Error(kIsTheImage);
  if (!target.force && Exists(target.path)) return Status::Error(kExists);
  return Status::Ok();
}

// Makes the folder `into` (`folder` as given) with what it lies in, where the system can hold
// files of these names there.
Status MakeFolder(const std::string& folder, const fs::path& into,
                  const std::vector<fs::path>& names) {
  if (const Status fits = platform::CheckFolderFor(folder, names); !fits.IsOk()) return fits;
  std::error_code error;
  fs::create_directories(into, error);
  std::error_code checked;
  if (fs::is_directory(into, checked)) return Status::Ok();
  return Status::Error(folder, Exists(into) ? "it is not a folder" : error.message());
}

struct ExtractRequest {
  const std::string& path;
  const std::string& folder;
  bool force;
  const std::vector<std::string>& names;
};

// Writes the entries wanted of an image that could be read.
int ExtractEntries(OpenedImage& image, const ImageContents& contents, const ExtractRequest& request,
                   const Console& console) {
  const std::string& path = request.path;
  const std::string& folder = request.folder;
  const int problems = ReportProblems(contents, console.err);
  if (!contents.notAnImage.empty()) return problems;

  int status = 0;
  const std::vector<bool> wanted = WantedEntries(contents, request.names, path, console, status);
  // Every file's name first: the folder is judged for them all before it is made. Shown, as
  // written, with the system's own separator.
  const fs::path into = platform::NativePath(folder).make_preferred();
  std::vector<fs::path> files(contents.entries.size());
  std::vector<fs::path> names;
  std::set<std::string> taken;
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    if (!wanted[i]) continue;
    const DirectoryItem& entry = contents.entries[i];
    files[i] = platform::Latin1FileName(Unique(ExtractedFileName(entry.name, entry.nested), taken));
    names.push_back(files[i]);
  }
  if (const Status made = MakeFolder(folder, into, names); !made.IsOk()) {
    console.err << "zuvimage: couldn't create folder " << ShownText(platform::PathBytes(into))
                << "! (" << ShownText(made.Reason()) << ")\n";
    return kExitFailed;
  }
  if (!names.empty()) {
    // What runs stopped past any cleaning up left in the folder goes first.
    const std::string note = jobs::LeftoversNote(platform::RemoveLeftovers(
        platform::PathBytes(into / names.front()), EntryFileOptions(request.force)));
    if (!note.empty()) console.err << "zuvimage: " << ShownText(note) << "\n";
  }
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    if (!wanted[i]) continue;
    const DirectoryItem& entry = contents.entries[i];
    const fs::path& file = files[i];
    const EntryTarget target{platform::NativePath(path), into / file, request.force};
    const std::string shown =
        EscapeForTerminal(platform::Utf8Text(folder == "." ? file : target.path));
    Status written = CheckEntry(entry, target, image.length);
    if (written.IsOk()) written = WriteEntry(image, entry, target);
    if (!written.IsOk()) {
      console.err << "zuvimage: couldn't extract \"" << ShownBytes(entry.name) << "\" to " << shown
                  << ": " << written.Message();
      if (!written.Reason().empty()) console.err << " (" << ShownText(written.Reason()) << ")";
      console.err << "\n";
      status = kExitFailed;
      continue;
    }
    console.out << shown << ": " << *entry.length << " bytes"
                << (entry.lengthIsMinimum
                        ? " (at least: the image does not record where its last entry ends)"
                        : "")
                << "\n";
  }
  return status;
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
  if (platform::IsWindowsDeviceName(file)) file = "_" + file;
  return file + (nested ? ".zuv" : ".prg");
}

int ExtractImage(const std::string& path, const std::string& folder, bool force,
                 const std::vector<std::string>& names, const Console& console) {
  return WithImage(path, console, [&](OpenedImage& image, const ImageContents& contents) {
    return ExtractEntries(image, contents, {path, folder, force, names}, console);
  });
}

}  // namespace zuv::cli
