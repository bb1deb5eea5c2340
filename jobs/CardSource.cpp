/*
 * Opens images as card sets, and copies a card's image to a file so that a request can read the
 * copy in place of the card. Cards are read through the DriveService and image files are opened
 * directly; both end in SetOfImage. ReadCardFirst deals with the card about to be written over and
 * ReadCardsIntoCache with the other cards among the sources. Both go through ReadCardIntoCache,
 * which calls CopyCardImage and then changes the caller's request in place, so they have to run
 * before the write starts.
 */
#include "jobs/CardSource.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "catalogue/UtcTime.h"
#include "collections/SourceStream.h"
#include "jobs/CardListing.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileSource.h"
#include "platform/files/NativePath.h"
#include "platform/files/UserData.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::jobs {

namespace {

// Called only once IsSound() has said no: where `notAnImage` is empty there has to be at least one
// problem, as front() needs it.
Status NoImage(const std::string& path, const ImageContents& contents) {
  const std::string& why =
      contents.notAnImage.empty() ? contents.problems.front() : contents.notAnImage;
  return Status::Error(path + " holds no card image!", why);
}

// The card's directory area and listing, read through the service, its entries' lengths as far
// as their fields tell (the card's bytes go on past its image).
Result<ImageContents> ReadCardContents(platform::DriveService& service, const std::string& device) {
  const Result<std::vector<std::uint8_t>> start = service.ReadStart(device, kCardListingBytes);
  if (!start) return Status::Error(message::kCouldNotOpen + device + "!", start.Reason());
  std::istringstream in(std::string(start->begin(), start->end()));
  // No length is given, since the stream holds just the start of the card. For the same reason
  // VerifyImage isn't run here, as it is in ReadImageSet.
  ImageContents contents = ReadImage(in, std::nullopt);
  if (!contents.IsSound()) return NoImage(device, contents);
  return contents;
}

// "card-sdb1-20261231-221500" (or "card-E-..." for the drive E:\), from the card's name and the
// time now (UTC).
std::string CopyName(const std::string& device) {
  std::string name = platform::PathBytes(platform::NativePath(device).filename());
  // A drive's root such as "E:\" has no file name, so the letters and digits of the whole path
  // serve instead: "E".
  if (name.empty()) {
    for (const char c : device) {
      // The cast is needed because isalnum is undefined for a negative char, which a byte above
      // 0x7F can be.
      if (std::isalnum(static_cast<unsigned char>(c))) name += c;
    }
  }
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  }
  if (name.empty()) name = "card";
  // "20261231T221500.123456Z" becomes "20261231-221500".
  const std::string now = catalogue::UtcNow().compact;
  // Position 8 holds the "T", so the time starts at 9, and taking six digits leaves off the
  // fraction.
  return "card-" + name + "-" + now.substr(0, 8) + "-" + now.substr(9, 6);
}

}  // namespace

CardSet SetOfImage(const ImageContents& contents, const std::string& source) {
  CardSet set;
  set.header = contents.header;
  // The rows share one source, so ordering them by path couldn't keep the directory's order.
  set.order = SourceOrder::AsListed;
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    if (contents.listingEntry && i == *contents.listingEntry) continue;
    const std::string& name = contents.entries[i].name;
    // The name stands twice: first as the entry to take, then as the name to give it.
    set.rows.push_back({source, name, name});
  }
  return set;
}

Result<CardSet> ReadImageSet(const std::string& path) {
  SourceOpening opening = platform::OpenFileSource(path);
  if (!opening) return Status::Error(message::kCouldNotOpen + path + "!", opening.Reason());
  ImageSource& file = **opening;
  collections::SourceStream in(file);
  ImageContents contents = ReadImage(in, file.Length(), ImageEnd::AtLength);
  // Comes before the IsSound() test so that what it finds counts there. What is no image at all
  // has nothing to verify.
  if (contents.notAnImage.empty()) VerifyImage(in, contents);
  if (!contents.IsSound()) return NoImage(path, contents);
  return SetOfImage(contents, path);
}

// The rows name the card itself, so a build from this set reads the card again. Writing the result
// to the same card therefore needs ReadCardFirst.
Result<CardSet> ReadCardSet(platform::DriveService& service, const std::string& device) {
  Result<ImageContents> contents = ReadCardContents(service, device);
  if (!contents) return contents.GetStatus();
  return SetOfImage(*contents, device);
}

Result<std::string> CopyCardImage(platform::DriveService& service, const std::string& device,
                                  const std::string& folder) {
  const Result<ImageContents> contents = ReadCardContents(service, device);
  if (!contents) return contents.GetStatus();
  // A second read from the card's first byte, now that the listing has told where the image ends.
  // The whole image is held in memory until it is written.
  const Result<std::vector<std::uint8_t>> image =
      service.ReadStart(device, static_cast<std::size_t>(contents->imageEnd));
  if (!image) return Status::Error(message::kCouldNotOpen + device + "!", image.Reason());
  // A short read that reports success is caught before any file is made; a cut-off copy would
  // otherwise pass for the card's image.
  if (image->size() < contents->imageEnd) {
    return Status::Error(message::kCouldNotOpen + device + "!",
                         "the card ended before its image did");
  }
  const std::string kept = "couldn't keep the card's image in " + folder + "!";
  std::error_code error;
  // A folder that is already there sets no error.
  std::filesystem::create_directories(platform::NativePath(folder), error);
  if (error) return Status::Error(kept, error.message());
  const std::string base =
      platform::PathBytes(platform::NativePath(folder) / platform::NativePath(CopyName(device)));
  // Never over another copy: a second one within the second takes a number.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Gives card-sdb1-20261231-221500.zuv first, then the same name with -1, and so on up to -99.
    const std::string path =
        base + (attempt == 0 ? std::string() : "-" + std::to_string(attempt)) + ".zuv";
    Result<platform::AtomicFile> file = platform::AtomicFile::Create(path, {});
    if (!file) return Status::Error(kept, file.Reason());
    Status saved = file->Write(reinterpret_cast<const char*>(image->data()), image->size());
    if (saved.IsOk()) saved = file->Commit();
    if (saved.IsOk()) return path;
    // The name isn't tested beforehand: a file already there shows as Exists from the write or the
    // commit and leads to the next number. Other failures end the loop.
    if (saved.Kind() != ErrorKind::Exists) return Status::Error(kept, saved.Reason());
  }
  return Status::Error(kept, "too many copies of this card made this second");
}

bool ReadsCard(const BuildRequest& request, const std::string& device) {
  for (const std::string& source : request.sources) {
    if (platform::IsSameVolume(device, source)) return true;
  }
  return false;
}

void ReadFromCopy(BuildRequest& request, const std::string& device, const std::string& copy) {
  for (std::string& source : request.sources) {
    // Replaced in place, so the source keeps its index and the pick at that index still belongs to
    // it.
    if (platform::IsSameVolume(device, source)) source = copy;
  }
}

std::vector<std::string> CardsAmongSources(const BuildRequest& request, const std::string& except) {
  std::vector<std::string> cards;
  for (const std::string& source : request.sources) {
    if (!platform::IsVolume(source)) continue;
    if (!except.empty() && platform::IsSameVolume(except, source)) continue;
    // Two sources may name one card in different ways; comparing their text would list the card
    // twice and have it copied twice.
    const auto same = [&](const std::string& card) { return platform::IsSameVolume(card, source); };
    if (std::none_of(cards.begin(), cards.end(), same)) cards.push_back(source);
  }
  return cards;
}

Result<std::string> ReadCardIntoCache(BuildRequest& request, platform::DriveService& service,
                                      const std::string& device) {
  Result<std::string> folder = platform::UserCacheFolder();
  // Without a cache folder, that failure is passed on as the copy's and the card isn't read. The
  // request changes only once a copy is complete.
  Result<std::string> copy = folder ? CopyCardImage(service, device, *folder) : folder;
  if (copy) ReadFromCopy(request, device, *copy);
  return copy;
}

std::optional<CardNotRead> ReadCardsIntoCache(BuildRequest& request,
                                              platform::DriveService& service,
                                              const std::vector<platform::RemovableVolume>& volumes,
                                              const std::string& except, OffListCards offList,
                                              std::vector<CardCopyMade>& made) {
  // The loop runs over a list of its own, so it isn't disturbed when ReadCardIntoCache rewrites
  // the request's sources.
  for (const std::string& card : CardsAmongSources(request, except)) {
    const auto listed = [&](const platform::RemovableVolume& volume) {
      return platform::IsSameVolume(volume.device, card);
    };
    if (offList == OffListCards::Refused && std::none_of(volumes.begin(), volumes.end(), listed)) {
      return CardNotRead{card, Status::Failure(ErrorKind::Denied, "not a removable drive")
                                   .Worded(card + " is not a removable drive")};
    }
    Result<std::string> copy = ReadCardIntoCache(request, service, card);
    if (!copy) return CardNotRead{card, copy.GetStatus()};
    // Added at once, so that when a later card fails the caller still learns of the copies made
    // before it. The request isn't put back then: its sources on those cards already name the
    // copies.
    made.push_back({card, std::move(copy).Value()});
  }
  return std::nullopt;
}

Result<std::string> ReadCardFirst(BuildRequest& request, platform::DriveService& service,
                                  const std::string& device, BuildReporter& reporter) {
  // An empty path is a success that means no copy was made, so a caller has to test for it before
  // using the path.
  if (!ReadsCard(request, device)) return std::string();
  // A card that holds no card image has no entries to take: the write refuses such a source.
  const Result<std::vector<std::uint8_t>> start = service.ReadStart(device, kCardListingBytes);
  // A failed read isn't returned here: the copy below reads again and reports the failure if it
  // lasts.
  if (start) {
    std::istringstream in(std::string(start->begin(), start->end()));
    if (!ReadImage(in, std::nullopt).IsSound()) return std::string();
  }
  Result<std::string> copy = ReadCardIntoCache(request, service, device);
  if (!copy) {
    const Status refused = Status::Error(
        "couldn't read " + device + " before writing over it: the card was left as it was",
        copy.Message() + (copy.Reason().empty() ? "" : " (" + copy.Reason() + ")"));
    reporter.ShowMessage(refused.Message(), refused.Reason());
    return refused;
  }
  return copy;
}

std::string KeptCopyLine(const std::string& copy) {
  return "The card's image, as it was read before anything was written, is kept in " + copy + ".";
}

}  // namespace zuv::jobs
