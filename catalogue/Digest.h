// The digest the catalogue knows images, entries and cards by: XXH3's 128-bit hash (xxHash),
// written as `xxhsum -H2` writes it. Made to tell images apart as fast as they are read, not to
// stand against someone who crafts two images alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zuv::catalogue {

class Digest {
 public:
  Digest();
  ~Digest();
  Digest(Digest&& other) noexcept;
  Digest& operator=(Digest&& other) noexcept;
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  // Adds `size` bytes to the message.
  void Update(const std::uint8_t* data, std::size_t size);
  // The digest of everything added so far: 32 lowercase hexadecimal digits.
  std::string Hex() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of one buffer.
std::string DigestHex(const std::uint8_t* data, std::size_t size);

}  // namespace zuv::catalogue
