// The source list's rows: what each dropped file or folder (or card set's row) gives the image,
// and the items the list shows for them. A container that is unpacked stands as its row, then
// its entries beneath it, indented, under the names the machine will show; kept as one file,
// it is one row. Entries of the image's top level that share a name, and names longer than the
// listing shows, are marked in their text and said in their description.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/BuildImage.h"
#include "jobs/EntryDetails.h"

// What kind of source a row holds, as its contents were read when it was added.
enum class RowKind {
  File,          // a loose file, or one named as a container that isn't one: one entry
  Container,     // a disk or tape image, PC64 file, Lynx or other archive, card image
  NestedFolder,  // a nested image of its files
};

// What a row gives the image, as the line below the list says it, described for `pick`.
struct RowDetails {
  zuv::SourcePick pick;
  zuv::Result<std::vector<zuv::jobs::EntryDetails>> entries;
};

// What a row's source holds: read once, when the row is added.
struct RowContents {
  RowKind kind = RowKind::File;
  // The names the source gives when it is unpacked, in its order: a container's entries, a
  // folder's or a file's one entry. Empty where the source couldn't be read.
  std::vector<std::string> names;
  std::size_t files = 0;  // a folder: the entries of its nested image
  // A folder: the lines on names inside it that the machine shows otherwise (shared at one of
  // its levels, or longer than the listing shows), as the command line says them.
  std::vector<std::string> namesInside;
  // A container's or a folder's description, made as it was read (off the window's thread), so
  // that choosing its row reads it no more; none where it was not.
  std::shared_ptr<const RowDetails> details;
};

struct SourceRow {
  std::string path;
  zuv::SourcePick pick;
  RowContents contents;
};

// What `path` holds, laid out alone with `how`'s opener, expander and separator (its sources
// and picks are not looked at). Kind File, with no names, where it can't be read: the image's
// own layout says why.
RowContents ReadContents(const std::string& path, const zuv::BuildRequest& how);

// How a dropped source is taken at first: a container unpacked, a card image (.zuv, .img)
// nested as it stands, as the command line takes them without --unpack.
zuv::Unpack DefaultUnpack(const std::string& path, char separator = zuv::kNativeSeparator);

// Whether `row` stands with its container's entries beneath it.
bool ShowsEntries(const SourceRow& row);

// One item of the list.
struct RowItem {
  std::size_t row = 0;
  std::optional<std::size_t> entry;  // an entry of an unpacked container; none: the row itself
  std::string text;                  // as the list shows it
  std::string description;           // why it is marked, a line for each mark; empty if not
};

// The list's items for `rows`, in their order: each row, then the entries it shows.
std::vector<RowItem> RowItems(const std::vector<SourceRow>& rows,
                              char separator = zuv::kNativeSeparator);

// A name of the machine's bytes (Latin-1) as the list shows it, in the system's text; a control
// character, or one the system's text can't hold, as '?'.
std::string ShownName(const std::string& name);
