/*
 * Carries out the commands that read a card image: listing it, drawing its listing, verifying it
 * and making a card set from it. Each goes through WithImage, which opens the file or device,
 * reads its contents and hands both to the command's own function, whose result becomes the exit
 * status. What was asked for goes to the output or to a file, and problems go to the error stream
 * through ReportProblems. ListImage first sends other containers to ListContainer.
 */
#include "cli/ReadCommands.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/ContainerList.h"
#include "cli/TerminalText.h"
#include "image/ImageFormat.h"
#include "image/ListingProgram.h"
#include "jobs/CardSet.h"
#include "jobs/CardSource.h"
#include "listing/FontCharacterSet.h"
#include "listing/ListingScreen.h"
#include "listing/PngFile.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/Paths.h"
#include "platform/volumes/ImageFile.h"

namespace zuv::cli {

namespace {

constexpr char kReverseOn = '\x12';

void PrintJson(const ImageContents& contents, std::ostream& out) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const DirectoryItem& e : contents.entries) {
    nlohmann::ordered_json entry = {{"name", Latin1ToUtf8(e.name)},
                                    {"nested", e.nested},
                                    {"offset", e.offset},
                                    {"size", e.size}};
    // An unknown length is written as null, so the key is there for every entry.
    entry["length"] = e.length ? nlohmann::ordered_json(*e.length) : nullptr;
    entry["lengthIsMinimum"] = e.lengthIsMinimum;
    entries.push_back(entry);
  }
  nlohmann::ordered_json listing = nlohmann::ordered_json::array();
  for (const ListingLine& line : contents.listing) {
    listing.push_back({{"line", line.number}, {"text", Latin1ToUtf8(line.text)}});
  }
  const nlohmann::ordered_json document = {
      {"header", Latin1ToUtf8(contents.header)}, {"entries", entries}, {"listing", listing}};
  // The -1 keeps the document on one line. With the replace handler, text that isn't valid UTF-8
  // comes out with replacement characters, where the default handler would throw.
  out << JsonForTerminal(
             document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
      << "\n";
}

// An entry line as the listing program lays it out: spaces, the quoted name and spaces filling
// the name column, the type.
struct EntryLineParts {
  std::string lead, name, type;
};
// Takes a line apart only if it has exactly the layout of an entry; anything else gives nullopt
// and is printed as plain text. In a line that starts with two spaces and "GAMES", the quotes are
// at 2 and 8, so the name is 8 - 2 - 1 = 5 long. The type must start kNameColumnLength after the
// opening quote and hold no quote or space, so even trailing spaces make the line plain.
std::optional<EntryLineParts> SplitEntryLine(const std::string& text) {
  const std::size_t open = text.find_first_not_of(' ');
  if (open == std::string::npos || text[open] != '"') return std::nullopt;
  const std::size_t close = text.find('"', open + 1);
  if (close == std::string::npos) return std::nullopt;
  const std::size_t type = text.find_first_not_of(' ', close + 1);
  const std::size_t length = close - open - 1;
  if (type == std::string::npos || length > kListedNameLength || type - open != kNameColumnLength ||
      text.find_first_of("\" ", type) != std::string::npos) {
    return std::nullopt;
  }
  return EntryLineParts{text.substr(0, open), text.substr(open + 1, length), text.substr(type)};
}

}  // namespace

void PrintListing(const std::vector<ListingLine>& listing, bool terminal, std::ostream& out) {
  // The first pass finds the widest name as shown, since the types can only line up once that is
  // known. With a column of 16, a name 5 wide gets 12 spaces after its closing quote.
  std::size_t column = kListedNameLength;
  for (const ListingLine& line : listing) {
    if (const auto parts = SplitEntryLine(line.text)) {
      column = std::max(column, ShownWidth(parts->name));
    }
  }
  for (const ListingLine& line : listing) {
    out << line.number << " ";
    if (const auto parts = SplitEntryLine(line.text)) {
      out << parts->lead << '"' << ShownBytes(parts->name) << '"'
          << std::string(column - ShownWidth(parts->name) + 1, ' ') << ShownBytes(parts->type)
          << "\n";
      continue;
    }
    // Only the first such byte switches to reverse, and it is left out of the text. When the
    // output isn't a terminal the byte is still dropped, but no escape sequences are written.
    const std::size_t reverse = line.text.find(kReverseOn);
    if (reverse == std::string::npos) {
      out << ShownBytes(line.text) << "\n";
      continue;
    }
    // The machine shows the rest of the line in reverse video.
    out << ShownBytes(line.text.substr(0, reverse)) << (terminal ? "\x1b[7m" : "")
        << ShownBytes(line.text.substr(reverse + 1)) << (terminal ? "\x1b[0m" : "") << "\n";
  }
}

namespace {

// The directory, one row an entry; the name comes last so that the columns stay aligned.
void PrintDirectory(const ImageContents& contents, std::ostream& out) {
  char row[200];
  std::snprintf(row, sizeof row, "%-4s %-10s %6s %10s %10s  %s\n", "type", "offset", "size",
                "length", "slot", "name");
  out << row;
  bool minimum = false;
  for (const DirectoryItem& e : contents.entries) {
    const std::string length =
        e.length ? (e.lengthIsMinimum ? ">=" : "") + std::to_string(*e.length) : "?";
    minimum = minimum || e.lengthIsMinimum;
    // The strings made by to_string live until the end of this whole statement, so their c_str()
    // pointers hold while snprintf reads them. The name is left out of the row because its length
    // has no bound.
    std::snprintf(row, sizeof row, "%-4s 0x%08X %6u %10s %10s  ", e.nested ? "DIR" : "PRG",
                  static_cast<unsigned>(e.offset), static_cast<unsigned>(e.size), length.c_str(),
                  e.slot ? std::to_string(*e.slot).c_str() : "?");
    out << row << ShownBytes(e.name) << "\n";
  }
  if (minimum) {
    out << ">=: at least; the image does not record where its last entry ends\n";
  }
}

}  // namespace

namespace {

Result<OpenedImage> OpenImage(const std::string& path) {
  Result<platform::ImageFile> file = platform::OpenImageFile(path);
  if (!file) {
    return Result<OpenedImage>::Error("couldn't open " + ShownText(path) + "!", file.Reason());
  }
  OpenedImage image;
  image.in = std::move(file->in);
  image.length = file->length;
  // A file that tells no length can't say where its image ends either.
  image.end = file->isDevice || !file->length ? ImageEnd::NotStored : ImageEnd::AtLength;
  return image;
}

}  // namespace

// Only the reason is escaped here. The message is written as it is, so callers must pass any path
// in it through ShownText first.
void PrintFailure(const Status& status, std::ostream& err) {
  err << "zuvimage: " << status.Message();
  if (!status.Reason().empty()) err << " (" << ShownText(status.Reason()) << ")";
  err << "\n";
}

// Returns kExitFailed without calling `use` when the path can't be opened. A file that opens but
// is no card image does reach `use`, with notAnImage set, so each function passed in has to look
// at that itself. The image and its contents are locals: `use` must not keep references to them
// after it returns.
int WithImage(const std::string& path, const Console& console, const ImageUse& use) {
  Result<OpenedImage> opened = OpenImage(path);
  if (!opened) {
    PrintFailure(opened.GetStatus(), console.err);
    return kExitFailed;
  }
  OpenedImage image = std::move(opened).Value();
  ImageContents contents = ReadImage(*image.in, image.length, image.end);
  return use(image, contents);
}

int MakeCardSet(const std::string& path, const std::string& output, const Console& console) {
  // The set is made with the absolute path, which doesn't depend on the folder the command was run
  // in.
  const Result<std::string> absolute = platform::MakeAbsolute(path);
  if (!absolute) {
    PrintFailure(Status::Error("couldn't open " + ShownText(path) + "!", absolute.Reason()),
                 console.err);
    return kExitFailed;
  }
  return WithImage(*absolute, console, [&](OpenedImage& image, ImageContents& contents) {
    if (image.end == ImageEnd::NotStored) {
      console.err << "zuvimage: " << ShownText(path)
                  << " is a device but no drive's volume: a card set is made from an image "
                     "file or a card\n";
      return kExitFailed;
    }
    // This has to run before IsSound is asked, so that the answer covers the verification too and
    // no set is saved from an image that fails it.
    VerifyImage(*image.in, contents);
    if (!contents.IsSound()) {
      ReportProblems(contents, console.err);
      console.err << "zuvimage: no card set saved\n";
      return kExitFailed;
    }
    return SaveSet(jobs::SetOfImage(contents, *absolute), output, console);
  });
}

int SaveSet(const jobs::CardSet& set, const std::string& output, const Console& console) {
  const Status saved = jobs::SaveCardSet(set, output);
  if (!saved.IsOk()) {
    console.err << "zuvimage: " << ShownText(saved.Message()) << " (" << ShownText(saved.Reason())
                << ")\n";
    return kExitFailed;
  }
  // Said on the error stream, which leaves the standard output empty.
  console.err << "zuvimage: card set saved, " << set.rows.size() << " rows\n";
  return 0;
}

// Prints every problem and turns them into the exit status: 0 only when there was nothing to
// print. Callers return this value as their own result.
int ReportProblems(const ImageContents& contents, std::ostream& err) {
  if (!contents.notAnImage.empty()) {
    err << "zuvimage: not a card image: " << ShownBytes(contents.notAnImage) << "\n";
  }
  for (const std::string& problem : contents.problems) {
    err << "zuvimage: " << ShownBytes(problem) << "\n";
  }
  return contents.notAnImage.empty() && contents.problems.empty() ? 0 : kExitFailed;
}

int ListImage(const std::string& path, bool json, const Console& console) {
  if (ListsAsContainer(path)) return ListContainer(path, json, console);
  return WithImage(path, console, [&](OpenedImage&, ImageContents& contents) {
    if (contents.notAnImage.empty()) {
      if (json) {
        PrintJson(contents, console.out);
      } else {
        PrintListing(contents.listing, console.outIsTerminal, console.out);
        if (!contents.listing.empty()) console.out << "\n";
        PrintDirectory(contents, console.out);
      }
    }
    // Flushed before the problems are written, so that the listing comes first where both streams
    // show on one terminal. Problems don't hold the listing back, but they do make the status a
    // failure.
    console.out << std::flush;
    return ReportProblems(contents, console.err);
  });
}

int DrawListing(const std::string& path, const std::string& png, int scale,
                const Console& console) {
  // Loaded before the image is opened: without characters nothing can be drawn, so the image need
  // not be read.
  const Result<listing::CharacterSet> characters = listing::LoadCharacterSet();
  if (!characters) {
    console.err << "zuvimage: can't draw the listing: " << characters.Message() << "\n";
    return kExitFailed;
  }
  return WithImage(path, console, [&](OpenedImage&, const ImageContents& contents) {
    if (!contents.notAnImage.empty()) {
      ReportProblems(contents, console.err);
      return kExitFailed;
    }
    const Result<std::vector<std::uint8_t>> file = listing::EncodePng(
        listing::DrawScreen(listing::ScreenRows(contents.listing), *characters, scale));
    if (!file) {
      PrintFailure(Status::Error("can't draw the listing: " + file.Message(), file.Reason()),
                   console.err);
      return kExitFailed;
    }
    const Status saved = platform::WriteFileAtomically(png, file->data(), file->size(), {});
    if (!saved.IsOk()) {
      PrintFailure(Status::Error("couldn't write " + ShownText(png) + "!", saved.Reason()),
                   console.err);
      return kExitFailed;
    }
    // The picture is already written at this point; an image with problems still gets one, along
    // with a failing status.
    return ReportProblems(contents, console.err);
  });
}

int VerifyImageAt(const std::string& path, const Console& console) {
  return WithImage(path, console, [&](OpenedImage& image, ImageContents& contents) {
    VerifyImage(*image.in, contents);
    if (const int failed = ReportProblems(contents, console.err)) return failed;
    // The test for no entries must come first, as back() on an empty vector is undefined. If the
    // last entry's length is only a minimum, so is the image's end.
    const bool minimum = !contents.entries.empty() && contents.entries.back().lengthIsMinimum;
    console.out << ShownText(path) << ": " << contents.entries.size() << " entries, "
                << (minimum ? "at least " : "") << contents.imageEnd
                << " bytes: the image is sound\n";
    return 0;
  });
}

}  // namespace zuv::cli
