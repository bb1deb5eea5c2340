// zuvimage list and zuvimage verify: reading an image file or a card back.
#pragma once

#include <string>

#include "ZuvImageCli.h"

namespace zuv::cli {


// Prints the listing as the computer's LIST shows it and the directory, or with `json` one
// object: header, entries and listing. 1 when the image can't be opened or read.
int ListImage(const std::string& path, bool json, const Console& console);

// Prints each structural problem of the image (status 1), or one summary line (status 0).
int VerifyImageAt(const std::string& path, const Console& console);

}  // namespace zuv::cli
