// Folders among a build's sources: each becomes a nested image (type DIR in the listing) of its
// items, by the same rules as the build's sources, folders in it nested images in turn.
//
// Hidden items (a leading dot) are left out. A FIFO, socket or device is skipped with a line and
// never opened, so nothing blocks; a link that loops, one that leads back to a folder the walk
// is inside, and folders nested deeper than kMostFolderDepth are skipped with a line naming
// them, and the rest builds. An empty folder is an empty nested image.
#pragma once

#include <memory>

#include "image/BuildImage.h"
#include "image/SourceExpander.h"

namespace zuv::jobs {

constexpr int kMostFolderDepth = 16;

// `files`, which opens a regular file, with a folder opened as the nested image of its items,
// each laid out through `expander` (which must hold FolderReader() to take the folders).
SourceOpener FolderOpener(SourceOpener files, std::shared_ptr<const SourceExpander> expander,
                          char separator = kNativeSeparator);

// Takes the folders FolderOpener opened: each one entry, named from the folder's name as a
// file's is, a nested image, with the lines of what its walk left out.
std::shared_ptr<const ContainerReader> FolderReader(char separator = kNativeSeparator);

}  // namespace zuv::jobs
