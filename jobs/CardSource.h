// A card or a saved image opened as a card set, and the copy of a card's image that lets a card
// be written over while it is one of its own image's sources.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/BuildImage.h"
#include "image/ImageReader.h"
#include "image/Status.h"
#include "jobs/CardSet.h"
#include "platform/drives/DriveService.h"

namespace zuv::jobs {

// The set that `contents` (the image `source` names) holds: its header, and one row for each
// entry but the listing, in the directory's order ("as listed"), each taking its entry of
// `source` by name, under that name.
CardSet SetOfImage(const ImageContents& contents, const std::string& source);

// The image file `path` as a set. Refused: "couldn't open PATH!" and why; "PATH holds no card
// image!" with what it holds instead, or the first thing wrong with a damaged one, as `zuvimage
// verify` judges it.
Result<CardSet> ReadImageSet(const std::string& path);

// The image on the card `device` (as the service lists it), read through the service: the set
// of the image the card holds, its sources the card. Refused as ReadImageSet refuses.
Result<CardSet> ReadCardSet(platform::DriveService& service, const std::string& device);

// Reads the card's image, from its first byte to the end of its last slot, through the service
// into a new file in `folder` (made where it is missing), named after the card and the time, as
// `zuvimage read` saves it: the file's path. Refused as ReadCardSet refuses, or with "couldn't
// keep the card's image in FOLDER!" and the system's reason.
Result<std::string> CopyCardImage(platform::DriveService& service, const std::string& device,
                                  const std::string& folder);

// Whether a source of `request` is the card `device`: the same volume, judged by its device's
// number (IsSameVolume), never by its name.
bool ReadsCard(const BuildRequest& request, const std::string& device);

// Every source of `request` that is the card `device` read from `copy` instead, its rows' picks
// unchanged.
void ReadFromCopy(BuildRequest& request, const std::string& device, const std::string& copy);

// The cards that sources of `request` name (IsVolume), each once, as first named, but the card
// `except` (judged by IsSameVolume; none where it is empty).
std::vector<std::string> CardsAmongSources(const BuildRequest& request, const std::string& except);

// The card `device`'s image copied into the user's cache folder (CopyCardImage) and every source
// of `request` on it read from the copy: the copy's path. Refused as CopyCardImage refuses, or
// where the system names no cache folder.
Result<std::string> ReadCardIntoCache(BuildRequest& request, platform::DriveService& service,
                                      const std::string& device);

// Whether a card among the sources that is not on the removable-drive list is read all the same
// (`--force`), or refused.
enum class OffListCards { Refused, Read };

// A card whose sources are read from a copy of its image: the card, and the copy's path.
struct CardCopyMade {
  std::string device;
  std::string copy;
};

// A card among the sources that was not read: the card, and why. Kind Denied: it is not on the
// removable-drive list; otherwise ReadCardIntoCache's failure.
struct CardNotRead {
  std::string device;
  Status why;
};

// Every card among the sources of `request` but `except` (CardsAmongSources) read into a copy in
// the user's cache folder, once, and the request's sources on it read from the copy
// (ReadCardIntoCache); each copy made appended to `made` (the caller removes them). A card that
// is not on `volumes`, the service's removable-drive list (which never holds the system disk), is
// refused unless `offList` says Read. The first card refused or not read ends it: what it is,
// none read after it. The one path of the tool's and the window's sets that name cards.
std::optional<CardNotRead> ReadCardsIntoCache(BuildRequest& request,
                                              platform::DriveService& service,
                                              const std::vector<platform::RemovableVolume>& volumes,
                                              const std::string& except, OffListCards offList,
                                              std::vector<CardCopyMade>& made);

// Where `request` reads the card `device` that it is about to be written over: the card's image
// copied into the user's cache folder first (CopyCardImage) and read from there, so that nothing
// is read from the card once its first byte is written. The copy's path; empty where no source
// is on the card, or the card holds no card image (the write then refuses the source on it). Its
// failure is said through `reporter` before it is returned.
Result<std::string> ReadCardFirst(BuildRequest& request, platform::DriveService& service,
                                  const std::string& device, BuildReporter& reporter);

// What a front end says where a write that failed leaves the card's copy: "The card's image, as
// it was read before anything was written, is kept in PATH."
std::string KeptCopyLine(const std::string& copy);

}  // namespace zuv::jobs
