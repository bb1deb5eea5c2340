#include "ReadCommands.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <ostream>

#include "ImageFile.h"
#include "ImageFormat.h"
#include "ImageReader.h"

namespace zuv::cli {

namespace {

// A string of the image's bytes as JSON, one character per byte (Latin-1).
std::string Json(const std::string& bytes) {
  std::string text = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      static const char* digits = "0123456789abcdef";
      text += "\\u00";
      text += digits[c >> 4];
      text += digits[c & 15];
    } else if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      text += static_cast<char>(0xC0 | c >> 6);
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text + "\"";
}

// Opens an image file or a card's volume for reading.
struct OpenedImage {
  std::unique_ptr<std::istream> in;
  std::uint64_t length = 0;
  bool isDevice = false;
};

bool OpenImage(const std::string& path, OpenedImage& image, std::ostream& err) {
  platform::ImageFile file = platform::OpenImageFile(path);
  if (!file.in) {
    err << "zuvimage: couldn't open " << path << "!\n";
    return false;
  }
  image = {std::move(file.in), file.length, file.isDevice};
  return true;
}

bool ReportProblems(const ImageContents& contents, std::ostream& err) {
  for (const std::string& problem : contents.problems) err << "zuvimage: " << problem << "\n";
  return contents.problems.empty();
}

}  // namespace

int ListImage(const std::string& path, bool json, const Console& console) {
  OpenedImage image;
  if (!OpenImage(path, image, console.err)) return kExitFailed;
  const ImageContents contents = ReadImage(*image.in, image.length);
  if (!ReportProblems(contents, console.err)) return kExitFailed;
  std::ostream& out = console.out;
  if (json) {
    out << "{\"header\": " << Json(contents.header) << ", \"entries\": [";
    for (std::size_t i = 0; i < contents.entries.size(); ++i) {
      const DirectoryItem& e = contents.entries[i];
      out << (i ? ", " : "") << "{\"name\": " << Json(e.name)
          << ", \"nested\": " << (e.nested ? "true" : "false") << ", \"offset\": " << e.offset
          << ", \"size\": " << e.size << "}";
    }
    out << "], \"listing\": [";
    for (std::size_t i = 0; i < contents.listing.size(); ++i) {
      const ListingLine& line = contents.listing[i];
      out << (i ? ", " : "") << "{\"line\": " << line.number << ", \"text\": " << Json(line.text)
          << "}";
    }
    out << "]}\n";
    return 0;
  }
  for (const ListingLine& line : contents.listing) {
    std::string text = line.text;
    bool reverse = false;
    if (const std::size_t at = text.find('\x12'); at != std::string::npos) {
      reverse = console.outIsTerminal;
      text.replace(at, 1, reverse ? "\x1b[7m" : "");
    }
    out << line.number << " " << text << (reverse ? "\x1b[0m" : "") << "\n";
  }
  out << "\n";
  char row[200];
  std::snprintf(row, sizeof row, "%-18s %-4s %-10s %6s %10s\n", "name", "type", "offset", "size",
                "slot");
  out << row;
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    const DirectoryItem& e = contents.entries[i];
    const std::optional<std::uint64_t> slot = SlotLength(contents, i, image.isDevice);
    std::snprintf(row, sizeof row, "%-18s %-4s 0x%08X %6u %10s\n", e.name.c_str(),
                  e.nested ? "DIR" : "PRG", static_cast<unsigned>(e.offset),
                  static_cast<unsigned>(e.size), slot ? std::to_string(*slot).c_str() : "?");
    out << row;
  }
  return 0;
}

int VerifyImageAt(const std::string& path, const Console& console) {
  OpenedImage image;
  if (!OpenImage(path, image, console.err)) return kExitFailed;
  ImageContents contents = ReadImage(*image.in, image.length);
  if (contents.problems.empty()) VerifyImage(contents, image.isDevice);
  if (!ReportProblems(contents, console.err)) return kExitFailed;
  std::uint64_t end = kFirstSlotOffset;
  for (std::size_t i = 0; i < contents.entries.size(); ++i) {
    end = std::max<std::uint64_t>(
        end, contents.entries[i].offset + SlotLength(contents, i, image.isDevice).value_or(0));
  }
  console.out << path << ": " << contents.entries.size() << " entries, " << end
              << " bytes: the image is sound\n";
  return 0;
}

}  // namespace zuv::cli
