// Shared by the tests: a scoped temporary folder and helpers to read and write its files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/BuildImage.h"
#include "platform/files/NativePath.h"

namespace zuv::test {

using Bytes = std::vector<std::uint8_t>;

// Tests of what only Linux has (devices under /dev, modes, shell tricks) skip on Windows.
inline constexpr bool kOnWindows = kNativeSeparator == '\\';

// `size` bytes, each the low byte of its offset plus `seed`.
inline Bytes Pattern(std::size_t size, std::uint8_t seed = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + seed);
  return bytes;
}

// Sources in memory whose bytes can change, or whose reads fail from a given byte on, after they
// were measured. A source reads the bytes it was opened on: putting new ones in `bytes` is a
// file swapped for another under its name.
struct MemoryFile {
  std::shared_ptr<Bytes> bytes = std::make_shared<Bytes>();
  std::optional<std::size_t> failAt;
  int opens = 0;
};

class MemorySource : public ImageSource {
 public:
  MemorySource(std::string path, MemoryFile& file)
      : path_(std::move(path)), file_(file), bytes_(file.bytes), length_(bytes_->size()) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return length_; }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    const std::size_t readable = std::min(file_.failAt.value_or(SIZE_MAX), bytes_->size());
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, readable));
    const std::size_t got = std::min(into.size(), readable - from);
    std::copy_n(bytes_->begin() + static_cast<long>(from), got, into.begin());
    if (got < into.size() && file_.failAt && from + got >= *file_.failAt) {
      return {got, Status::Error(path_, "Input/output error")};
    }
    return {got, Status::Ok()};
  }

 private:
  std::string path_;
  MemoryFile& file_;
  std::shared_ptr<Bytes> bytes_;
  std::uint64_t length_;
};

// Opens the sources named in `files` (which must outlive the opener), counting the opens; any
// other path is missing.
inline SourceOpener OpenFromMemory(std::map<std::string, MemoryFile>& files) {
  return [&files](const std::string& path) -> SourceOpening {
    auto found = files.find(path);
    if (found == files.end()) return SourceOpening::Error(path, "No such file or directory");
    ++found->second.opens;
    return std::unique_ptr<ImageSource>(std::make_unique<MemorySource>(path, found->second));
  };
}

// Files in memory under the names a test gives them ('/' made the native separator), for tests
// of the core, which needs no file system. Writing a name that exists changes its bytes in
// place, as rewriting a file does; a source opened before reads the new bytes.
class MemoryFiles {
 public:
  std::string File(const std::string& name, std::size_t size, std::uint8_t seed = 0) {
    return Write(name, Pattern(size, seed));
  }
  std::string Write(std::string name, const Bytes& bytes) {
    std::replace(name.begin(), name.end(), '/', kNativeSeparator);
    *files_[name].bytes = bytes;
    return name;
  }
  const Bytes& Read(const std::string& path) { return *files_.at(path).bytes; }
  // Opens the files written so far and later; any other name is missing. Valid while this lives.
  SourceOpener Opener() { return OpenFromMemory(files_); }

 private:
  std::map<std::string, MemoryFile> files_;
};

// A fresh folder below the system's temporary folder, removed with everything in it. Names are
// bytes, as the tool takes them (ANSI on Windows); '/' in them is the native separator.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    const std::filesystem::path temp = std::filesystem::temp_directory_path();
    do {
      path_ = temp / ("zuvtest-" + std::to_string(random() % 1000000000));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(std::string name) const {
    std::replace(name.begin(), name.end(), '/', kNativeSeparator);
    return platform::PathBytes(path_) + kNativeSeparator + name;
  }

  // Writes a file of `size` bytes, each the low byte of its offset plus `seed`.
  std::string File(const std::string& name, std::size_t size, std::uint8_t seed = 0) const {
    return Write(name, Pattern(size, seed));
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path path = platform::NativePath(*this / name);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return *this / name;
  }

 private:
  std::filesystem::path path_;
};

// The names in a folder (its path as bytes), sorted.
inline std::vector<std::string> FileNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(platform::NativePath(folder))) {
    names.push_back(platform::PathBytes(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}
inline std::vector<std::string> FileNames(const TempDir& dir) {
  return FileNames(platform::PathBytes(dir.Path()));
}

struct ToolRun {
  int status = -1;
  std::string err;
  std::string out;
};

// Runs `tool ARGS` in `dir` with standard input on the null device. Linux: through sh, with
// `prefix` shell commands before it. Windows: directly, a tool named without a folder found
// beside the test program; line ends come back as "\n" and `prefix` is empty, or
// kWithoutElevation to run it with the user's rights alone, as from a prompt that isn't
// elevated, or kInterruptedWhileWriting to run it in a console of its own and press Ctrl+C
// there once a temporary file of its own ("zuvPID-N.tmp") appears in `dir` or below, or
// kKilledWhileWriting to end it then with TerminateProcess, past any cleaning up.
constexpr const char* kWithoutElevation = "without elevation";
constexpr const char* kInterruptedWhileWriting = "interrupted while writing";
constexpr const char* kKilledWhileWriting = "killed while writing";
ToolRun RunTool(const std::string& tool, const TempDir& dir, const std::vector<std::string>& args,
                const std::string& prefix);

// `text` quoted for sh.
inline std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Makes a FIFO at `path`; false where the system has none (Windows).
bool MakeFifo(const std::string& path);

// Lets everyone change the file `path`: POSIX its mode, Windows an entry for Everyone in its
// ACL. False where the system refused.
bool LetEveryoneChange(const std::string& path);
// Gives the file `path` to another user: POSIX to nobody (as root only), Windows to the Local
// Service account. False where the system refused (without the rights to).
bool GiveAway(const std::string& path);

// Sets the environment variable `name`, or takes it away (value null).
void SetVariable(const char* name, const std::string* value);

// Sets an environment variable for as long as it lives.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    SetVariable(name, &value);
  }
  ~Environment() { SetVariable(name_, was_ ? &*was_ : nullptr); }
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The ways the file target replaces a file, each with its name: an unnamed temporary file, and
// the named one of file systems without unnamed files. Windows has the named one only, under
// OpenFileTarget.
const std::vector<std::pair<const char*, TargetOpener>>& FileReplacers();

// Read in blocks: images of many MiB, in a debug build.
inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  Bytes bytes;
  std::vector<char> block(1 << 16);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block.data(), block.data() + in.gcount());
  }
  return bytes;
}

// Overwrites the first `from` in the image's directory area (its first 16384 bytes) with `to`,
// of the same length: an entry name the builder would never write.
inline void PatchDirectory(Bytes& image, const std::string& from, const std::string& to) {
  const auto end = image.begin() + static_cast<long>(std::min<std::size_t>(image.size(), 16384));
  const auto at = std::search(image.begin(), end, from.begin(), from.end());
  ASSERT_NE(at, end) << from;
  ASSERT_EQ(from.size(), to.size());
  std::copy(to.begin(), to.end(), at);
}

inline Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<long>(offset),
               bytes.begin() + static_cast<long>(offset + length));
}

inline Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// A BASIC program file as the machine saves it: load address $0801, each line linked to the
// next, the end link. Each line is its number and its tokenised text (tokens written as "\x99").
inline Bytes BasicFile(const std::vector<std::pair<std::uint16_t, std::string>>& lines) {
  Bytes file = {0x01, 0x08};
  for (const auto& [number, text] : lines) {
    const std::size_t next = 0x0801 + file.size() - 2 + 4 + text.size() + 1;
    file.insert(file.end(),
                {static_cast<std::uint8_t>(next), static_cast<std::uint8_t>(next >> 8),
                 static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)});
    file.insert(file.end(), text.begin(), text.end());
    file.push_back(0);
  }
  file.insert(file.end(), {0, 0});
  return file;
}

// Remembers everything a build reports.
class RecordingReporter : public BuildReporter {
 public:
  void SetMax(std::int64_t max) override { maxima.push_back(max); }
  void SetPosition(std::int64_t position) override { positions.push_back(position); }
  void ShowMessage(const std::string& text, const std::string& reason) override {
    messages.push_back(text);
    reasons.push_back(reason);
  }
  void ShowNote(const std::string& line) override { notes.push_back(line); }

  std::vector<std::int64_t> maxima;
  std::vector<std::int64_t> positions;
  std::vector<std::string> messages;
  std::vector<std::string> reasons;
  std::vector<std::string> notes;
};

}  // namespace zuv::test
