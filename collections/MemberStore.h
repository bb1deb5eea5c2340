// Where an archive's members go while the archive is read once: an archive is read as a stream,
// so a member that must be read later, or read at random as a disk image inside is, is unpacked
// first. Small members stay in memory (Archive.h says which); the others go to a store the
// caller gives, such as temporary files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/ImageSource.h"
#include "image/Status.h"

namespace zuv::collections {

// One member's bytes, written once from the first byte on, then read back.
class MemberWriter {
 public:
  virtual ~MemberWriter() = default;
  virtual Status Write(std::span<const std::uint8_t> bytes) = 0;
  // The bytes written, as a source whose Path() is the path Begin was given.
  virtual Result<std::unique_ptr<ImageSource>> Finish() = 0;
};

class MemberStore {
 public:
  virtual ~MemberStore() = default;
  // A place for the member `path` ("games.zip/disks/games.d64"), which is for messages only:
  // the store names whatever it makes itself, never after a member.
  virtual Result<std::unique_ptr<MemberWriter>> Begin(const std::string& path) = 0;
};

// A member's bytes in memory.
class MemorySource : public ImageSource {
 public:
  MemorySource(std::string path, std::vector<std::uint8_t> bytes)
      : path_(std::move(path)), bytes_(std::move(bytes)) {}
  const std::string& Path() const override { return path_; }
  std::uint64_t Length() const override { return bytes_.size(); }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override;

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

// Keeps every member in memory: for tests, and for callers whose archives are known to be small.
class MemoryStore : public MemberStore {
 public:
  Result<std::unique_ptr<MemberWriter>> Begin(const std::string& path) override;
};

}  // namespace zuv::collections
