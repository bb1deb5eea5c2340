// What the front ends tell the catalogue of cards, and what it tells them: the card about to be
// overwritten read, recognised and its image kept; each card written and each image saved
// recorded. The catalogue's failures are said as notes and never fail the work that told it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "image/ImageSource.h"
#include "image/Status.h"
#include "jobs/CardWrite.h"
#include "platform/drives/DriveService.h"
#include "platform/drives/RemovableDrives.h"

namespace zuv::jobs {

// A line the catalogue has for the user ("the image kept of write 7 on 2026-12-20 14:03 was
// dropped to stay within the limit for kept images"), in the system's text: paths and reasons
// as the system gave them, for the front end to escape.
using CatalogueNote = std::function<void(const std::string& line)>;

// The user's catalogue for one piece of work, opened on first use.
class CardCatalogue {
 public:
  explicit CardCatalogue(CatalogueNote note);
  ~CardCatalogue();
  CardCatalogue(CardCatalogue&&) noexcept;
  CardCatalogue& operator=(CardCatalogue&&) = delete;  // a keep may be going on

  // Null where it can't be opened, which is said ("it can't be used (WHY)").
  catalogue::Catalogue* Get();

  // Reads the start of the card `device` that is about to be overwritten: through its volume,
  // or through the drive service where the volume can't be opened directly (a desktop user's).
  // Nothing where there is no catalogue to keep it in.
  void ReadCard(platform::DriveService& service, const std::string& device);
  // The newest record of what the card read holds, where the catalogue knows it.
  std::optional<catalogue::Record> KnownCard();
  // Keeps the image the card read holds, once the user has agreed to overwrite it; the card is
  // let go, whatever happens. Why it could not be kept is said by CardOpened, once the card was
  // opened for the write: a write refused before (the system disk, the fit) leaves it as it was.
  void KeepCardImage(const platform::RemovableVolume* listed);
  // As KeepCardImage, but on a thread of its own: the write waits, through Guard(), until the
  // card's whole old image is in its kept file and recorded, before its first piece; several
  // cards are so read at once, each beside the others. Where the card is read through the drive
  // service, it is kept at once, as KeepCardImage keeps it, and Guard() is null. FinishKeeping
  // waits for the keep to end (call it before CardOpened); the catalogue is not used on this
  // thread meanwhile.
  void StartKeeping(const platform::RemovableVolume* listed);
  OverwriteGuard* Guard();
  void FinishKeeping();
  void CardOpened();

  // Records the image `image` laid out, written over `device`.
  void RecordCardWritten(const PreparedImage& image, const std::string& device,
                         const platform::RemovableVolume* listed);
  // The same, from what the write digested as it went where it did (`record.summary`).
  void RecordCardWritten(const CardWriteRecord& record, const PreparedImage& image,
                         const platform::RemovableVolume* listed);
  // Records the image saved in the file `path`; nothing where `path` is a device, not a file.
  void RecordSaved(const std::string& path);
  // The same, from what the save wrote as `written` digested it (catalogue::DigestingWrites):
  // the file is not read again.
  void RecordSaved(const std::string& path, catalogue::ImageDigest& written);

  void Say(const std::string& line) const { note_(line); }

 private:
  void RecordCard(const catalogue::ImageSummary& summary, const std::string& device,
                  const platform::RemovableVolume* listed);
  // Records the image saved in the file `path`, summarised by `summarise` from the open file.
  void RecordSavedFile(const std::string& path,
                       const std::function<catalogue::SummaryResult(ImageSource& file)>& summarise);

  CatalogueNote note_;
  bool opened_ = false;
  std::unique_ptr<catalogue::Catalogue> catalogue_;
  // The card about to be overwritten: what was read of it, and what it takes to read the rest.
  platform::DriveService* service_ = nullptr;
  std::string device_;
  std::unique_ptr<ImageSource> card_;  // null where it could not be read
  Status unread_;                      // why not
  enum class CardRead { Direct, StartThroughService };
  CardRead read_ = CardRead::Direct;
  // The card was read as it is, past the system's caches (or is a file): its kept copy may
  // stand in for it where the write compares (OverwriteGuard::Kept).
  bool pastCaches_ = false;
  std::vector<std::string> later_;  // for CardOpened
  // A keep on a thread of its own, between StartKeeping and FinishKeeping; declared last, so
  // that it ends before the catalogue it uses goes.
  class Keeper;
  std::unique_ptr<Keeper> keeper_;
};

// The entries of `record` whose name holds `part` (Latin-1, any letter case), in its order: what
// Catalogue::Find found the record for.
std::vector<const catalogue::EntryRecord*> EntriesHolding(const catalogue::Record& record,
                                                          const std::string& part);

// The image that write `id` put on its card, as the catalogue kept it when that card was next
// overwritten: checked against its record, then prepared for writing raw over a card, as it
// was. Fails with what to say: the catalogue's reason ("no image of write 7 is kept"), "the kept
// image of write 7 can't be read (WHY)", or "... is not the image recorded: it was not written".
Result<PreparedImage> PrepareKeptImage(catalogue::Catalogue& catalogue, std::int64_t id);

// What the catalogue knows of each card of `volumes`, in their order: the newest record of the
// image it holds, read from its first 32 KiB through `service` without a password asked for;
// nothing where it holds no image the catalogue knows, or can't be read so. Takes the time of a
// read of each card: off a window's thread.
std::vector<std::optional<catalogue::Record>> RecogniseCards(
    platform::DriveService& service, const std::vector<platform::RemovableVolume>& volumes,
    CardCatalogue& catalogue);

// A drive list's item for a card the catalogue knows: the device, the header of the image it
// holds, its size and when it was written, "/dev/sdb1  GAMES 7  256.0 MB  written 2026-12-20,
// 38 programs" (or "found" for an image the tool did not write), the header in the system's
// text.
std::string KnownCardText(const platform::RemovableVolume& volume, const catalogue::Record& known);

// What the question before a card is overwritten adds where the catalogue knows what it holds:
// "It holds the card image GAMES 7 with 38 programs, written 2026-12-20.", the header in the
// system's text.
std::string KnownCardHolds(const catalogue::Record& known);

// What the catalogue knows of a card: its identity as the drive list has it, or the size of
// the device where the list doesn't hold it.
catalogue::CardIdentity IdentityOf(const std::string& device,
                                   const platform::RemovableVolume* listed);

// "2026-12-20 14:03" of a record's "2026-12-20T14:03:09Z".
std::string ShortTime(const std::string& written);

}  // namespace zuv::jobs
