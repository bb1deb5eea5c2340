// XXH3's update built for the processor's wider vectors (AVX2), beside the one Digest.cpp builds
// for every processor of its kind: where the build has such a variant and the processor runs it,
// the digest takes twice as many bytes a second. Both give the same digest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zuv::catalogue {

// Adds `size` bytes to `state`, an XXH3_state_t as xxhash.h builds it inline (XXH_INLINE_ALL).
using StateUpdate = void (*)(void* state, const std::uint8_t* data, std::size_t size);

// The wider variant, or null where this build has none or the processor can't run it.
StateUpdate WideUpdate();

// The AVX2 variant itself: called only where the processor has AVX2.
void Avx2Update(void* state, const std::uint8_t* data, std::size_t size);

}  // namespace zuv::catalogue
