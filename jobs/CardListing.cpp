/*
 * Fetches the start of a card through the drive service in one read, then parses it from memory,
 * so each failure ends as a note without lines.
 */
#include "jobs/CardListing.h"

#include <sstream>

namespace zuv::jobs {

CardListing ReadCardListing(platform::DriveService& service, const std::string& volume) {
  const Result<std::vector<std::uint8_t>> card = service.ReadStart(volume, kCardListingBytes);
  if (!card) return {std::nullopt, "couldn't read the card: " + card.Reason()};
  std::istringstream in(std::string(card->begin(), card->end()));
  // The size passed is that of the bytes read, not the card's capacity.
  ImageContents contents = ReadImage(in, card->size());
  if (!contents.notAnImage.empty()) return {std::nullopt, "this card holds no card image"};
  return {std::move(contents.listing), "the image on the card " + volume};
}

}  // namespace zuv::jobs
