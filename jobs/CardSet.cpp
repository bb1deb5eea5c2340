/*
 * Turns card sets into JSON text and back, and carries a set into a build request. Reading goes
 * from LoadCardSet, which takes in the file's bytes, through ParseCardSet to ParseRow for each
 * row; the first fault stops it, and its reason is passed up to LoadCardSet, which puts the path
 * in front. Saving goes the other way, through CardSetText. Both directions take the set file's
 * parent folder as the base for relative sources, so a set moved along with the files beside it
 * still finds them.
 */
#include "jobs/CardSet.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/EntryName.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileSource.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::jobs {

namespace {

using Json = nlohmann::json;

// A set file larger than this is no set: thousands of rows take far less.
constexpr std::uint64_t kLargestSetFile = 4 * 1024 * 1024;

// Matched by ParseCardSet and written by CardSetText, so the two must share these words.
// ParseCardSet's refusal spells both out again in its own text.
constexpr const char* kByPath = "by path";
constexpr const char* kAsListed = "as listed";

// Where a malformed document goes wrong, as the library says it: "line 3, column 5: syntax
// error while parsing object - unexpected '}'; expected string literal".
class ErrorPlace : public nlohmann::json_sax<Json> {
 public:
  // Each event but the error answers true, which tells the parser to go on. Nothing is stored,
  // since only the place of the fault is wanted.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    text_ = error.what();
    // The library puts its own exception tag before the line number; the cut leaves the text from
    // "line " on. A message without a place, such as a number overflow's, stays whole.
    if (const std::size_t at = text_.find("line "); at != std::string::npos) text_.erase(0, at);
    return false;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_ = "not a JSON document";
};

Status Malformed(std::string reason) {
  return Status::Failure(ErrorKind::Other, std::move(reason));
}

// A member that must be a string of Latin-1 characters.
Result<std::string> Latin1Member(const Json& value, const std::string& where) {
  if (!value.is_string()) return Malformed(where + " is not a string");
  // The library hands strings over as UTF-8: "é" comes in as the two bytes C3 A9 and leaves as the
  // single byte E9.
  std::optional<std::string> bytes = Utf8ToLatin1(value.get<std::string>());
  if (!bytes) return Malformed(where + " holds a character beyond U+00FF");
  return std::move(*bytes);
}

// `source` as the tool keeps paths, against `folder` where it is relative.
// A card named by its drive's raw volume ("\\.\E:") is no path inside a folder: it is kept as
// it is written.
bool IsDriveVolume(const std::string& source) {
  return platform::kNativeVolumeStyle == platform::VolumeStyle::DriveLetter &&
         platform::IsVolume(source);
}

std::string SourcePath(const std::string& source, const std::string& folder) {
  if (IsDriveVolume(source)) return source;
  // Built from char8_t so that the bytes are taken as UTF-8; on Windows a plain std::string would
  // be read in the system's code page.
  std::filesystem::path path(std::u8string(source.begin(), source.end()));
  path.make_preferred();
  // On Windows "\cards\a.bin" is not absolute either, and joining gives it the drive of `folder`.
  // The result is absolute only if `folder` is.
  if (!path.is_absolute()) path = platform::NativePath(folder) / path;
  // Works on the text alone: "../img/a.bin" against /home/sets gives /home/img/a.bin, whether or
  // not the file exists, and links are not followed.
  return platform::PathBytes(path.lexically_normal());
}

// The members come sorted by key, not as written, so of several faults the one reported need not
// be the first in the file.
Result<SetRow> ParseRow(const Json& value, std::size_t number, const std::string& folder) {
  const std::string row = "row " + std::to_string(number);
  if (!value.is_object()) return Malformed(row + ": not an object");
  SetRow parsed;
  bool hasSource = false;
  for (const auto& [key, member] : value.items()) {
    const std::string where = row + ": \"" + key + "\"";
    if (key == "source") {
      // An empty path would resolve to `folder` itself, and the row would name the set's whole
      // folder.
      if (!member.is_string() || member.get<std::string>().empty()) {
        return Malformed(where + " is not a path");
      }
      parsed.source = SourcePath(member.get<std::string>(), folder);
      hasSource = true;
    } else if (key == "entry" || key == "name") {
      Result<std::string> text = Latin1Member(member, where);
      if (!text) return text.GetStatus();
      // Empty in a SetRow means that the member was left out, so a written empty string is refused
      // rather than read that way.
      if (text->empty()) return Malformed(where + " is empty");
      (key == "entry" ? parsed.entry : parsed.name) = std::move(*text);
    } else if (key == "unpack") {
      if (!member.is_boolean()) return Malformed(where + " is not true or false");
      parsed.unpack = member.get<bool>() ? Unpack::Contents : Unpack::WholeFile;
    } else {
      return Malformed(row + ": no member is called \"" + key + "\"");
    }
  }
  if (!hasSource) return Malformed(row + ": it has no \"source\"");
  // Older builds of the window named a card by its drive's root: read so, the row would take
  // the files of a folder, not the card's entries.
  if (!parsed.entry.empty() && platform::IsDriveRoot(parsed.source)) {
    return Malformed(row + ": " + parsed.source + " is the folder of a drive, not the card in it " +
                     "(a card is named " + platform::VolumePath(parsed.source) +
                     "; open the card and save the set again)");
  }
  return parsed;
}

std::string ErrorWithPath(const char* start, const std::string& path) {
  return start + path + "!";
}

}  // namespace

Result<CardSet> ParseCardSet(const std::string& text, const std::string& folder) {
  // With exceptions off, malformed text comes back as a discarded value that doesn't say where the
  // fault is. Only then is the text parsed again, through ErrorPlace, to find the place.
  const Json document = Json::parse(text, nullptr, false);
  if (document.is_discarded()) {
    ErrorPlace place;
    Json::sax_parse(text, &place);
    return Malformed(place.Text());
  }
  if (!document.is_object()) return Malformed("the set is not a JSON object");
  // contains() has to come first, as reading a missing key of a const document is undefined. The
  // version is settled before the other members, so a set of another version is refused for that
  // and not for a member it adds.
  if (!document.contains("version") || document["version"] != 1) {
    return Malformed("\"version\" is not 1");
  }
  CardSet set;
  bool hasRows = false;
  for (const auto& [key, member] : document.items()) {
    const std::string where = "\"" + key + "\"";
    if (key == "version") continue;
    if (key == "header") {
      Result<std::string> header = Latin1Member(member, where);
      if (!header) return header.GetStatus();
      set.header = std::move(*header);
    } else if (key == "order") {
      // A member that isn't a string equals neither word and ends in the refusal below.
      if (member == kByPath) {
        set.order = SourceOrder::ByPath;
      } else if (member == kAsListed) {
        set.order = SourceOrder::AsListed;
      } else {
        return Malformed(where + " is neither \"by path\" nor \"as listed\"");
      }
    } else if (key == "rows") {
      if (!member.is_array()) return Malformed(where + " is not a list");
      for (std::size_t i = 0; i < member.size(); ++i) {
        Result<SetRow> row = ParseRow(member[i], i + 1, folder);
        if (!row) return row.GetStatus();
        set.rows.push_back(std::move(row).Value());
      }
      hasRows = true;
    } else {
      return Malformed("no member is called " + where);
    }
  }
  // An empty list counts as given, so a set without rows is read. A left-out "header" or "order"
  // keeps the value CardSet starts with.
  if (!hasRows) return Malformed("it has no \"rows\"");
  return set;
}

std::string CardSetText(const CardSet& set, const std::string& folder) {
  const std::filesystem::path base = platform::NativePath(folder).lexically_normal();
  // The ordered type keeps the members as they are added here; the plain one would sort them by
  // key.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const SetRow& row : set.rows) {
    const std::filesystem::path source = platform::NativePath(row.source).lexically_normal();
    // Empty where there is no relative path, as between two drives. With the base /home/sets,
    // /home/sets/img/a.bin becomes img/a.bin, while /home/b.bin gives ../b.bin and so is written
    // absolute. The first component is compared whole, so a folder named "..x" still counts as
    // inside.
    const std::filesystem::path inside = source.lexically_relative(base);
    const bool relative = !inside.empty() && *inside.begin() != "..";
    const std::u8string text = relative ? inside.generic_u8string() : source.u8string();
    nlohmann::ordered_json written = {
        {"source", IsDriveVolume(row.source) ? row.source : std::string(text.begin(), text.end())}};
    // Defaults are left out. For "entry" and "name" this is needed: ParseRow refuses an empty one,
    // so the set couldn't be read back.
    if (!row.entry.empty()) written["entry"] = Latin1ToUtf8(row.entry);
    if (!row.name.empty()) written["name"] = Latin1ToUtf8(row.name);
    if (row.unpack == Unpack::WholeFile) written["unpack"] = false;
    rows.push_back(std::move(written));
  }
  const nlohmann::ordered_json document = {
      {"version", 1},
      {"header", Latin1ToUtf8(set.header)},
      {"order", set.order == SourceOrder::AsListed ? kAsListed : kByPath},
      {"rows", std::move(rows)}};
  return document.dump(2) + "\n";
}

Result<CardSet> LoadCardSet(const std::string& path) {
  const char* failed = "couldn't read the card set ";
  const Result<std::string> absolute = platform::MakeAbsolute(path);
  if (!absolute) return Status::Error(ErrorWithPath(failed, path), absolute.Reason());
  SourceOpening opening = platform::OpenFileSource(*absolute);
  if (!opening) return Status::Error(ErrorWithPath(failed, path), opening.Reason());
  // `opening` owns the source and must live as long as this reference.
  ImageSource& file = **opening;
  // Tested before the buffer is allocated, so a huge file named by mistake costs no memory.
  if (file.Length() > kLargestSetFile) {
    return Status::Error(ErrorWithPath(failed, path), "it is too large for a card set");
  }
  std::string text(static_cast<std::size_t>(file.Length()), '\0');
  std::size_t got = 0;
  // A read may bring less than was asked, so the next goes on from `got`. A read of nothing ends
  // the loop, and the resize then drops the unfilled zero bytes.
  while (got < text.size()) {
    const ImageSource::Read read =
        file.ReadAt(got, {reinterpret_cast<std::uint8_t*>(text.data() + got), text.size() - got});
    if (!read.status.IsOk())
      return Status::Error(ErrorWithPath(failed, path), read.status.Reason());
    if (read.got == 0) break;
    got += read.got;
  }
  text.resize(got);
  // Taken from the absolute path, since a set opened as plain "a.zuvset" has no parent folder in
  // its name.
  const std::string folder = platform::PathBytes(platform::NativePath(*absolute).parent_path());
  Result<CardSet> set = ParseCardSet(text, folder);
  if (!set) return Status::Error(ErrorWithPath(failed, path), set.Reason());
  return set;
}

Status SaveCardSet(const CardSet& set, const std::string& path) {
  const char* failed = "couldn't save the card set ";
  const Result<std::string> absolute = platform::MakeAbsolute(path);
  if (!absolute) return Status::Error(ErrorWithPath(failed, path), absolute.Reason());
  const std::string text =
      CardSetText(set, platform::PathBytes(platform::NativePath(*absolute).parent_path()));
  const Status saved = platform::WriteFileAtomically(*absolute, text.data(), text.size(), {});
  if (!saved.IsOk()) return Status::Error(ErrorWithPath(failed, path), saved.Reason());
  return Status::Ok();
}

void UseCardSet(const CardSet& set, BuildRequest& request) {
  request.header = set.header;
  request.order = set.order;
  // `sources` and `picks` run in parallel, the pick at an index belonging to the source at that
  // index, so both are emptied and filled together.
  request.sources.clear();
  request.picks.clear();
  for (std::size_t i = 0; i < set.rows.size(); ++i) {
    const SetRow& row = set.rows[i];
    request.sources.push_back(row.source);
    request.picks.push_back({row.entry, row.name, row.unpack, "row " + std::to_string(i + 1)});
  }
}

}  // namespace zuv::jobs
