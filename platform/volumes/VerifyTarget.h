// Reading a volume back and comparing it with the image, for `write --verify`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/ImageTarget.h"

namespace zuv::platform {

class UniqueFd;

// A target that writes nothing: it reads the volume at `path` back, past the system's caches,
// and compares what is there with each write. The first difference, or the volume ending
// before the image, fails the write as a Mismatch; a read that fails, with the system's kind.
// Reads cover whole logical blocks, so that an image of any length
// verifies on a volume of 4096-byte sectors.
// Why a read-back failed: "the bytes read back differ at offset 40960", the volume's offset of
// the first byte of `read` (read from `position` on) that is not the byte of `image` there.
std::string DifferenceReason(std::uint64_t position, const std::uint8_t* read,
                             const std::uint8_t* image, std::size_t size);

TargetOpening OpenVerifyTarget(const TargetRequest& request);

// The same over `fd`, a volume opened for reading by someone else; it takes the descriptor.
std::unique_ptr<ImageTarget> MakeVerifyTarget(UniqueFd fd);

}  // namespace zuv::platform
