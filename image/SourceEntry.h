// One entry as the builder takes it from an expander of sources: the name the machine shows,
// what kind of entry it is, where it came from, and its bytes, opened once and read on demand.
// A loose file gives one; a container (a disk or tape image, an archive, a card image, a folder)
// gives one per program it holds, in its own order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/ImageSource.h"

namespace zuv {

enum class EntryKind {
  Program,      // loaded by the machine as it stands
  NestedImage,  // a card image of its own (type DIR in the listing)
};

struct SourceEntry {
  std::string name;  // the machine's own bytes, as the directory stores them
  EntryKind kind = EntryKind::Program;
  std::string origin;  // where it came from, for messages: a path, or "games.d64: HELLO"
  std::unique_ptr<ImageSource> bytes;  // never null; its Length() is the entry's length
};

// Something a container says about what it holds without stopping: a file it skips (and why),
// a field it mended, a file it could not read while its other files still unpack.
struct ContainerNote {
  // Named: a name worth a word, which the image keeps as it is (two entries of one level with
  // the same name, a name longer than the listing shows).
  enum class Kind { Skipped, Mended, Damaged, Named };
  Kind kind = Kind::Skipped;
  std::string text;  // names the container and the file, e.g. "games.d64: NOTES is SEQ, skipped"
};

// What a container gives: its entries in its own order, and the notes on what it left out.
struct ContainerContents {
  std::vector<SourceEntry> entries;
  std::vector<ContainerNote> notes;
};

}  // namespace zuv
