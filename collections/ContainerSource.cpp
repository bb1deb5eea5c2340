/*
 * Serves the bytes of a container's entries on demand, through a small cache that the entries
 * share. A PiecesSource maps an offset within its entry to the lead or to one of its pieces and
 * asks the SharedContainer for the bytes, which answers from its two windows or reads the source
 * below. A read through one entry may replace a window another entry filled, so reads of one
 * container must not run at the same time.
 */
#include "collections/ContainerSource.h"

#include <algorithm>
#include <span>

namespace zuv::collections {

namespace {

constexpr std::size_t kWindowBytes = 64 << 10;

}  // namespace

void SharedContainer::Forget() {
  // A fresh Window frees the buffer and has length 0, so no offset matches it and the missing
  // buffer is not touched. `older_` may stay, as both windows are now empty.
  for (Window& window : windows_) window = Window();
}

ImageSource::Read SharedContainer::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::uint8_t* data = into.data();
  std::size_t size = into.size();
  std::size_t got = 0;
  while (got < size) {
    const std::uint64_t at = offset + got;
    bool copied = false;
    for (std::size_t i = 0; i < 2 && !copied; ++i) {
      const Window& window = windows_[i];
      if (at < window.start || at >= window.start + window.length) continue;
      const auto n = static_cast<std::size_t>(
          std::min<std::uint64_t>(size - got, window.start + window.length - at));
      std::copy_n(window.bytes.get() + static_cast<std::size_t>(at - window.start), n, data + got);
      got += n;
      // The window just used is kept and the other is replaced next. A window filled below is
      // copied from in the next pass, which sets this too.
      older_ = 1 - i;
      copied = true;
    }
    if (copied) continue;
    if (size - got >= kWindowBytes) {
      const ImageSource::Read read = container_->ReadAt(at, into.subspan(got));
      got += read.got;
      // Nothing read with an Ok status is the container's end, which is no error here; a short
      // read that gave some bytes goes round again.
      if (!read.status.IsOk() || read.got == 0) return {got, read.status};
      continue;
    }
    // Aligned: a chain that steps back a track finds it as well as one that steps on.
    Window& window = windows_[older_];
    // Not cleared: only the bytes read are looked at.
    if (!window.bytes) window.bytes.reset(new std::uint8_t[kWindowBytes]);
    // An `at` of 70000 gives a start of 65536.
    window.start = at / kWindowBytes * kWindowBytes;
    window.length = 0;
    const ImageSource::Read read =
        container_->ReadAt(window.start, {window.bytes.get(), kWindowBytes});
    window.length = read.got;
    // A container that ends at or before `at` leaves the window without that byte; going on would
    // repeat the same read without progress.
    if (!read.status.IsOk() || window.start + read.got <= at) return {got, read.status};
  }
  return {got, Status::Ok()};
}

PiecesSource::PiecesSource(std::shared_ptr<SharedContainer> container, std::string path,
                           std::string lead, std::vector<Piece> pieces)
    : container_(std::move(container)),
      path_(std::move(path)),
      lead_(std::move(lead)),
      pieces_(std::move(pieces)) {
  starts_.reserve(pieces_.size());
  std::uint64_t at = 0;
  for (const Piece& piece : pieces_) {
    // Pieces of 254, 254 and 100 bytes give starts of 0, 254 and 508; with a lead of 2 bytes the
    // length is 610.
    starts_.push_back(at);
    at += piece.length;
  }
  length_ = lead_.size() + at;
}

ImageSource::Read PiecesSource::ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) {
  std::uint8_t* data = into.data();
  std::size_t size = into.size();
  std::size_t got = 0;
  while (got < size && offset < length_) {
    if (offset < lead_.size()) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - got, lead_.size() - offset));
      std::copy_n(lead_.data() + static_cast<std::size_t>(offset), n, data + got);
      got += n;
      offset += n;
      continue;
    }
    const std::uint64_t in = offset - lead_.size();
    // The last piece that starts at or before `in`: with starts 0, 254 and 508, an `in` of 300
    // gives piece 1 and a `within` of 46. Of equal starts it takes the last, which passes over
    // empty pieces, so `n` is at least 1.
    const auto piece = std::upper_bound(starts_.begin(), starts_.end(), in) - starts_.begin() - 1;
    const Piece& p = pieces_[static_cast<std::size_t>(piece)];
    const std::uint64_t within = in - starts_[static_cast<std::size_t>(piece)];
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - got, p.length - within));
    const Read read = container_->ReadAt(p.offset + within, into.subspan(got, n));
    got += read.got;
    offset += read.got;
    if (!read.status.IsOk()) return {got, read.status};
    // SharedContainer reports its end as Ok with a short count, but a piece promises its bytes, so
    // here that is an error.
    if (read.got < n) return {got, Status::Failure(ErrorKind::Io, "the container ended early")};
  }
  if (offset == length_) container_->Forget();  // read to its end: the next entry reads on
  return {got, Status::Ok()};
}

Status ReadExactly(ImageSource& container, std::uint64_t offset, std::uint8_t* data,
                   std::size_t size) {
  const ImageSource::Read read = container.ReadAt(offset, {data, size});
  if (!read.status.IsOk()) return read.status;
  if (read.got < size) return Status::Failure(ErrorKind::Io, "it ended early");
  return Status::Ok();
}

std::string CutAt(const std::uint8_t* bytes, std::size_t size, std::uint8_t end) {
  const std::uint8_t* stop = std::find(bytes, bytes + size, end);
  return std::string(bytes, stop);
}

std::string CutPadding(const std::uint8_t* bytes, std::size_t size, const std::string& padding) {
  while (size > 0 && padding.find(static_cast<char>(bytes[size - 1])) != std::string::npos) --size;
  return std::string(bytes, bytes + size);
}

SourceEntry ProgramEntry(const std::shared_ptr<SharedContainer>& container, std::string name,
                         std::string lead, std::vector<Piece> pieces) {
  SourceEntry entry;
  entry.origin = container->Source().Path() + ": " + name;
  entry.bytes =
      std::make_unique<PiecesSource>(container, entry.origin, std::move(lead), std::move(pieces));
  // Moved only now, as the origin above is built from it.
  entry.name = std::move(name);
  entry.kind = EntryKind::Program;
  return entry;
}

ContainerNote Note(ContainerNote::Kind kind, const ImageSource& container,
                   const std::string& text) {
  return ContainerNote{kind, container.Path() + ": " + text};
}

}  // namespace zuv::collections
