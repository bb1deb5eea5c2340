// One row of the sources as the front ends show it when it is chosen: what each entry it gives
// the image will be (its name as the listing shows it, its size in bytes and in blocks, a
// program's load address, what a nested image holds), and a program's own listing as the
// machine's LIST shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/BuildImage.h"
#include "image/ImageReader.h"
#include "image/Status.h"

namespace zuv::jobs {

struct EntryDetails {
  std::string name;  // as the directory stores it: the machine's bytes
  EntryKind kind = EntryKind::Program;
  std::uint64_t length = 0;
  std::optional<std::uint16_t> loadAddress;  // a program's first two bytes, where it has them
  // A nested image: the programs and nested images it holds (its listing left out), or, where
  // its bytes are no card image, why.
  std::size_t programs = 0;
  std::size_t nestedImages = 0;
  std::string unreadable;
};

// The entries the one source of `request` gives, laid out as its build lays them out (its
// pick with it, where `request` has picks), in the image's order; or the failure the build
// would show for it.
Result<std::vector<EntryDetails>> DescribeSource(const BuildRequest& request);

// The machine's bytes as plain text: printable ASCII as it is but '\', which is "\\", every
// other byte "\xHH", so that the text is safe on a terminal and the same in every window.
std::string ShownName(const std::string& bytes);

// One entry in one line, its name quoted as the listing shows it, the whole name after it
// where the listing cuts it: "HELLO": 1234 bytes, 5 blocks, loads at $0801; for a nested image
// "GAMES" (DIR): 40960 bytes, 162 blocks, holds 3 programs and 1 nested image.
std::string DetailsLine(const EntryDetails& entry);

// A row in one line: its one entry's DetailsLine; for more, how many and their bytes in all;
// for none, that it gives the image nothing.
std::string SourceLine(const std::vector<EntryDetails>& entries);

// What "Show program..." shows of a row: a BASIC program's lines as LIST shows them, or a nested
// image's own listing.
struct ProgramListing {
  std::vector<ListingLine> lines;
  // A line that says what the listing is, or where and why LIST would run past the file; where
  // there are no lines, why there are none ("HELLO is no BASIC program: it loads at $C000, not at
  // $0801 or $0401").
  std::string note;
  enum class Outcome {
    Listed,   // the whole program, or the nested image's listing
    Stopped,  // the lines up to where the program runs past its file
    None,     // no listing: the note says why
  };
  Outcome outcome = Outcome::None;
  EntryKind kind = EntryKind::Program;  // NestedImage: `lines` are the image's listing program's
};

// The listing of an entry of the one source of `request`, laid out as DescribeSource lays it
// out: its `entry`th entry (in DescribeSource's order), or with none its only entry. A program is
// listed as a BASIC program (at most kMostBasicFile of its bytes read), a nested image shows its
// own listing; a row of several entries, with no `entry`, has none.
ProgramListing ListSource(const BuildRequest& request,
                          std::optional<std::size_t> entry = std::nullopt);

}  // namespace zuv::jobs
