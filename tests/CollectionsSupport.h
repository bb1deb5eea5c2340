// Shared by the tests of the collections' readers: containers in memory, their entries read
// back, and the independent tools that write the fixtures.
#pragma once

#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "image/SourceEntry.h"
#include "tests/TestSupport.h"

namespace zuv::test {

// A container held in memory, under a path of its own.
class BytesSource : public ImageSource {
 public:
  BytesSource(std::string path, Bytes bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return bytes_.size(); }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    ++reads;
    if (offset >= bytes_.size()) return {0, Status::Ok()};
    const std::size_t got = std::min<std::uint64_t>(into.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<long>(offset), got, into.begin());
    return {got, Status::Ok()};
  }
  int reads = 0;

 private:
  std::string path_;
  Bytes bytes_;
};

inline std::shared_ptr<ImageSource> InMemory(std::string path, Bytes bytes) {
  return std::make_shared<BytesSource>(std::move(path), std::move(bytes));
}

// All of an entry's bytes, read in small steps as a copy would; fails the test on an error.
inline Bytes ReadEntry(ImageSource& source) {
  Bytes bytes(static_cast<std::size_t>(source.Length()));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto read = source.ReadAt(
        at, std::span(bytes).subspan(at, std::min<std::size_t>(1000, bytes.size() - at)));
    EXPECT_TRUE(read.status.IsOk()) << read.status.Message() << ": " << read.status.Reason();
    if (read.got == 0 || !read.status.IsOk()) break;
    at += read.got;
  }
  bytes.resize(at);
  return bytes;
}

// The names and the bytes of the entries, in order.
inline std::vector<std::pair<std::string, Bytes>> NamesAndBytes(const ContainerContents& contents) {
  std::vector<std::pair<std::string, Bytes>> result;
  for (const SourceEntry& entry : contents.entries) {
    result.emplace_back(entry.name, ReadEntry(*entry.bytes));
  }
  return result;
}

inline std::vector<std::string> NoteTexts(const ContainerContents& contents) {
  std::vector<std::string> texts;
  for (const ContainerNote& note : contents.notes) texts.push_back(note.text);
  return texts;
}

// A PC64 file: its header with `name`, then `program`.
inline Bytes Pc64File(const std::string& name, const Bytes& program) {
  Bytes file = Text("C64File");
  file.resize(26, 0);
  std::copy(name.begin(), name.end(), file.begin() + 8);
  file.insert(file.end(), program.begin(), program.end());
  return file;
}

// Runs `command` through the shell in `dir`; false when it fails or the system has no such
// tool (the fixture writers are Debian's: tests that need them skip on Windows).
inline bool RunIn(const TempDir& dir, const std::string& command) {
  if (kOnWindows) return false;
  return std::system(("cd " + Quote(platform::PathBytes(dir.Path())) + " && " + command +
                      " >/dev/null 2>&1")
                         .c_str()) == 0;
}

}  // namespace zuv::test
