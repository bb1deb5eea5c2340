/*
 * Streams an archive through libarchive and turns its files into image entries. ReadArchive gives
 * libarchive three callbacks that share one Client, then walks the headers. Unpack pulls a regular
 * file's data block by block, tests it against the limits and passes it to Unpacked, which keeps
 * it in memory or moves it to the store. The finished source is opened as a container or becomes
 * one entry. One UnpackBudget goes by reference through it all, so archives inside draw on the
 * same allowance. A member's data must be taken before the next header is asked for, because that
 * moves the stream on.
 */
#include "collections/Archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "collections/ContainerSource.h"
#include "image/EntryName.h"

namespace zuv::collections {
namespace {

constexpr std::size_t kBlockBytes = 64 << 10;
// Bytes a member may unpack to beyond kMostRatio times its packed size: the first bytes of a
// small member can stand in a block read before its header.
constexpr std::uint64_t kRatioSlack = 64 << 10;

// libarchive reads the archive through these, from its source.
struct Client {
  // Held by reference, so the source must outlive the reading; ReadArchive's own shared pointer
  // sees to that.
  ImageSource& source;
  // Where the next ReadBlock starts; Skip and Seek work by moving it alone.
  std::uint64_t offset = 0;
  // Kept here and not in ReadBlock because libarchive goes on using the buffer after the callback
  // returns.
  std::vector<std::uint8_t> block = std::vector<std::uint8_t>(kBlockBytes);
};

// Hands libarchive the next block. A return of 0 means the end of the archive, and -1 a failure
// whose text ErrorText can fetch later.
la_ssize_t ReadBlock(struct archive* archive, void* data, const void** buffer) {
  Client& client = *static_cast<Client*>(data);
  const ImageSource::Read read = client.source.ReadAt(client.offset, client.block);
  if (!read.status.IsOk()) {
    archive_set_error(archive, EIO, "%s", read.status.Reason().c_str());
    return -1;
  }
  // Moves by what was got, not by the block size, so a short read leaves no gap.
  client.offset += read.got;
  *buffer = client.block.data();
  return static_cast<la_ssize_t>(read.got);
}

// Moves ahead without reading and returns how far it got. The move is cut at the end of the
// source: at offset 900 of 1000, a request for 500 skips 100. A negative request skips nothing.
la_int64_t Skip(struct archive*, void* data, la_int64_t request) {
  Client& client = *static_cast<Client*>(data);
  const std::uint64_t left =
      client.offset < client.source.Length() ? client.source.Length() - client.offset : 0;
  const std::uint64_t skipped =
      std::min<std::uint64_t>(left, request < 0 ? 0 : static_cast<std::uint64_t>(request));
  client.offset += skipped;
  return static_cast<la_int64_t>(skipped);
}

// Seeks from the start, the current offset or the end. With a length of 1000, -22 from the end
// gives 978. A target outside 0 to the length is refused and the offset stays as it was; the
// length itself is allowed, and the next read there finds the end.
la_int64_t Seek(struct archive*, void* data, la_int64_t offset, int whence) {
  Client& client = *static_cast<Client*>(data);
  const auto length = static_cast<la_int64_t>(client.source.Length());
  const la_int64_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<la_int64_t>(client.offset)
                                               : length;
  const la_int64_t to = base + offset;
  if (to < 0 || to > length) return ARCHIVE_FATAL;
  client.offset = static_cast<std::uint64_t>(to);
  return to;
}

struct ArchiveCloser {
  void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchiveHandle = std::unique_ptr<struct archive, ArchiveCloser>;

// A reader of the formats `layers` allows, with the compressions built into libarchive only.
ArchiveHandle NewReader(ArchiveLayers layers) {
  // Null when memory runs out; ReadArchive tests for it before any use.
  ArchiveHandle archive(archive_read_new());
  if (!archive) return archive;
  archive_read_support_format_tar(archive.get());
  if (layers == ArchiveLayers::GzipAlone) {
    // The raw format takes whatever no other format claims, so a tar inside the gzip is still read
    // as a tar. It is left out for Any, where it would let files that are no archive pass as one.
    archive_read_support_format_raw(archive.get());
  } else {
    archive_read_support_format_zip(archive.get());
    archive_read_support_format_lha(archive.get());
  }
  // A null version means the library isn't built in. Enabling the filter even so would let
  // libarchive start an outside program for it.
  if (archive_zlib_version() != nullptr) archive_read_support_filter_gzip(archive.get());
  if (layers == ArchiveLayers::Any) {
    if (archive_bzlib_version() != nullptr) archive_read_support_filter_bzip2(archive.get());
    if (archive_liblzma_version() != nullptr) archive_read_support_filter_xz(archive.get());
  }
  return archive;
}

// The last part of a '/' path, with closing slashes dropped first: "a/b/" gives "b", and "//"
// gives an empty name.
std::string FileName(const std::string& path) {
  std::string name = path;
  while (!name.empty() && name.back() == '/') name.pop_back();
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string ErrorText(struct archive* archive) {
  // May be null when no error text was set, and a std::string can't be made from null.
  const char* text = archive_error_string(archive);
  return text != nullptr ? text : "libarchive gave no reason";
}

// One member's bytes, unpacked: in memory while they are few, then in the caller's store.
class Unpacked {
 public:
  Unpacked(std::string path, MemberStore& store, UnpackBudget& budget)
      : path_(std::move(path)), store_(store), budget_(budget) {}

  // Call in stream order. Once a writer has been begun, all later bytes go to it, and the member
  // never returns to memory.
  Status Write(std::span<const std::uint8_t> bytes) {
    length_ += bytes.size();
    // length_ already counts this block, while budget_.inMemory counts members finished earlier,
    // so both limits are tested before the bytes are kept.
    if (!writer_ && length_ <= UnpackBudget::kMemberInMemory &&
        budget_.inMemory + length_ <= UnpackBudget::kMostInMemory) {
      bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
      return Status::Ok();
    }
    if (!writer_) {
      Result<std::unique_ptr<MemberWriter>> begun = store_.Begin(path_);
      if (!begun) return begun.GetStatus();
      writer_ = std::move(begun).Value();
      // The bytes held so far must reach the store before the new block, or the member would come
      // out in the wrong order.
      const Status moved = writer_->Write(bytes_);
      bytes_ = {};
      if (!moved.IsOk()) return moved;
    }
    return writer_->Write(bytes);
  }

  // Call once, after the last Write: it gives the bytes away. A member with no data never begins a
  // writer and gives an empty memory source.
  Result<std::unique_ptr<ImageSource>> Finish() {
    if (writer_) return writer_->Finish();
    // Charged here, so a member given up halfway takes nothing from the memory allowance.
    budget_.inMemory += bytes_.size();
    return std::unique_ptr<ImageSource>(std::make_unique<MemorySource>(path_, std::move(bytes_)));
  }

 private:
  std::string path_;
  MemberStore& store_;
  UnpackBudget& budget_;
  std::uint64_t length_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<MemberWriter> writer_;
};

// Why a member was not unpacked whole, or nothing when it was.
enum class Stop { None, TooLarge, Ratio, ImageFull, Damaged };

// The outcome of one Unpack. The source is set only when stop is None.
struct ReadMember {
  Stop stop = Stop::None;
  std::string reason;  // with Damaged
  bool fatal = false;  // the archive can't be read on
  std::uint64_t length = 0;
  std::unique_ptr<ImageSource> source;
};

ReadMember Unpack(struct archive* archive, const std::string& path, MemberStore& store,
                  UnpackBudget& budget) {
  ReadMember member;
  Unpacked unpacked(path, store, budget);
  // Filter -1 counts bytes at the archive's own end of the filter chain, before decompression. The
  // count runs over the whole archive, so the member's packed size is the growth since this point.
  const la_int64_t packedStart = archive_filter_bytes(archive, -1);
  std::vector<std::uint8_t> block(kBlockBytes);
  while (true) {
    const la_ssize_t got = archive_read_data(archive, block.data(), block.size());
    if (got == 0) break;
    if (got < 0) {
      member.stop = Stop::Damaged;
      member.reason = ErrorText(archive);
      // After other errors the reader can still go on to the next header.
      member.fatal = got == ARCHIVE_FATAL;
      return member;
    }
    member.length += static_cast<std::uint64_t>(got);
    const auto packed = static_cast<std::uint64_t>(
        std::max<la_int64_t>(archive_filter_bytes(archive, -1) - packedStart, 0));
    // Tested before the block is written, so the one that crosses a limit is not stored. A later
    // test overrides an earlier one: ImageFull wins, as it ends the reading and not just this
    // member. While packed is still 0, the slack lets 65536 bytes through.
    if (member.length > UnpackBudget::kMostMemberBytes) member.stop = Stop::TooLarge;
    if (member.length > packed * UnpackBudget::kMostRatio + kRatioSlack) member.stop = Stop::Ratio;
    if (member.length > budget.bytesLeft) member.stop = Stop::ImageFull;
    if (member.stop != Stop::None) return member;
    const Status written = unpacked.Write({block.data(), static_cast<std::size_t>(got)});
    if (!written.IsOk()) {
      member.stop = Stop::Damaged;
      member.reason = "it couldn't be unpacked (" + written.Reason() + ")";
      return member;
    }
  }
  Result<std::unique_ptr<ImageSource>> finished = unpacked.Finish();
  if (!finished) {
    member.stop = Stop::Damaged;
    member.reason = "it couldn't be unpacked (" + finished.Reason() + ")";
    return member;
  }
  // Charged only for a member that came out whole.
  budget.bytesLeft -= member.length;
  member.source = std::move(finished).Value();
  return member;
}

// Words for the skip note. The caller has already dealt with folders and regular files.
const char* KindOf(mode_t type) {
  switch (type) {
    case AE_IFLNK:
      return "a link";
    case AE_IFIFO:
      return "a FIFO";
    case AE_IFSOCK:
      return "a socket";
    default:
      return "a device";
  }
}

}  // namespace

Result<ContainerContents> ReadArchive(std::shared_ptr<ImageSource> archive, ArchiveLayers layers,
                                      MemberStore& store, UnpackBudget& budget) {
  ArchiveHandle reader = NewReader(layers);
  if (!reader) return Result<ContainerContents>::Failure(ErrorKind::Other, "out of memory");
  Client client{*archive};
  archive_read_set_callback_data(reader.get(), &client);
  archive_read_set_read_callback(reader.get(), ReadBlock);
  archive_read_set_skip_callback(reader.get(), Skip);
  archive_read_set_seek_callback(reader.get(), Seek);
  if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
    return Result<ContainerContents>::Failure(ErrorKind::Other, ErrorText(reader.get()));
  }

  ContainerContents contents;
  const auto note = [&](ContainerNote::Kind kind, const std::string& text) {
    contents.notes.push_back(Note(kind, *archive, text));
  };
  std::size_t members = 0;
  while (true) {
    struct archive_entry* header = nullptr;
    const int next = archive_read_next_header(reader.get(), &header);
    if (next == ARCHIVE_EOF) break;
    if (next == ARCHIVE_FATAL || next == ARCHIVE_RETRY) {
      // Failing before the first header means this is no archive, so the caller gets a failure.
      // Later on, the members already read are kept and a note tells where reading stopped. A mere
      // warning passes both tests and its member is read.
      if (members == 0 && next == ARCHIVE_FATAL) {
        return Result<ContainerContents>::Failure(ErrorKind::Other, ErrorText(reader.get()));
      }
      note(ContainerNote::Kind::Damaged, "it can't be read after " + std::to_string(members) +
                                             " members (" + ErrorText(reader.get()) +
                                             "); the rest is not read");
      break;
    }
    // Counts headers, so folders and skipped members use up the limit too. The count is local: an
    // archive inside starts its own.
    if (++members > UnpackBudget::kMostMembers) {
      note(ContainerNote::Kind::Skipped, "it has more than " +
                                             std::to_string(UnpackBudget::kMostMembers) +
                                             " members; those after them are skipped");
      break;
    }
    const char* stored = archive_entry_pathname(header);
    std::string path = stored != nullptr ? stored : "";
    // The format is known only once a header has been read.
    if (archive_format(reader.get()) == ARCHIVE_FORMAT_RAW) {
      // One compressed file: named as the archive, without ".gz".
      path = FileName(archive->Path());
      // FileName cuts at '/' only, and the archive's path may use the system's own separator.
      const std::size_t sep = path.rfind(kNativeSeparator);
      if (sep != std::string::npos) path = path.substr(sep + 1);
      // "notes.gz" becomes "notes"; a name of three characters or fewer stays whole.
      if (path.size() > 3) path.resize(path.size() - 3);
    }
    const std::string name = FileName(path);
    // Gives the notes and the origin something to show for a member without a file name.
    if (name.empty()) path = "member " + std::to_string(members);
    const mode_t type = archive_entry_filetype(header);
    if (type == AE_IFDIR) continue;
    if (type != AE_IFREG) {
      note(ContainerNote::Kind::Skipped, path + " is " + KindOf(type) + ", not a file; skipped");
      continue;
    }
    if (archive_entry_is_encrypted(header)) {
      note(ContainerNote::Kind::Skipped, path + " is encrypted, skipped");
      continue;
    }
    // Not every header tells the size; for the others the running count in Unpack applies.
    if (archive_entry_size_is_set(header) &&
        static_cast<std::uint64_t>(archive_entry_size(header)) > UnpackBudget::kMostMemberBytes) {
      note(ContainerNote::Kind::Skipped, path + " is larger than 2 GiB, skipped");
      continue;
    }
    std::string origin = archive->Path() + kNativeSeparator + path;
    // With '\' as separator, "a/b.prg" in "games.zip" gets the origin "games.zip\a\b.prg".
    for (char& c : origin) {
      if (c == '/') c = kNativeSeparator;
    }
    ReadMember member = Unpack(reader.get(), origin, store, budget);
    switch (member.stop) {
      case Stop::None:
        break;
      case Stop::TooLarge:
        note(ContainerNote::Kind::Skipped, path + " unpacks to more than 2 GiB, skipped");
        continue;
      case Stop::Ratio:
        note(ContainerNote::Kind::Skipped, path + " unpacks to more than " +
                                               std::to_string(UnpackBudget::kMostRatio) +
                                               " times its packed size, skipped");
        continue;
      case Stop::ImageFull:
        note(ContainerNote::Kind::Skipped,
             path + " doesn't fit: one image holds at most 2 GiB; it and the rest are skipped");
        return contents;
      case Stop::Damaged:
        note(ContainerNote::Kind::Damaged, path + ": " + member.reason + ", skipped");
        if (member.fatal) return contents;
        continue;
    }

    // Shared because the entries of a container inside may read from these bytes, and because they
    // are needed again below if it can't be opened.
    std::shared_ptr<ImageSource> bytes = std::move(member.source);
    if (const std::optional<ContainerType> container = ContainerOf(name)) {
      const bool nestedArchive = container->format == ContainerFormat::Archive;
      if (nestedArchive && budget.nesting + 1 >= UnpackBudget::kMostNesting) {
        note(ContainerNote::Kind::Skipped, path + " is an archive inside " +
                                               std::to_string(UnpackBudget::kMostNesting - 1) +
                                               " others: kept as one file");
      } else {
        // Raised just for the call and lowered after it, so the next member starts from the same
        // depth. Containers that aren't archives add no depth.
        budget.nesting += nestedArchive ? 1 : 0;
        Result<ContainerContents> inside = ReadContainer(bytes, *container, store, budget);
        budget.nesting -= nestedArchive ? 1 : 0;
        if (inside) {
          // Added at this point, so the container's entries stand where the container stood in the
          // archive's order.
          for (SourceEntry& entry : inside->entries) contents.entries.push_back(std::move(entry));
          for (ContainerNote& inner : inside->notes) contents.notes.push_back(std::move(inner));
          continue;
        }
        note(ContainerNote::Kind::Damaged, path + " is named as " + container->what +
                                               " but isn't one (" + inside.Reason() +
                                               "): kept as one file");
      }
    }
    const EntryName entryName = DeriveEntryName(name, '/');
    SourceEntry entry;
    entry.name = entryName.name;
    entry.kind = entryName.nested ? EntryKind::NestedImage : EntryKind::Program;
    entry.origin = origin;
    // A single piece covers the whole member: 5000 bytes give the piece {0, 5000}.
    entry.bytes =
        std::make_unique<PiecesSource>(std::make_shared<SharedContainer>(bytes), origin,
                                       std::string(), std::vector<Piece>{{0, bytes->Length()}});
    contents.entries.push_back(std::move(entry));
  }
  if (members == 0) note(ContainerNote::Kind::Skipped, "it holds no files");
  return contents;
}

}  // namespace zuv::collections
