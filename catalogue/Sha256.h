// SHA-256 (FIPS 180-4), the digest the catalogue knows images, entries and cards by.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zuv::catalogue {

class Sha256 {
 public:
  Sha256();
  // Adds `size` bytes to the message.
  void Update(const std::uint8_t* data, std::size_t size);
  // The digest of everything added, as 64 lowercase hexadecimal digits. The object is then
  // spent: make a new one for another message.
  std::string HexDigest();

 private:
  void Compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;  // bytes added
};

// The digest of one buffer.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size);

}  // namespace zuv::catalogue
