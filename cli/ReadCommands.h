// zuvimage list and zuvimage verify: reading an image file or a card back.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "ImageReader.h"
#include "Status.h"
#include "ZuvImageCli.h"

namespace zuv::cli {

// Prints the listing as the computer's LIST shows it and the directory, or with `json` one
// object: header, entries and listing. What could be read is shown even when the image is
// damaged; its problems follow on the error stream (status 1). Bytes that are no image at all
// get one line that says so and why, then the details.
int ListImage(const std::string& path, bool json, const Console& console);

// Prints each structural problem of the image (status 1), or one summary line (status 0).
int VerifyImageAt(const std::string& path, const Console& console);

// An image file or a card's volume, open for reading.
struct OpenedImage {
  std::unique_ptr<std::istream> in;
  std::uint64_t length = 0;
  ImageEnd end = ImageEnd::NotStored;  // a file's length ends its image; a device's does not
};

// Opens a regular file or a device and reads its directory and listing. The failure's message
// is "couldn't open PATH!" (the path escaped), its reason what the system said.
Result<ImageContents> ReadImageAt(const std::string& path, OpenedImage& image);

// "zuvimage: MESSAGE (REASON)" on `err`, the reason left out when there is none and escaped
// for the terminal.
void PrintFailure(const Status& status, std::ostream& err);

// Prints "not a card image: WHY" first where the bytes are none, then every problem, escaped
// for the terminal. True when there was none.
bool ReportProblems(const ImageContents& contents, std::ostream& err);

}  // namespace zuv::cli
