// The catalogue of cards: every card written and every image saved, what each held, and the
// images kept of cards before they were overwritten. One SQLite database in the user's data
// folder (platform::UserDataFolder), the kept images in files beside it.
//
// Schema (PRAGMA user_version 1):
//   records  id, kind ('card' | 'file' | 'found'), written (UTC, "YYYY-MM-DDTHH:MM:SSZ"),
//            device (a card's volume or a saved file's path), size, label, vendor, model,
//            serial, header, length, digest, card_key
//   entries  record, position, name, folded (name with capitals, as FoldCase makes it, for
//   finding), type, length,
//            digest
//   kept     id, record, file (its name in the kept folder), length, kept (UTC)
//   settings name, value ("keep_limit": bytes of kept images in all)
// Every change is one transaction; the database waits for another writer (a busy timeout).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/ImageSummary.h"
#include "image/ImageSource.h"
#include "image/Status.h"

namespace zuv::catalogue {

enum class RecordKind {
  CardWritten,  // an image written over a card
  ImageSaved,   // an image saved to a file
  FoundOnCard,  // an image the tool did not write, kept from a card before it was overwritten
};

// The card (or file) a record is about, as the system knew it; empty where it didn't.
struct CardIdentity {
  std::string device;                 // the volume, or the saved file's path
  std::uint64_t size = 0;             // the volume's bytes, or the file's
  std::string label;                  // the card's label before the write
  std::string vendor, model, serial;  // its reader's
};

struct Record {
  std::int64_t id = 0;
  RecordKind kind = RecordKind::CardWritten;
  std::string written;  // UTC, "2026-12-20T14:03:09Z"
  CardIdentity card;
  ImageSummary image;
  bool kept = false;  // a kept image of it can be restored
};

// The default limit of the kept images' bytes in all: 2 GiB.
constexpr std::uint64_t kDefaultKeepLimit = std::uint64_t{2} << 30;

// What keeping a card's image did.
enum class KeepOutcome {
  NoImage,      // the card holds no card image: nothing to keep
  Kept,         // kept now
  KeptAlready,  // the same image is kept already
  TooLarge,     // larger than the limit for kept images in all: not kept
};

// A kept image dropped to make room, oldest first.
struct DroppedImage {
  std::int64_t record = 0;
  std::string kept;  // when it was kept, UTC
};

struct KeepReport {
  KeepOutcome outcome = KeepOutcome::NoImage;
  std::optional<std::int64_t> record;  // whose image was kept, or is kept already
  std::uint64_t length = 0;            // bytes of the card's image
  std::vector<DroppedImage> dropped;
};

// How far the keeping of a card's image has come: `kept` bytes of the `of` to keep are in the
// kept file.
using KeepProgress = std::function<void(std::uint64_t kept, std::uint64_t of)>;

class Catalogue {
 public:
  virtual ~Catalogue() = default;

  // The database file.
  virtual const std::string& Path() const = 0;

  // Records `image` written to (or saved as) `card`, now; its id.
  virtual Result<std::int64_t> Add(RecordKind kind, const CardIdentity& card,
                                   const ImageSummary& image) = 0;
  // Every record, newest first.
  virtual Result<std::vector<Record>> List() = 0;
  // The records with an entry whose name holds `part` (Latin-1, any letter case), newest first.
  virtual Result<std::vector<Record>> Find(const std::string& part) = 0;
  // The newest record of an image whose first 32 KiB have the digest `cardKey`: what a card
  // holding those bytes holds, whatever reader it is in.
  virtual Result<std::optional<Record>> Recognise(const std::string& cardKey) = 0;

  // Keeps the image `card` holds (read from its first byte) in the catalogue's folder before it
  // is overwritten, under the record of the write that put it there (found by its digests), or a
  // new FoundOnCard record for an image the catalogue doesn't know; nothing where the card holds
  // no card image, or the same image is kept already. Kept images past the limit go, oldest
  // first, each named in the report; an image larger than the limit alone is not kept. The card
  // is read once, in order; `progress`, where set, is told each time more of it is kept.
  virtual Result<KeepReport> Keep(ImageSource& card, const CardIdentity& identity,
                                  const KeepProgress& progress) = 0;
  Result<KeepReport> Keep(ImageSource& card, const CardIdentity& identity) {
    return Keep(card, identity, {});
  }
  // The file of the newest image kept of record `id`, or of another record of the same image:
  // what `id` put on its card. NotFound where none is kept.
  virtual Result<std::string> KeptImage(std::int64_t id) = 0;

  virtual Result<std::uint64_t> KeepLimit() = 0;
  virtual Status SetKeepLimit(std::uint64_t bytes) = 0;
};

// An open catalogue, and what the opening had to say (a damaged database set aside).
struct OpenedCatalogue {
  std::unique_ptr<Catalogue> catalogue;
  std::vector<std::string> notes;
};

// Opens the catalogue in `folder` (catalogue.sqlite3, kept images in "kept"), making the folder
// and a new database where there are none. A database that is damaged, or from a newer version
// of the tool, is set aside (renamed beside it as catalogue.sqlite3.damaged-TIME, its journal
// with it), with a note that says so, and a new one started. Fails where no database can be
// made at all (the folder can't be written) or this build has none.
Result<OpenedCatalogue> OpenCatalogue(const std::string& folder);

// The catalogue in the user's data folder (platform::UserDataFolder), opened as OpenCatalogue
// opens it.
Result<OpenedCatalogue> OpenUserCatalogue();

// The word for a kind, as the database and --json hold it: "card", "file", "found".
const char* KindName(RecordKind kind);

}  // namespace zuv::catalogue
