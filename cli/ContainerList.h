// zuvimage list of a container (a disk or tape image, a PC64 file, a Lynx archive, an archive):
// what --unpack takes from it, and what it leaves out and why.
#pragma once

#include <memory>
#include <string>

#include "cli/ZuvImageCli.h"
#include "collections/Containers.h"

namespace zuv::cli {

// Whether `path` names a container that `list` shows as one: any but a card image, which
// `list` reads as an image.
bool ListsAsContainer(const std::string& path);

// One row an entry (its name as the listing shows it, its size in bytes and blocks, PRG or DIR),
// then one line a note (what it skipped, mended or found damaged, and why); with `json` one
// object: the container, its entries and its notes, each note with its kind. Status 1 when the file
// can't be opened, is not the kind its name says, or holds damage; 0 otherwise.
int ListContainer(const std::string& path, bool json, const Console& console);

}  // namespace zuv::cli
