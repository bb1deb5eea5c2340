/*
 * Turns the directory of a disk image into program entries and notes. ReadDiskImage picks a
 * Geometry by the image's length and walks the directory's chain of sectors; ReadDirEntry judges
 * each entry, and FollowChain turns a program's chain into pieces. These reads go through one
 * Sectors object, whose single buffer is overwritten by each read, so bytes needed for longer must
 * be copied. The entries hold offsets into the shared container, not the file data.
 */
#include "collections/DiskImage.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "collections/ContainerSource.h"

namespace zuv::collections {
namespace {

constexpr std::size_t kSectorBytes = 256;
constexpr std::size_t kDataBytes = 254;
constexpr std::size_t kDirEntryBytes = 32;

// `sectors` is called only with tracks from 1 to `tracks`, so the functions below need no answer
// for others.
struct Geometry {
  int tracks = 0;
  int (*sectors)(int track) = nullptr;
  int directoryTrack = 0;
  int directorySector = 0;
};

int SingleSided(int track) {
  return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17;
}
int DoubleSided(int track) {
  // The second side repeats the first: track 36 counts as 1 and track 70 as 35.
  return SingleSided(track > 35 ? track - 35 : track);
}
int ThreeAndAHalf(int) {
  return 40;
}

// The geometry whose length, with or without error bytes, is `length`.
const Geometry* GeometryOf(std::uint64_t length) {
  // Static, since the caller keeps a pointer to an element.
  static const std::array<Geometry, 4> kGeometries = {{
      {35, SingleSided, 18, 1},
      {40, SingleSided, 18, 1},
      {70, DoubleSided, 18, 1},
      {80, ThreeAndAHalf, 40, 3},
  }};
  for (const Geometry& geometry : kGeometries) {
    std::uint64_t sectors = 0;
    for (int t = 1; t <= geometry.tracks; ++t) {
      sectors += static_cast<std::uint64_t>(geometry.sectors(t));
    }
    // The first geometry has 17*21 + 7*19 + 6*18 + 5*17 = 683 sectors: 683*256 is 174848 bytes,
    // and 683*257, with an error byte for each sector, is 175531.
    if (length == sectors * kSectorBytes || length == sectors * (kSectorBytes + 1)) {
      return &geometry;
    }
  }
  return nullptr;
}

// Sectors of the disk by track and sector, read through the window its entries share.
class Sectors {
 public:
  // Sums the sectors before each track: track 18 starts at 17*21 = 357, so its sector 1 is number
  // 358, at byte 91648. The element for track 0 lets a track number index the table directly.
  Sectors(SharedContainer& disk, const Geometry& geometry) : disk_(disk), geometry_(geometry) {
    std::uint32_t at = 0;
    firstOfTrack_.push_back(0);  // no track 0
    for (int t = 1; t <= geometry.tracks; ++t) {
      firstOfTrack_.push_back(at);
      at += static_cast<std::uint32_t>(geometry.sectors(t));
    }
    count_ = at;
  }

  std::uint32_t Count() const { return count_; }

  bool Exists(int track, int sector) const {
    return track >= 1 && track <= geometry_.tracks && sector >= 0 &&
           sector < geometry_.sectors(track);
  }
  // Its number from 0; only for a sector that Exists().
  std::uint32_t Index(int track, int sector) const {
    return firstOfTrack_[static_cast<std::size_t>(track)] + static_cast<std::uint32_t>(sector);
  }
  std::uint64_t Offset(int track, int sector) const {
    return std::uint64_t{Index(track, sector)} * kSectorBytes;
  }

  // The 256 bytes of a sector that Exists(), valid until the next call.
  Result<const std::uint8_t*> Read(int track, int sector) {
    const ImageSource::Read read = disk_.ReadAt(Offset(track, sector), sector_);
    if (!read.status.IsOk()) return read.status;
    if (read.got < kSectorBytes) return Status::Failure(ErrorKind::Io, "the disk ended early");
    return sector_.data();
  }

 private:
  SharedContainer& disk_;
  const Geometry& geometry_;
  std::vector<std::uint32_t> firstOfTrack_;
  std::uint32_t count_ = 0;
  std::array<std::uint8_t, kSectorBytes> sector_{};
};

std::string Where(int track, int sector) {
  return "track " + std::to_string(track) + " sector " + std::to_string(sector);
}

// The pieces of a file's chain from (track, sector), or why it is damaged.
Result<std::vector<Piece>> FollowChain(Sectors& sectors, int track, int sector) {
  // One flag per sector, new for each chain, so the walk ends after at most Count() sectors.
  std::vector<bool> seen(sectors.Count());
  std::vector<Piece> pieces;
  while (true) {
    // Must come before Index(), which looks up the track without a check of its own; links come
    // from the image and can hold any byte values.
    if (!sectors.Exists(track, sector)) {
      return Result<std::vector<Piece>>::Failure(
          ErrorKind::Other,
          "its chain leads to " + Where(track, sector) + ", which the disk doesn't have");
    }
    const std::uint32_t index = sectors.Index(track, sector);
    if (seen[index]) {
      return Result<std::vector<Piece>>::Failure(ErrorKind::Other,
                                                 "its chain loops at " + Where(track, sector));
    }
    seen[index] = true;
    const Result<const std::uint8_t*> bytes = sectors.Read(track, sector);
    if (!bytes) {
      return Result<std::vector<Piece>>::Failure(
          ErrorKind::Other,
          "its " + Where(track, sector) + " can't be read (" + bytes.Reason() + ")");
    }
    const int nextTrack = (*bytes)[0];
    const int nextSector = (*bytes)[1];
    const std::uint64_t offset = sectors.Offset(track, sector) + 2;
    // In the last sector an index of 255 gives 254 bytes and 2 gives one. A file whose only sector
    // holds no data yields no pieces and still becomes an entry.
    if (nextTrack == 0) {
      // The index of the last byte used; 0 and 1 hold no data.
      if (nextSector >= 2) pieces.push_back({offset, static_cast<std::uint64_t>(nextSector - 1)});
      return pieces;
    }
    // Neighbouring sectors stay separate pieces too, as the two link bytes of the second lie
    // between their data.
    pieces.push_back({offset, kDataBytes});
    track = nextTrack;
    sector = nextSector;
  }
}

const char* TypeName(std::uint8_t type) {
  static const char* const kNames[] = {"DEL", "SEQ", "PRG", "USR", "REL", "CBM"};
  const unsigned kind = type & 0x0F;
  return kind < 6 ? kNames[kind] : "of an unknown type";
}

// One directory entry: an entry of the contents, a note, or nothing for an unused one.
void ReadDirEntry(const std::shared_ptr<SharedContainer>& shared, Sectors& sectors,
                  const std::uint8_t* entry, std::size_t number, ContainerContents& contents) {
  ImageSource* disk = &shared->Source();
  const std::uint8_t type = entry[2];
  // Only a whole zero byte means unused; 0x80 has kind 0 as well but gets a note as DEL.
  if (type == 0x00) return;
  const std::string name = CutAt(entry + 5, 16, 0xA0);
  const std::string label = name.empty() ? "file " + std::to_string(number) : name;
  // The type is judged before the closed bit, so an unclosed SEQ file is noted as SEQ. Bits 4 to 6
  // aren't looked at: 0xC2 passes just as 0x82 does.
  if ((type & 0x0F) != 2) {
    contents.notes.push_back(
        Note(ContainerNote::Kind::Skipped, *disk, label + " is " + TypeName(type) + ", skipped"));
    return;
  }
  if ((type & 0x80) == 0) {
    contents.notes.push_back(
        Note(ContainerNote::Kind::Skipped, *disk, label + " was never closed, skipped"));
    return;
  }
  if (name.empty()) {
    contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *disk,
                                  label + " has no name (only 0xA0 padding), skipped"));
    return;
  }
  // Reads into the buffer of `sectors`, so `entry` must not point into it.
  Result<std::vector<Piece>> pieces = FollowChain(sectors, entry[3], entry[4]);
  if (!pieces) {
    contents.notes.push_back(
        Note(ContainerNote::Kind::Damaged, *disk, name + ": " + pieces.Reason() + ", skipped"));
    return;
  }
  contents.entries.push_back(ProgramEntry(shared, name, {}, std::move(pieces).Value()));
}

}  // namespace

Result<ContainerContents> ReadDiskImage(std::shared_ptr<ImageSource> disk) {
  const Geometry* geometry = GeometryOf(disk->Length());
  if (geometry == nullptr) {
    return Result<ContainerContents>::Failure(
        ErrorKind::Other, "its length is that of no D64, D71 or D81 disk image");
  }
  ContainerContents contents;
  const auto shared = std::make_shared<SharedContainer>(disk);
  Sectors sectors(*shared, *geometry);
  std::vector<bool> seen(sectors.Count());
  int track = geometry->directoryTrack;
  int sector = geometry->directorySector;
  std::size_t number = 0;
  while (track != 0) {
    if (!sectors.Exists(track, sector)) {
      contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *disk,
                                    "the directory leads to " + Where(track, sector) +
                                        ", which the disk doesn't have; the files after it are "
                                        "not read"));
      break;
    }
    const std::uint32_t index = sectors.Index(track, sector);
    if (seen[index]) {
      contents.notes.push_back(Note(
          ContainerNote::Kind::Damaged, *disk,
          "the directory loops at " + Where(track, sector) + "; the files after it are not read"));
      break;
    }
    seen[index] = true;
    Result<const std::uint8_t*> read = sectors.Read(track, sector);
    if (!read) {
      // `number` is 0 only while no directory sector has been read: a failure at the first one
      // fails the whole image, while a later one keeps the entries found so far.
      if (number == 0) return read.GetStatus();
      contents.notes.push_back(Note(ContainerNote::Kind::Damaged, *disk,
                                    "the directory's " + Where(track, sector) + " can't be read (" +
                                        read.Reason() + "); the files after it are not read"));
      break;
    }
    // A copy, as ReadDirEntry follows file chains through the same Sectors and so overwrites the
    // bytes `read` points to. The link to the next directory sector is taken from the copy for the
    // same reason.
    std::array<std::uint8_t, kSectorBytes> directory;
    std::copy_n(*read, kSectorBytes, directory.begin());
    for (std::size_t at = 0; at < kSectorBytes; at += kDirEntryBytes) {
      // Unused entries are counted as well, so the number is a place in the directory: the third
      // entry of the second sector is 11.
      ReadDirEntry(shared, sectors, directory.data() + at, ++number, contents);
    }
    track = directory[0];
    sector = directory[1];
  }
  shared->Forget();  // the entries take windows of their own when they are read
  return contents;
}

}  // namespace zuv::collections
