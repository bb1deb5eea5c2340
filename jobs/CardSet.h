// A card set: the listing's header and the rows an image is built from, kept by the user as a
// small JSON file (".zuvset") that both front ends read and write.
//
//   set    = { "version": 1, "header": text, "order": order, "rows": [ row, ... ] }
//            ; "header" and "order" may be left out: the designed header, "by path"
//   order  = "by path"     ; the entries by their sources' paths, the listing where "$" falls
//          | "as listed"   ; the listing first, then the rows in their order
//   row    = { "source": path, "entry": text, "name": text, "unpack": true | false }
//            ; only "source" is needed. "entry": the first entry or member of that name in the
//            ; image, card, disk image or archive that `source` names. "name": the entry's name
//            ; in the directory (else its own). "unpack" false: a container goes in whole, as
//            ; one entry named from its path (default true: its programs)
//   path   = string: absolute, or relative to the set file's folder ('/' or the system's own)
//   text   = string of U+0000-U+00FF: one byte each, the byte of the same number (Latin-1), as
//            `zuvimage list --json` writes names
//
// No other member is taken: a misspelt one is refused rather than passed over.
#pragma once

#include <string>
#include <vector>

#include "image/BuildImage.h"
#include "image/Status.h"

namespace zuv::jobs {

// The extension a set file is saved with.
constexpr const char* kCardSetExtension = ".zuvset";

struct SetRow {
  std::string source;      // the path as the tool keeps paths (absolute once read from a file)
  std::string entry = {};  // Latin-1; empty: every entry of `source`
  std::string name = {};   // Latin-1; empty: the entry's own name
  Unpack unpack = Unpack::Contents;
  bool operator==(const SetRow&) const = default;
};

struct CardSet {
  std::string header = kDesignedHeaderText;  // Latin-1
  SourceOrder order = SourceOrder::ByPath;
  std::vector<SetRow> rows;
  bool operator==(const CardSet&) const = default;
};

// The set that `text` holds, its relative sources taken against `folder` (an absolute path).
// A failure's Reason() names the line and column of a malformed document, or the row ("row 3:
// \"source\" is not a string") or member at fault; rows count from 1.
Result<CardSet> ParseCardSet(const std::string& text, const std::string& folder);

// `set` as a set file's text, its sources inside `folder` written relative to it with '/'.
std::string CardSetText(const CardSet& set, const std::string& folder);

// Reads the set file `path`. A failure: "couldn't read the card set PATH!" (the path's bytes as
// given, for the front end to escape) and why.
Result<CardSet> LoadCardSet(const std::string& path);

// Saves `set` as the file `path`, whole or not at all. A failure: "couldn't save the card set
// PATH!" and why.
Status SaveCardSet(const CardSet& set, const std::string& path);

// `request` building `set`: its sources, picks, order and header.
void UseCardSet(const CardSet& set, BuildRequest& request);

}  // namespace zuv::jobs
