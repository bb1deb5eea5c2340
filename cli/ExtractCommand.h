// zuvimage extract: the entries of an image file or a card back out as files.
#pragma once

#include <string>
#include <vector>

#include "cli/ZuvImageCli.h"

namespace zuv::cli {

// Writes each entry but "$" (or only the entries named, "$" included when named; names match
// in any letter case across Latin-1) into `folder`, creating it when missing, one line per file
// on the output. An existing file is left as it is unless `force`, and the image being read is
// never written over, under whatever name or letter case the folder's file system sees it. Each
// file appears whole or not at all (an interrupted run leaves nothing). For an image in a file,
// the last entry runs to the file's end. `names` are Latin-1 bytes. Status 1 when the image
// can't be read or any entry could not be extracted.
int ExtractImage(const std::string& path, const std::string& folder, bool force,
                 const std::vector<std::string>& names, const Console& console);

// The file name an entry is written as: its name bytes, each '/', '\', control byte
// (0x00-0x1F, 0x7F-0x9F) and character that Windows refuses in names (: * ? " < > |) replaced
// by '_', a leading '.' too (an empty name becomes "_"), a '_' before a name that Windows takes
// for a device (CON, NUL, COM1, COM¹, CONIN$..., in any case, trailing spaces and dots ignored);
// then ".zuv" for a nested image, else ".prg".
std::string ExtractedFileName(const std::string& name, bool nested);

}  // namespace zuv::cli
