// zuvimage list and zuvimage verify: reading an image file or a card back.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "cli/ZuvImageCli.h"
#include "image/ImageReader.h"
#include "image/Status.h"
#include "jobs/CardSet.h"

namespace zuv::cli {

// Prints the listing as the computer's LIST shows it and the directory, or with `json` one
// object: header, entries and listing. What could be read is shown even when the image is
// damaged; its problems follow on the error stream (status 1). Bytes that are no image at all
// get one line that says so and why, then the details.
int ListImage(const std::string& path, bool json, const Console& console);

// Prints the lines of a listing program as the computer's LIST shows them, the rest of a line
// after its reverse-video byte in reverse on a terminal; names whose escapes take more room than
// their bytes widen the name column of every entry line, so that the types stay in one column.
void PrintListing(const std::vector<ListingLine>& listing, bool terminal, std::ostream& out);

// Writes the picture of the image's listing, as the computer's screen shows it, to the PNG
// file `png`, each of the screen's pixels `scale` x `scale`; the file is replaced whole or not
// at all. Nothing is written when the font is missing (said first, before the image is read),
// or when the bytes are no image; an image with problems gets its picture and status 1.
int DrawListing(const std::string& path, const std::string& png, int scale, const Console& console);

// Saves the image file `path` as the card set `output`: its header, and one row for each entry
// but the listing, in the directory's order ("as listed"), each naming its entry. A device that
// is no drive's volume, an image with structural problems and bytes that are no image are
// refused (status 1); `zuvimage set` takes a card itself through the drive service.
int MakeCardSet(const std::string& path, const std::string& output, const Console& console);

// Saves `set` as the card set file `output`: "card set saved, N rows", or why not (status 1).
int SaveSet(const jobs::CardSet& set, const std::string& output, const Console& console);

// Prints each structural problem of the image (status 1), or one summary line (status 0).
int VerifyImageAt(const std::string& path, const Console& console);

// An image file or a card's volume, open for reading.
struct OpenedImage {
  std::unique_ptr<std::istream> in;
  std::optional<std::uint64_t> length;  // empty: a volume whose length the system doesn't tell
  ImageEnd end = ImageEnd::NotStored;   // a file's length ends its image; a device's does not
};

// Opens a regular file or a device, reads its directory and listing and hands both to `use`,
// whose status it returns. Where it can't be opened: "couldn't open PATH! (WHY)" on the error
// stream, status 1.
using ImageUse = std::function<int(OpenedImage& image, ImageContents& contents)>;
int WithImage(const std::string& path, const Console& console, const ImageUse& use);

// "zuvimage: MESSAGE (REASON)" on `err`, the reason left out when there is none and escaped
// for the terminal.
void PrintFailure(const Status& status, std::ostream& err);

// Prints "not a card image: WHY" first where the bytes are none, then every problem, escaped
// for the terminal. The status to exit with: 0 when there was none, else 1.
int ReportProblems(const ImageContents& contents, std::ostream& err);

}  // namespace zuv::cli
