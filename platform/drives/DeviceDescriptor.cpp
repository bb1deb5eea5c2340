/*
 * Extracts vendor, model and serial from descriptor bytes that may be wrong in any field.
 * ParseDeviceDescriptor first narrows the buffer to the bytes that count, and StringAt then
 * follows each offset inside that span only. One bad string comes back empty without affecting the
 * others.
 */
#include "platform/drives/DeviceDescriptor.h"

#include <algorithm>

namespace zuv::platform {

namespace {

// Where the fields sit; the strings come after the fixed part, its raw properties at the least.
constexpr std::size_t kSizeAt = 4;
constexpr std::size_t kVendorAt = 12;
constexpr std::size_t kProductAt = 16;
constexpr std::size_t kSerialAt = 24;
constexpr std::size_t kFixedPart = 36;
constexpr std::size_t kMostCharacters = 64;

// Reads without a bounds check: `at` + 3 must lie inside `bytes`. The callers' highest offset is
// 24, well within the 36 bytes checked beforehand. The casts keep a high byte from being shifted
// into the sign bit of an int.
std::uint32_t Le32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Whether blanks may stand between other characters; those at the ends are cut in either case.
enum class Blanks { Inside, Refused };

// The string whose offset is at `field`, or empty where it is none to trust.
std::string StringAt(std::span<const std::uint8_t> bytes, std::size_t field, Blanks blanks) {
  const std::uint32_t offset = Le32(bytes, field);
  // Offset 0, meaning no string, is caught here too, being below kFixedPart.
  if (offset < kFixedPart || offset >= bytes.size()) return {};
  const std::span<const std::uint8_t> rest = bytes.subspan(offset);
  const auto end = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (end == rest.end()) return {};  // no terminator
  std::string text(rest.begin(), end);
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  // For "  AB 12 ", first is 2 and the last non-blank is at 6, so 5 characters are kept: "AB 12".
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  const unsigned char lowest = blanks == Blanks::Inside ? ' ' : ' ' + 1;
  const bool printable = std::all_of(text.begin(), text.end(), [lowest](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes from 0x80 up are refused and don't turn negative where char
    // is signed.
    return byte >= lowest && byte < 0x7f;
  });
  if (!printable || text.size() > kMostCharacters) return {};
  return text;
}

}  // namespace

DriveIdentity ParseDeviceDescriptor(std::span<const std::uint8_t> descriptor) {
  if (descriptor.size() < kFixedPart) return {};
  const std::size_t said = Le32(descriptor, kSizeAt);
  // The smaller size wins: a claim of 200 in a 64-byte buffer reads 64. A claim of 20 leaves less
  // than the fixed part and is refused next.
  const std::span<const std::uint8_t> bytes = descriptor.first(std::min(descriptor.size(), said));
  if (bytes.size() < kFixedPart) return {};
  DriveIdentity identity;
  identity.vendor = StringAt(bytes, kVendorAt, Blanks::Inside);
  identity.model = StringAt(bytes, kProductAt, Blanks::Inside);
  identity.serial = StringAt(bytes, kSerialAt, Blanks::Refused);
  return identity;
}

}  // namespace zuv::platform
