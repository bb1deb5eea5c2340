// zuvimage extract: the entries of an image file or a card back out as files.
#pragma once

#include <string>
#include <vector>

#include "ZuvImageCli.h"

namespace zuv::cli {

// Writes each entry but "$" (or only the entries named, "$" included when named; names match
// ASCII letters in any case) into `folder`, creating it when missing, one line per file on the
// output. An existing file is left as it is unless `force`; a file is written under a
// temporary name and renamed into place only when complete. `names` are Latin-1 bytes.
// Status 1 when the image can't be read or any entry could not be extracted.
int ExtractImage(const std::string& path, const std::string& folder, bool force,
                 const std::vector<std::string>& names, const Console& console);

// The file name an entry is written as: its name bytes, each '/', '\', control byte
// (0x00-0x1F, 0x7F-0x9F) and character that Windows refuses in names (: * ? " < > |) replaced
// by '_', a leading '.' too (an empty name becomes "_"), a '_' before a name that Windows takes
// for a device (CON, NUL, COM1...); then ".zuv" for a nested image, else ".prg".
std::string ExtractedFileName(const std::string& name, bool nested);

}  // namespace zuv::cli
