// zuvimage show: one source as the image would take it, and a BASIC program's own listing.
#pragma once

#include <string>

#include "cli/ZuvImageCli.h"

namespace zuv::cli {

// Prints a line for each entry that `source` gives the image (its name as the listing shows it,
// its size in bytes and blocks, a program's load address, what a nested image holds), each
// container unpacked with `unpack` as `build --unpack` unpacks it. Where it gives one entry,
// a BASIC program's lines follow as the computer's LIST prints them, or a nested image's own
// listing, or a line saying why there is none. Status 1 when the source can't be laid out, or
// when the program's lines run past its file (that, on the error stream, after the lines).
int ShowSource(const std::string& source, bool unpack, const Console& console);

}  // namespace zuv::cli
