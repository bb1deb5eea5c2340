// A drive's descriptor judged from its bytes: what a reader's driver answers, and what a faulty
// or hostile one might.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/drives/DeviceDescriptor.h"
#include "tests/TestSupport.h"

namespace zuv::platform {
namespace {

using test::Bytes;

// Byte positions of the fields that hold a string's offset, and of the field that holds the
// descriptor's whole size. Each is four bytes, low byte first.
constexpr std::size_t kVendorAt = 12, kProductAt = 16, kSerialAt = 24, kSizeAt = 4;

// Writes over four bytes that must already exist; it doesn't grow the buffer. A value of 0x10000
// becomes 00 00 01 00.
void PutLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// What a card reader's driver writes: the fixed fields and 4 bytes of raw properties, then its
// strings, zero-ended and padded with blanks as SCSI inquiry data is, at the offsets the fields
// give. The revision is there, unread.
Bytes ReaderDescriptor() {
  // The strings start right after these 40 bytes, so the vendor lands at 40, the product at 49,
  // the revision at 66 and the serial at 71.
  Bytes bytes(40, 0);
  PutLe32(bytes, 0, 40);  // version
  bytes[8] = 0x00;        // a direct-access device
  bytes[10] = 1;          // removable media
  PutLe32(bytes, 28, 7);  // on USB
  PutLe32(bytes, 32, 4);  // raw properties
  // Stores the current end of the buffer as the string's offset before appending the string, so
  // the field points at its first character.
  const auto put = [&bytes](std::size_t field, const std::string& text) {
    PutLe32(bytes, field, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  };
  put(kVendorAt, "Generic ");
  put(kProductAt, "STORAGE DEVICE  ");
  put(20, "0819");
  put(kSerialAt, "000000000819");
  // Written last, when the strings are in place: 84 bytes in all. Cases that append a string later
  // have to write it again.
  PutLe32(bytes, kSizeAt, static_cast<std::uint32_t>(bytes.size()));
  return bytes;
}

// Where the string of `field` starts (the fixtures are shorter than 64 KiB).
std::size_t OffsetOf(const Bytes& bytes, std::size_t field) {
  // Joins the two low bytes of the field, low byte first, and ignores the upper two.
  return std::size_t{bytes[field]} | std::size_t{bytes[field + 1]} << 8;
}

// One change to a good descriptor and the strings that should survive it. The name becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct DescriptorCase {
  const char* name;
  std::function<void(Bytes&)> change;
  DriveIdentity expected;
};

class DeviceDescriptors : public testing::TestWithParam<DescriptorCase> {};

// Each case starts from a fresh good descriptor, so a difference in the result comes from its one
// change. The three strings are compared apart because a bad one must come back empty without
// taking the others with it.
TEST_P(DeviceDescriptors, GiveOnlyStringsToTrust) {
  Bytes bytes = ReaderDescriptor();
  GetParam().change(bytes);
  const DriveIdentity identity = ParseDeviceDescriptor(bytes);
  EXPECT_EQ(identity.vendor, GetParam().expected.vendor);
  EXPECT_EQ(identity.model, GetParam().expected.model);
  EXPECT_EQ(identity.serial, GetParam().expected.serial);
}

// An empty expected string means that the field was refused or absent. Where the last terminator
// is popped, the buffer has 83 bytes while the size field still says 84, so the parser has to stop
// at the smaller of the two.
const DescriptorCase kDescriptorCases[] = {
    {"AReadersStringsWithoutTheirBlanks",
     [](Bytes&) {},
     {"Generic", "STORAGE DEVICE", "000000000819"}},
    {"NoSerialWhereItsOffsetIsZero",
     [](Bytes& bytes) { PutLe32(bytes, kSerialAt, 0); },
     {"Generic", "STORAGE DEVICE", ""}},
    {"AnOffsetPastTheEnd",
     [](Bytes& bytes) { PutLe32(bytes, kSerialAt, 0xffffffff); },
     {"Generic", "STORAGE DEVICE", ""}},
    {"AnOffsetIntoTheFixedFields",
     [](Bytes& bytes) { PutLe32(bytes, kVendorAt, 8); },
     {"", "STORAGE DEVICE", "000000000819"}},
    {"TheLastStringWithoutItsTerminator",
     [](Bytes& bytes) { bytes.pop_back(); },
     {"Generic", "STORAGE DEVICE", ""}},
    {"BytesPastTheSizeTheDriverGivesAreNotRead",
     [](Bytes& bytes) {
       // The size now ends four characters into the serial, at 71 + 4 = 75. No terminator lies
       // within it, so the serial is dropped and not cut to 0000.
       PutLe32(bytes, kSizeAt, static_cast<std::uint32_t>(OffsetOf(bytes, kSerialAt) + 4));
     },
     {"Generic", "STORAGE DEVICE", ""}},
    {"ASizeBeyondTheBufferReadsTheBuffer",
     [](Bytes& bytes) { PutLe32(bytes, kSizeAt, 0x10000); },
     {"Generic", "STORAGE DEVICE", "000000000819"}},
    {"ASizeSmallerThanTheFixedFields",
     [](Bytes& bytes) { PutLe32(bytes, kSizeAt, 20); },
     {"", "", ""}},
    {"FewerBytesThanTheFixedFields", [](Bytes& bytes) { bytes.resize(30); }, {"", "", ""}},
    {"AControlCharacterRefusesItsString",
     [](Bytes& bytes) { bytes[OffsetOf(bytes, kProductAt) + 3] = 0x1b; },
     {"Generic", "", "000000000819"}},
    {"AByteOutsideAsciiRefusesItsString",
     [](Bytes& bytes) { bytes[OffsetOf(bytes, kVendorAt) + 1] = 0xe9; },
     {"", "STORAGE DEVICE", "000000000819"}},
    {"ABlankInsideASerialRefusesIt",
     [](Bytes& bytes) { bytes[OffsetOf(bytes, kSerialAt) + 4] = ' '; },
     {"Generic", "STORAGE DEVICE", ""}},
    {"OnlyBlanksAreNoString",
     [](Bytes& bytes) {
       // Stops at the vendor's own terminator, which leaves eight blanks and then the zero.
       // Trimmed, nothing is left.
       for (std::size_t at = OffsetOf(bytes, kVendorAt); bytes[at] != 0; ++at) bytes[at] = ' ';
     },
     {"", "STORAGE DEVICE", "000000000819"}},
    {"MoreThan64CharactersAreRefused",
     [](Bytes& bytes) {
       // The new serial goes behind the old one, at offset 84, and the old one stays in the buffer
       // with nothing pointing at it.
       PutLe32(bytes, kSerialAt, static_cast<std::uint32_t>(bytes.size()));
       bytes.insert(bytes.end(), 65, 'A');
       bytes.push_back(0);
       // Without the new size, 84 + 65 + 1 = 150, the string would lie past the descriptor's end
       // and be refused for that and not for its length.
       PutLe32(bytes, kSizeAt, static_cast<std::uint32_t>(bytes.size()));
     },
     {"Generic", "STORAGE DEVICE", ""}},
    {"SixtyFourCharactersAreKept",
     [](Bytes& bytes) {
       // The same layout one character shorter, which puts the limit itself, 64, on the accepted
       // side.
       PutLe32(bytes, kSerialAt, static_cast<std::uint32_t>(bytes.size()));
       bytes.insert(bytes.end(), 64, 'A');
       bytes.push_back(0);
       PutLe32(bytes, kSizeAt, static_cast<std::uint32_t>(bytes.size()));
     },
     {"Generic", "STORAGE DEVICE", std::string(64, 'A')}},
};

INSTANTIATE_TEST_SUITE_P(Cases, DeviceDescriptors, testing::ValuesIn(kDescriptorCases),
                         [](const testing::TestParamInfo<DescriptorCase>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace zuv::platform
