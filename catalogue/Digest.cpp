/*
 * Keeps a streaming XXH3 state behind a movable class and turns 128-bit hashes into text. Bytes
 * added go through a function pointer picked at the first update, while the reset, the result and
 * the one-buffer form call the library directly.
 */
#include "catalogue/Digest.h"

// The library's functions compiled in here, with nothing to load at run time.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "catalogue/WideDigest.h"

namespace zuv::catalogue {

namespace {

void PlainUpdate(void* state, const std::uint8_t* data, std::size_t size) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

// The update for this processor, chosen once.
StateUpdate ChosenUpdate() {
  static const StateUpdate chosen = [] {
    const StateUpdate wide = WideUpdate();
    return wide ? wide : PlainUpdate;
  }();
  return chosen;
}

std::string HexOf(const XXH128_hash_t& hash) {
  // The canonical form has the same byte order on every processor, so the text does too. High
  // digit first: 0x3A gives "3a".
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, hash);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : canonical.digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

}  // namespace

struct Digest::State {
  XXH3_state_t xxh;
};

Digest::Digest() : state_(std::make_unique<State>()) {
  XXH3_128bits_reset(&state_->xxh);
}
Digest::~Digest() = default;
Digest::Digest(Digest&& other) noexcept = default;
Digest& Digest::operator=(Digest&& other) noexcept = default;

void Digest::Update(const std::uint8_t* data, std::size_t size) {
  ChosenUpdate()(&state_->xxh, data, size);
}

// Taking the digest leaves the state as it is, so more bytes can follow.
std::string Digest::Hex() const {
  return HexOf(XXH3_128bits_digest(&state_->xxh));
}

std::string DigestHex(const std::uint8_t* data, std::size_t size) {
  return HexOf(XXH3_128bits(data, size));
}

}  // namespace zuv::catalogue
