/*
 * Describes what a build request's source would put in an image, as records, as one-line texts or
 * as a program listing. DescribeSource and ListSource each lay the request out afresh and read the
 * entries' bytes while that layout lives; their results are copies that outlast it. DetailsLine
 * and SourceLine then make text from the records without touching the sources. Both entry points
 * pass over entries without bytes, so a place in DescribeSource's result is the index ListSource
 * expects.
 */
#include "jobs/EntryDetails.h"

#include <algorithm>
#include <cstdio>

#include "collections/SourceStream.h"
#include "image/BasicProgram.h"
#include "image/ListingProgram.h"

namespace zuv::jobs {

namespace {

// Up to `most` bytes of `source` from its start: fewer where it is shorter.
Result<std::vector<std::uint8_t>> ReadStart(ImageSource& source, std::size_t most) {
  // The smaller length is picked in 64 bits and narrowed afterwards, so a very long source can't
  // wrap to a small size first.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(
      std::min<std::uint64_t>(source.Length(), static_cast<std::uint64_t>(most))));
  std::size_t got = 0;
  // A read may give fewer bytes than asked, so it is repeated from where it stopped. One that
  // gives nothing ends the loop even if the source claimed to be longer, and the buffer is then
  // cut to what came.
  while (got < bytes.size()) {
    const ImageSource::Read read = source.ReadAt(got, std::span(bytes).subspan(got));
    if (!read.status.IsOk()) return read.status;
    if (read.got == 0) break;
    got += read.got;
  }
  bytes.resize(got);
  return bytes;
}

// What the nested image in `source` reads as.
ImageContents ReadNested(ImageSource& source) {
  collections::SourceStream in(source);
  return ReadImage(in, source.Length(), ImageEnd::AtLength);
}

// A program is judged by its first two bytes, where the load address stands; a nested image is
// read as an image and its entries are counted by kind.
EntryDetails Describe(const ImageLayout::Entry& entry) {
  EntryDetails details;
  details.name = entry.name;
  details.kind = entry.kind;
  details.length = entry.length;
  if (entry.kind == EntryKind::Program) {
    const Result<std::vector<std::uint8_t>> start = ReadStart(*entry.bytes, 2);
    if (start) details.loadAddress = LoadAddressOf(*start);
    return details;
  }
  const ImageContents contents = ReadNested(*entry.bytes);
  if (!contents.notAnImage.empty()) {
    details.unreadable = contents.notAnImage;
    return details;
  }
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    // The image's own listing is not counted as a program. Where there is none, the empty optional
    // equals no index and all the entries count.
    if (contents.listingEntry == i) continue;
    ++(contents.entries[i].nested ? details.nestedImages : details.programs);
  }
  return details;
}

std::string Counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The name as the listing shows it, quoted.
std::string QuotedName(const std::string& name) {
  // The name is cut before it is escaped, so an escape is never split; the quoted text may
  // therefore be longer than kListedNameLength.
  return "\"" + ShownName(name.substr(0, kListedNameLength)) + "\"";
}

}  // namespace

Result<std::vector<EntryDetails>> DescribeSource(const BuildRequest& request) {
  const Result<ImageLayout> layout = LayOut(request);
  if (!layout) return layout.GetStatus();
  std::vector<EntryDetails> entries;
  for (const ImageLayout::Entry& entry : layout->entries) {
    if (entry.bytes) entries.push_back(Describe(entry));
  }
  return entries;
}

std::string ShownName(const std::string& bytes) {
  std::string shown;
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xC1 would be negative and print wrongly as hex, so it
    // is made unsigned first.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      // Doubling the backslash keeps a name that really holds one apart from an escape made below:
      // byte 0x0D shows as a backslash and x0D.
      shown += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      shown += c;
    } else {
      // Five characters: the backslash, the x, two hex digits and the closing null.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(byte));
      shown += escape;
    }
  }
  return shown;
}

std::string DetailsLine(const EntryDetails& entry) {
  std::string line = QuotedName(entry.name);
  if (entry.name.size() > kListedNameLength) line += " (" + ShownName(entry.name) + ")";
  const bool nested = entry.kind == EntryKind::NestedImage;
  if (nested) line += " (DIR)";
  line += ": " + Counted(entry.length, "byte", "bytes") + ", " +
          Counted(BlockCount(entry.length), "block", "blocks");
  if (!nested) {
    return line + (entry.loadAddress ? ", loads at " + HexAddress(*entry.loadAddress)
                                     : std::string(", too short for a load address"));
  }
  // This has to come before the count, since an unreadable image has zero entries too and would be
  // told as holding nothing.
  if (!entry.unreadable.empty()) return line + ", holds no card image (" + entry.unreadable + ")";
  if (entry.programs + entry.nestedImages == 0) return line + ", holds nothing";
  // The programs are named even at zero, so an image with just two nested ones reads "holds 0
  // programs and 2 nested images".
  line += ", holds " + Counted(entry.programs, "program", "programs");
  if (entry.nestedImages > 0) {
    line += " and " + Counted(entry.nestedImages, "nested image", "nested images");
  }
  return line;
}

std::string SourceLine(const std::vector<EntryDetails>& entries) {
  if (entries.empty()) return "gives the image no entry";
  if (entries.size() == 1) return DetailsLine(entries.front());
  std::uint64_t bytes = 0;
  for (const EntryDetails& entry : entries) bytes += entry.length;
  // Three entries of 2000 bytes each give "3 entries, 6000 bytes in all:" and then the first one's
  // quoted name.
  return Counted(entries.size(), "entry", "entries") + ", " + Counted(bytes, "byte", "bytes") +
         " in all: " + QuotedName(entries.front().name) + " first";
}

// Failures are told in the note, with no lines and the outcome left at its initial value; the
// outcome is set just where lines were read.
ProgramListing ListSource(const BuildRequest& request, std::optional<std::size_t> entry) {
  ProgramListing listing;
  const Result<ImageLayout> layout = LayOut(request);
  if (!layout) {
    listing.note = layout.Reason().empty() ? layout.Message()
                                           : layout.Message() + " (" + layout.Reason() + ")";
    return listing;
  }
  std::vector<const ImageLayout::Entry*> entries;
  for (const ImageLayout::Entry& laid : layout->entries) {
    if (laid.bytes) entries.push_back(&laid);
  }
  // A given index must be in range, and without one there must be exactly one entry. With three
  // entries, index 2 is taken, while index 3 or no index gets the note.
  if (entry ? *entry >= entries.size() : entries.size() != 1) {
    listing.note = "this row gives the image " + Counted(entries.size(), "entry", "entries") +
                   ": choose one of them to see its program";
    return listing;
  }
  const ImageLayout::Entry& chosen = *entries[entry.value_or(0)];
  const std::string name = QuotedName(chosen.name);
  if (chosen.kind == EntryKind::NestedImage) {
    const ImageContents contents = ReadNested(*chosen.bytes);
    if (!contents.notAnImage.empty()) {
      listing.note = name + " holds no card image (" + contents.notAnImage + ")";
      return listing;
    }
    listing.lines = contents.listing;
    listing.kind = EntryKind::NestedImage;
    listing.note = "the listing of the nested image " + name;
    listing.outcome = ProgramListing::Outcome::Listed;
    return listing;
  }
  // The read is capped at kMostBasicFile, so a huge program isn't loaded whole just to be listed.
  const Result<std::vector<std::uint8_t>> bytes = ReadStart(*chosen.bytes, kMostBasicFile);
  if (!bytes) {
    listing.note = "couldn't read " + name + " (" + bytes.Reason() + ")";
    return listing;
  }
  Result<BasicListing> program = ReadBasicProgram(*bytes);
  if (!program) {
    listing.note = name + " is no BASIC program: " + program.Reason();
    return listing;
  }
  // The lines are kept even where the reading stopped early, so the part before the stop is shown
  // with the reason in the note.
  listing.lines = std::move(program->lines);
  if (program->stopped.empty()) {
    listing.note = "the BASIC program " + name + " as LIST shows it";
    listing.outcome = ProgramListing::Outcome::Listed;
  } else {
    listing.note = name + ": the listing stops here, as " + program->stopped;
    listing.outcome = ProgramListing::Outcome::Stopped;
  }
  return listing;
}

}  // namespace zuv::jobs
