// Reading the listing of the image on a card, as the window shows it beside the drive list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "image/ImageReader.h"
#include "platform/drives/DriveService.h"

namespace zuv::jobs {

// The card's first 32 KiB: its directory area and its listing's slot.
constexpr std::size_t kCardListingBytes = 32 * 1024;

struct CardListing {
  // The lines of the card's listing; none where the card holds no image or could not be read.
  std::optional<std::vector<ListingLine>> lines;
  // What is shown: "the image on the card /dev/sdb1", "this card holds no card image", or
  // "couldn't read the card: " and the system's reason.
  std::string note;
};

// Reads the first kCardListingBytes of `volume` (as the service lists it) through the service,
// read only, and the listing they hold.
CardListing ReadCardListing(platform::DriveService& service, const std::string& volume);

}  // namespace zuv::jobs
