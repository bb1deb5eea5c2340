/*
 * Keeps a member's bytes in memory: Begin hands out a writer, each Write appends to its vector,
 * and Finish turns the result into a MemorySource that can be read at any offset.
 */
#include "collections/MemberStore.h"

#include <algorithm>
#include <span>

namespace zuv::collections {
namespace {

class MemoryWriter : public MemberWriter {
 public:
  explicit MemoryWriter(std::string path) : path_(std::move(path)) {}
  Status Write(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return Status::Ok();
  }
  // Moves the path and the bytes out, so it is to be called once, after the last Write.
  Result<std::unique_ptr<ImageSource>> Finish() override {
    return std::unique_ptr<ImageSource>(
        std::make_unique<MemorySource>(std::move(path_), std::move(bytes_)));
  }

 private:
  std::string path_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

ImageSource::Read MemorySource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::uint8_t* data = into.data();
  std::size_t size = into.size();
  if (offset >= bytes_.size()) return {0, Status::Ok()};
  // A read across the end is short: with 10 bytes held, 4 asked for at offset 8 give 2.
  const std::size_t got =
      static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset));
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, data);
  return {got, Status::Ok()};
}

Result<std::unique_ptr<MemberWriter>> MemoryStore::Begin(const std::string& path) {
  return std::unique_ptr<MemberWriter>(std::make_unique<MemoryWriter>(path));
}

}  // namespace zuv::collections
