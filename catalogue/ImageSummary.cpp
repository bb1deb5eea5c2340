#include "catalogue/ImageSummary.h"

#include <algorithm>
#include <memory>
#include <sstream>

#include "catalogue/Sha256.h"
#include "image/ImageFormat.h"
#include "image/ImageReader.h"

namespace zuv::catalogue {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Reads `size` bytes at `offset` in full; fewer only where the source ends.
Status ReadFully(ImageSource& source, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                 std::size_t& got) {
  got = 0;
  while (got < size) {
    const ImageSource::Read read = source.ReadAt(offset + got, data + got, size - got);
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

}  // namespace

std::string CardKey(const std::uint8_t* start, std::size_t size) {
  return Sha256Hex(start, std::min(size, kCardKeyLength));
}

SummaryResult MeasureImage(ImageSource& source) {
  std::string start(kCardKeyLength, '\0');
  std::size_t got = 0;
  const Status read =
      ReadFully(source, 0, reinterpret_cast<std::uint8_t*>(start.data()), start.size(), got);
  if (!read.IsOk()) {
    return Failed(SummaryProblem::Unreadable, read);
  }
  start.resize(got);
  std::istringstream in(start);
  const ImageContents contents = ReadImage(in, source.Length(), ImageEnd::NotStored);
  if (!contents.notAnImage.empty()) {
    return Failed(SummaryProblem::NotAnImage,
                  Status::Failure(ErrorKind::NotCardImage, contents.notAnImage));
  }

  SummaryResult result;
  ImageSummary& summary = result.summary;
  summary.header = contents.header;
  summary.length = std::min(RoundUpToSector(contents.imageEnd), source.Length());
  summary.cardKey = CardKey(reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    const DirectoryItem& item = contents.entries[i];
    if (contents.listingEntry == i) continue;
    summary.entries.push_back(
        {item.name, item.nested ? "DIR" : "PRG", item.length.value_or(0), {}, item.offset});
  }
  return result;
}

SummaryResult SummariseImage(ImageSource& source, const ImageCopy& copy) {
  SummaryResult result = MeasureImage(source);
  if (result.problem != SummaryProblem::None) return result;
  ImageSummary& summary = result.summary;
  struct Measured {
    std::uint64_t begin = 0, end = 0;
    Sha256 digest;
  };
  std::vector<Measured> measured;
  for (const EntryRecord& entry : summary.entries) {
    measured.push_back({entry.offset,
                        std::min<std::uint64_t>(entry.offset + entry.length, summary.length),
                        Sha256()});
  }
  std::size_t got = 0;

  Sha256 whole;
  std::vector<std::uint8_t> buffer(kChunk);
  for (std::uint64_t at = 0; at < summary.length;) {
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, summary.length - at));
    const Status status = ReadFully(source, at, buffer.data(), size, got);
    if (!status.IsOk() || got < size) {
      return Failed(SummaryProblem::Unreadable,
                    status.IsOk() ? Status::Failure(ErrorKind::Io, "it ends before its image does")
                                  : status);
    }
    whole.Update(buffer.data(), size);
    for (Measured& entry : measured) {
      const std::uint64_t from = std::max(entry.begin, at);
      const std::uint64_t to = std::min(entry.end, at + size);
      if (from < to) {
        entry.digest.Update(buffer.data() + (from - at), static_cast<std::size_t>(to - from));
      }
    }
    if (copy) {
      if (const Status copied = copy(buffer.data(), size); !copied.IsOk()) {
        return Failed(SummaryProblem::CopyFailed, copied);
      }
    }
    at += size;
  }
  summary.digest = whole.HexDigest();
  for (std::size_t i = 0; i < measured.size(); ++i) {
    summary.entries[i].digest = measured[i].digest.HexDigest();
  }
  return result;
}

}  // namespace zuv::catalogue
