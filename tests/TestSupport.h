// Shared by the tests: a scoped temporary folder and helpers to read and write its files.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BuildImage.h"

namespace zuv::test {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zuvtest-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Writes a file of `size` bytes, each the low byte of its offset plus `seed`.
  std::string File(const std::string& name, std::size_t size, std::uint8_t seed = 0) const {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + seed);
    return Write(name, bytes);
  }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path path = path_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

 private:
  std::filesystem::path path_;
};

// The names in a folder, sorted.
inline std::vector<std::string> FileNames(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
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
