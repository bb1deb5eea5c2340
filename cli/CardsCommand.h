// zuvimage cards: the catalogue of the cards written and the images saved; and what `write` and
// `build` tell it. The catalogue's failures are said, and never fail the work that told it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "cli/ZuvImageCli.h"
#include "image/BuildImage.h"
#include "image/ImageSource.h"
#include "platform/drives/RemovableDrives.h"

namespace zuv::platform {
class DriveService;
}

namespace zuv::cli {

// Lists the catalogue, newest first, or with `find` only the records with an entry whose name
// holds it (Latin-1, any letter case) and those entries; with `json` an array of objects (id,
// written, device, size, label, header, entries with name, type, length and digest, digest).
// Status 1 when the catalogue can't be opened.
int ListCards(bool json, const std::optional<std::string>& find, const Console& console);

// The user's catalogue for one command, opened on first use; its notes and failures go to the
// error stream as "zuvimage: catalogue: ...".
class CatalogueUse {
 public:
  explicit CatalogueUse(const Console& console) : console_(console) {}

  // Null where there is none (said once).
  catalogue::Catalogue* Get();

  // Reads the start of the card `device` is about to be overwritten: through its volume, or the
  // drive service where the volume can't be opened directly (a desktop user's). Then what it
  // holds, as a sentence for the question before the write ("It holds the card image GAMES 7
  // with 38 programs, written 2026-12-20."), empty where the catalogue doesn't know it.
  void ReadCard(platform::DriveService& service, const std::string& device);
  std::string WhatCardHolds();
  // Keeps the image the card read holds, once the user has agreed to overwrite it. Why it
  // could not be kept is said by CardTouched, once the card was opened for the write: a write
  // refused before it (the system disk, the fit) leaves the card as it was.
  void KeepCardImage(const platform::RemovableVolume* listed);
  void CardTouched();
  // Records the image `request` built, just written over `device`.
  void RecordCardWritten(const BuildRequest& request, const std::string& device,
                         const platform::RemovableVolume* listed);
  // Records the image saved in the file `path`.
  void RecordSaved(const std::string& path);

  // Why there is no catalogue in this build, if that is why Get() gave none.
  const Status& Unavailable() const { return unavailable_; }

  // "zuvimage: catalogue: TEXT".
  void Say(const std::string& text) const;

 private:
  void Later(std::string text);

  const Console& console_;
  bool opened_ = false;
  std::unique_ptr<catalogue::Catalogue> catalogue_;
  Status unavailable_;
  std::vector<std::string> later_;  // for CardTouched
  // The card about to be overwritten: what was read of it, and the rest, where it is to be read.
  platform::DriveService* service_ = nullptr;
  std::string device_;
  std::unique_ptr<ImageSource> card_;  // null where it could not be read
  Status unread_;                      // why not
  bool direct_ = false;                // card_ is the volume itself, else its first bytes
};

// What the catalogue knows of a card: its identity as the drive list has it.
catalogue::CardIdentity IdentityOf(const std::string& device,
                                   const platform::RemovableVolume* listed);

}  // namespace zuv::cli
