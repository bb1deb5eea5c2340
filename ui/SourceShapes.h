// What each source of the list lays out as, kept so that laying the image out again after a
// change to the list (a row deleted, moved, renamed, kept as one file or unpacked, a header
// edited) reads no container and walks no folder again: the entries' names, kinds, origins and
// lengths, and what the container said, never their bytes. A source is known by its path and
// its stamp (length and time last written): one whose stamp changed is read again. A layout
// made through these shapes is for showing only (its length, entries and listing): its entries'
// bytes can't be read, so a build always opens and reads its sources itself, and so still finds
// a source changed since.
//
// The opener and the expander may be used on any thread (the reader's fills the shapes as it
// reads a dropped source); what they keep is under a lock of their own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/ImageSource.h"
#include "image/SourceExpander.h"

class SourceShapes {
 public:
  SourceShapes();
  ~SourceShapes();
  SourceShapes(const SourceShapes&) = delete;
  SourceShapes& operator=(const SourceShapes&) = delete;

  // `open` as a layout for showing opens: a source whose shape is known, and unchanged, stands
  // as that shape without being opened; any other is opened by `open` and its shape kept.
  zuv::SourceOpener Opener(zuv::SourceOpener open) const;
  // `expand` as a layout for showing expands: a known shape gives its kept entries; any other
  // source is expanded by `expand`, and what it gave kept.
  std::shared_ptr<const zuv::SourceExpander> Expander(
      std::shared_ptr<const zuv::SourceExpander> expand) const;

  // Forgets every shape but those of `paths` (the list's sources), so that no more is kept
  // than the list shows.
  void KeepOnly(const std::vector<std::string>& paths);

  struct State;

 private:
  std::shared_ptr<State> state_;
};
