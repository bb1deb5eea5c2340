#include "image/BasicProgram.h"

#include <algorithm>
#include <cstdio>

namespace zuv {

namespace {

constexpr std::uint8_t kQuote = 0x22;
constexpr std::uint8_t kFirstToken = 0x80;

// The keywords from token 0x80 on.
constexpr const char* kKeywords[] = {
    "END",  "FOR",    "NEXT",    "DATA",   "INPUT#", "INPUT", "DIM",  "READ", "LET",  "GOTO",
    "RUN",  "IF",     "RESTORE", "GOSUB",  "RETURN", "REM",   "STOP", "ON",   "WAIT", "LOAD",
    "SAVE", "VERIFY", "DEF",     "POKE",   "PRINT#", "PRINT", "CONT", "LIST", "CLR",  "CMD",
    "SYS",  "OPEN",   "CLOSE",   "GET",    "NEW",    "TAB(",  "TO",   "FN",   "SPC(", "THEN",
    "NOT",  "STEP",   "+",       "-",      "*",      "/",     "^",    "AND",  "OR",   ">",
    "=",    "<",      "SGN",     "INT",    "ABS",    "USR",   "FRE",  "POS",  "SQR",  "RND",
    "LOG",  "EXP",    "COS",     "SIN",    "TAN",    "ATN",   "PEEK", "LEN",  "STR$", "VAL",
    "ASC",  "CHR$",   "LEFT$",   "RIGHT$", "MID$",   "GO",
};
constexpr std::size_t kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];

// Line offsets: the link, the number, the text.
constexpr std::size_t kNumberAt = 2;
constexpr std::size_t kTextAt = 4;

std::string LineName(std::uint16_t number) {
  return "line " + std::to_string(number);
}

}  // namespace

std::string BasicKeyword(std::uint8_t byte) {
  if (byte < kFirstToken || byte - kFirstToken >= static_cast<int>(kKeywordCount)) return {};
  return kKeywords[byte - kFirstToken];
}

std::optional<std::uint16_t> LoadAddressOf(std::span<const std::uint8_t> file) {
  if (file.size() < 2) return std::nullopt;
  return static_cast<std::uint16_t>(file[0] | file[1] << 8);
}

std::string HexAddress(std::uint16_t address) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", static_cast<unsigned>(address));
  return text;
}

Result<BasicListing> ReadBasicProgram(std::span<const std::uint8_t> file) {
  const std::optional<std::uint16_t> load = LoadAddressOf(file);
  if (!load) {
    return Result<BasicListing>::Failure(ErrorKind::Other, "it is shorter than a load address");
  }
  if (*load != kBasicStart && *load != kListingStart) {
    return Result<BasicListing>::Failure(
        ErrorKind::Other, "it loads at " + HexAddress(*load) + ", not at " +
                              HexAddress(kBasicStart) + " or " + HexAddress(kListingStart));
  }
  // The program as BASIC's memory holds it: what lies past it is not the file's.
  const std::span<const std::uint8_t> program =
      file.subspan(2, std::min(file.size(), kMostBasicFile) - 2);
  const bool cut = file.size() > kMostBasicFile;
  BasicListing listing;
  // Where a line doesn't end inside the program the listing stops; at the first line the file
  // is no BASIC program at all.
  const auto stop = [&listing](std::string why) -> Result<BasicListing> {
    if (listing.lines.empty()) return Result<BasicListing>::Failure(ErrorKind::Other, why);
    listing.stopped = std::move(why);
    return listing;
  };
  const auto number = [&program](std::size_t at) -> std::optional<std::uint16_t> {
    if (at + kNumberAt + 1 >= program.size()) return std::nullopt;
    return static_cast<std::uint16_t>(program[at + kNumberAt] | program[at + kNumberAt + 1] << 8);
  };
  const auto endsInside = [&](std::size_t at) {
    if (cut) return std::string("the program runs past BASIC's memory");
    const std::optional<std::uint16_t> line = number(at);
    return "the file ends inside " + (line ? LineName(*line) : std::string("a line"));
  };
  for (std::size_t at = 0;;) {
    if (at + 1 >= program.size()) {
      if (cut) return stop("the program runs past BASIC's memory");
      return stop(listing.lines.empty() ? "the file ends before its first line"
                                        : "the file ends before the program's end link");
    }
    if (program[at + 1] == 0) return listing;  // the end link
    if (at + kTextAt >= program.size()) return stop(endsInside(at));
    // The machine looks for the line's end from its second byte of text on, within the 256
    // bytes from its link.
    std::size_t end = at + kTextAt + 1;
    const std::size_t most = std::min(program.size(), at + kMostLineLength + 1);
    while (end < most && program[end] != 0) ++end;
    if (end == most) {
      if (end < program.size()) {
        return stop(LineName(*number(at)) + " is longer than the machine takes");
      }
      return stop(endsInside(at));
    }
    // LIST prints the text up to its first 0x00, which may come before the end the link found.
    const auto text = program.subspan(at + kTextAt, end - at - kTextAt);
    const auto printed = std::find(text.begin(), text.end(), std::uint8_t{0});
    listing.lines.push_back({2 + at, *number(at), std::string(text.begin(), printed)});
    at = end + 1;
  }
}

std::string SpelledText(const std::string& text) {
  std::string spelled;
  bool quoted = false;
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte == kQuote) quoted = !quoted;
    const std::string keyword = quoted ? std::string() : BasicKeyword(byte);
    spelled += keyword.empty() ? std::string(1, c) : keyword;
  }
  return spelled;
}

}  // namespace zuv
