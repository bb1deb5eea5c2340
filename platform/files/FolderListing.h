// The items of a folder, each judged without being opened, so that a FIFO or a device inside
// never blocks: what a folder source holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/Status.h"

namespace zuv::platform {

enum class FolderItemKind {
  File,        // a regular file (links followed)
  Folder,      // a folder (links followed)
  Special,     // a FIFO, a socket or a device: never to be opened
  Unreadable,  // a link that loops or leads nowhere, or an item the system won't describe
};

// A folder's identity on its system: the same folder reached twice, through a link or by its
// own path, has the same identity.
struct FolderIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FolderIdentity& other) const {
    return volume == other.volume && index == other.index;
  }
};

struct FolderItem {
  std::string name;  // the item's name in the folder, as the system gives it (ANSI on Windows)
  FolderItemKind kind = FolderItemKind::File;
  FolderIdentity identity;  // a Folder's
  std::string reason;       // an Unreadable item's: the system's words
};

// The items of the folder `path`, "." and ".." left out, sorted by their names' bytes; hidden
// items included (the caller decides on them). Fails with the system's reason when the folder
// can't be read.
Result<std::vector<FolderItem>> ListFolder(const std::string& path);

// The identity of the folder `path` itself.
Result<FolderIdentity> IdentifyFolder(const std::string& path);

}  // namespace zuv::platform
