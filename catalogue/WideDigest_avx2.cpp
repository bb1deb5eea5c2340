// Built with AVX2 (catalogue/CMakeLists.txt): XXH3 picks its AVX2 loop here.
#include "catalogue/WideDigest.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace zuv::catalogue {

void Avx2Update(void* state, const std::uint8_t* data, std::size_t size) {
  XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

}  // namespace zuv::catalogue
