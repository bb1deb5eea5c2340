// A BASIC V2 program as a program file holds it, and its lines as the machine's LIST prints them
// once the program is loaded. All its numbers are little-endian.
//
//   program-file = load-address  line*  end  rest
//   load-address = 01 08 | 01 04                       ; BASIC's start, or the drive's listing's
//   line         = link:u16le  number:u16le  text  00   ; the link's high byte is not 0
//   text         = byte  { byte but 00 }              ; the first byte is the line's whatever it is
//   end          = link:u16le                          ; its high byte is 0
//   rest         = any bytes                           ; not the program's (machine code after it)
//
// LOAD links the program again as it loads it: each line's link becomes the address after the
// 00 that ends its text, whatever it held, and only a link's high byte of 0 ends the program.
// So a stored link that points back, at itself or past the file is listed as the machine lists
// it, from the lines' ends. Outside quotes a byte of 0x80 to 0xCB is a keyword's token (LIST
// spells it out); inside quotes every byte is a character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/ImageReader.h"
#include "image/Status.h"

namespace zuv {

// Where the machine's BASIC keeps its program. LOAD puts a program there whatever its load
// address, and programs saved by BASIC load there; those saved as the drive sends its listing
// (the image's own "$", the examples) load at kListingStart. A program file that loads anywhere
// else is no BASIC program.
constexpr std::uint16_t kBasicStart = 0x0801;
constexpr std::uint16_t kListingStart = 0x0401;
// BASIC's memory from kBasicStart to the end of its RAM ($9FFF): a program runs no further.
constexpr std::size_t kBasicMemory = 0xA000 - kBasicStart;
// The bytes a program file can give a listing: its load address and BASIC's memory.
constexpr std::size_t kMostBasicFile = 2 + kBasicMemory;
// The longest line the machine links: it finds a line's end within 256 bytes of its link.
constexpr std::size_t kMostLineLength = 255;

// The keyword LIST spells out for the token `byte` (0x80 to 0xCB); empty for any other byte.
std::string BasicKeyword(std::uint8_t byte);

// The first two bytes of a program file as its load address; nothing for a shorter file.
std::optional<std::uint16_t> LoadAddressOf(std::span<const std::uint8_t> file);

// "$0801": an address as the machine's monitor writes it.
std::string HexAddress(std::uint16_t address);

struct BasicListing {
  // The lines LIST prints, each with its number and its text as stored (tokens, quotes, the
  // 0x00 left off); `at` is the offset of the line's link in the file.
  std::vector<ListingLine> lines;
  // Why LIST would go on past what the file holds, where it would: the listing stops there.
  // Empty when the program ends at its end link.
  std::string stopped;
};

// The lines of the BASIC program in `file` (a program file: its load address first), as the
// machine lists it after LOAD. A file that loads anywhere but kBasicStart or kListingStart, or
// whose first line does not end inside the file, is no BASIC program: the failure's reason says
// why ("it loads at $C000, not at $0801 or $0401"). A later line that runs past the file's end or
// BASIC's memory, or past kMostLineLength, and a file that ends before the program's end link, stop
// the listing there with `stopped` saying so. Reads no more than kMostBasicFile bytes of `file`.
Result<BasicListing> ReadBasicProgram(std::span<const std::uint8_t> file);

// A line's text as LIST prints it after the line's number and a space: each token outside
// quotes spelled out, every other byte as it is (the machine's own character codes, control
// codes among them).
std::string SpelledText(const std::string& text);

}  // namespace zuv
