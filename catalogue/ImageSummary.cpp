/*
 * Summarises a card image in one pass over its bytes. The first kCardKeyLength bytes are held back
 * until the directory in them can be parsed; that gives the image's length and each entry's range,
 * and the held bytes then go down the same path as the later ones, into one digest of the whole
 * and one per entry. SummariseImage measures the source first, to know how far to read, then feeds
 * an ImageDigest. Finish moves the result out, so it is called once, after the last Add.
 */
#include "catalogue/ImageSummary.h"

#include <algorithm>
#include <sstream>

#include "catalogue/Digest.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"

namespace zuv::catalogue {

namespace {

constexpr std::size_t kChunk = 256 << 10;  // read at a time: the tool's memory stays small

// Reads `size` bytes at `offset` in full; fewer only where the source ends.
Status ReadFully(ImageSource& source, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                 std::size_t& got) {
  got = 0;
  while (got < size) {
    const ImageSource::Read read = source.ReadAt(offset + got, {data + got, size - got});
    // Counted before the status is looked at, so `got` includes what came with a failing read.
    got += read.got;
    if (!read.status.IsOk()) return read.status;
    if (read.got == 0) break;
  }
  return Status::Ok();
}

SummaryResult Failed(SummaryProblem problem, Status status) {
  SummaryResult result;
  result.problem = problem;
  result.status = std::move(status);
  return result;
}

// The directory and listing of the image whose first bytes are `start`, of a source of `length`
// bytes: everything but the digests.
SummaryResult Measure(const std::string& start, std::uint64_t length) {
  std::istringstream in(start);
  const ImageContents contents = ReadImage(in, length, ImageEnd::NotStored);
  if (!contents.notAnImage.empty()) {
    return Failed(SummaryProblem::NotAnImage,
                  Status::Failure(ErrorKind::NotCardImage, contents.notAnImage));
  }
  SummaryResult result;
  ImageSummary& summary = result.summary;
  summary.header = contents.header;
  // Rounding up can pass the end of a source that stops within its last sector; the source's
  // length is the limit then.
  summary.length = std::min(RoundUpToSector(contents.imageEnd), length);
  summary.cardKey = CardKey(reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    const DirectoryItem& item = contents.entries[i];
    if (contents.listingEntry == i) continue;
    summary.entries.push_back(
        {item.name, item.nested ? "DIR" : "PRG", item.length.value_or(0), {}, item.offset});
  }
  return result;
}

}  // namespace

std::string CardKey(const std::uint8_t* start, std::size_t size) {
  return DigestHex(start, std::min(size, kCardKeyLength));
}

struct ImageDigest::State {
  std::uint64_t length = 0;
  std::string start;     // the first bytes, until the directory and listing are read
  std::uint64_t at = 0;  // bytes taken
  std::optional<SummaryResult> measured;
  Digest whole;
  struct Entry {
    std::uint64_t begin = 0, end = 0;
    Digest digest;
  };
  std::vector<Entry> entries;
  Status spoiled;

  // Runs once: from Add when the start is full, or from Finish when fewer bytes came. After a
  // failure there are no entries, and Take ignores what it is given.
  void Measure() {
    measured = zuv::catalogue::Measure(start, length);
    // Made in the order of the summary's entries, since Finish pairs the two lists by index. An
    // end past the image's is cut to it.
    for (const EntryRecord& entry : measured->summary.entries) {
      entries.push_back(
          {entry.offset,
           std::min<std::uint64_t>(entry.offset + entry.length, measured->summary.length),
           Digest()});
    }
    // The held bytes were not digested yet: they are taken now from offset 0, which leaves `at`
    // where the next bytes belong.
    const std::string first = std::move(start);
    at = 0;
    Take(reinterpret_cast<const std::uint8_t*>(first.data()), first.size());
  }

  // Bytes of the image at `at` on, once it is measured.
  void Take(const std::uint8_t* data, std::size_t size) {
    if (measured->problem != SummaryProblem::None) return;
    const std::uint64_t end = measured->summary.length;
    // With an end of 1000 and `at` 900, 256 bytes give 100 to use. Once `at` is past the end, the
    // inner min makes the difference 0 rather than letting it wrap.
    const std::size_t used =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, end - std::min(end, at)));
    whole.Update(data, used);
    for (Entry& entry : entries) {
      // The part of this piece that lies in the entry: for an entry from 100 to 300 and 256 bytes
      // at 256, it is 256 to 300, the piece's first 44 bytes.
      const std::uint64_t from = std::max(entry.begin, at);
      const std::uint64_t to = std::min(entry.end, at + used);
      if (from < to) entry.digest.Update(data + (from - at), static_cast<std::size_t>(to - from));
    }
    at += size;
  }
};

ImageDigest::ImageDigest(std::uint64_t length) : state_(std::make_unique<State>()) {
  state_->length = length;
}

ImageDigest::~ImageDigest() = default;

void ImageDigest::Add(const std::uint8_t* data, std::size_t size) {
  State& s = *state_;
  if (!s.measured) {
    // The start is never full here, as filling it measures the image at once. With 30000 bytes
    // held and 4000 coming, 2768 complete it and the other 1232 go on to Take.
    const std::size_t taken = std::min(size, kCardKeyLength - s.start.size());
    s.start.append(reinterpret_cast<const char*>(data), taken);
    data += taken, size -= taken;
    if (s.start.size() < kCardKeyLength) return;
    s.Measure();
  }
  s.Take(data, size);
}

void ImageDigest::Spoil(Status why) {
  // The first reason stays; later ones are dropped.
  if (state_->spoiled.IsOk()) state_->spoiled = std::move(why);
}

SummaryResult ImageDigest::Finish() {
  State& s = *state_;
  // Comes before the measuring: with bytes missing, a verdict on the image itself could be wrong.
  if (!s.spoiled.IsOk()) return Failed(SummaryProblem::Unreadable, s.spoiled);
  if (!s.measured) s.Measure();
  SummaryResult result = std::move(*s.measured);
  if (result.problem != SummaryProblem::None) return result;
  if (s.at < result.summary.length) {
    return Failed(SummaryProblem::Unreadable,
                  Status::Failure(ErrorKind::Io, "it ends before its image does"));
  }
  result.summary.digest = s.whole.Hex();
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    result.summary.entries[i].digest = s.entries[i].digest.Hex();
  }
  return result;
}

SummaryResult MeasureImage(ImageSource& source) {
  std::string start(kCardKeyLength, '\0');
  std::size_t got = 0;
  const Status read =
      ReadFully(source, 0, reinterpret_cast<std::uint8_t*>(start.data()), start.size(), got);
  if (!read.IsOk()) return Failed(SummaryProblem::Unreadable, read);
  // Cut to what was read, so that the buffer's zeros are neither parsed nor counted in the card
  // key of a short source.
  start.resize(got);
  return Measure(start, source.Length());
}

SummaryResult SummariseImage(ImageSource& source, const ImageCopy& copy) {
  const SummaryResult measured = MeasureImage(source);
  if (measured.problem != SummaryProblem::None) return measured;
  const std::uint64_t length = measured.summary.length;
  // Given the source's length, not the image's, so that its own measuring works from the same
  // limit as the one above.
  ImageDigest digest(source.Length());
  std::vector<std::uint8_t> buffer(kChunk);
  for (std::uint64_t at = 0; at < length;) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - at));
    std::size_t got = 0;
    const Status status = ReadFully(source, at, buffer.data(), size, got);
    if (!status.IsOk()) return Failed(SummaryProblem::Unreadable, status);
    if (got < size) {
      return Failed(SummaryProblem::Unreadable,
                    Status::Failure(ErrorKind::Io, "it ends before its image does"));
    }
    digest.Add(buffer.data(), size);
    if (copy) {
      if (const Status copied = copy(buffer.data(), size); !copied.IsOk()) {
        return Failed(SummaryProblem::CopyFailed, copied);
      }
    }
    at += size;
  }
  return digest.Finish();
}

}  // namespace zuv::catalogue
