// Shared by the tests: a scoped temporary folder and helpers to read and write its files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "BuildImage.h"
#include "NativePath.h"

namespace zuv::test {

using Bytes = std::vector<std::uint8_t>;

// Tests of what only Linux has (devices under /dev, modes, shell tricks) skip on Windows.
inline constexpr bool kOnWindows = kNativeSeparator == '\\';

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
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + seed);
    return Write(name, bytes);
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

// The names in a folder, sorted.
inline std::vector<std::string> FileNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(platform::PathBytes(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct ToolRun {
  int status = -1;
  std::string err;
  std::string out;
};

// Runs `tool ARGS` in `dir` with standard input on the null device. Linux: through sh, with
// `prefix` shell commands before it. Windows: directly, a tool named without a folder found
// beside the test program; line ends come back as "\n" and `prefix` must be empty.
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

// The ways the file target replaces a file, each with its name: an unnamed temporary file, and
// the named one of file systems without unnamed files. Windows has the named one only, under
// OpenFileTarget.
const std::vector<std::pair<const char*, TargetOpener>>& FileReplacers();

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(platform::NativePath(path), std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t length) {
  return Bytes(bytes.begin() + static_cast<long>(offset),
               bytes.begin() + static_cast<long>(offset + length));
}

inline Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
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

  std::vector<std::int64_t> maxima;
  std::vector<std::int64_t> positions;
  std::vector<std::string> messages;
  std::vector<std::string> reasons;
};

}  // namespace zuv::test
