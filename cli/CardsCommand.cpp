/*
 * Prints the catalogue's records, as lines of text or as JSON, and words what one record says of a
 * card. ListCards opens the catalogue through ConsoleCatalogue, lists or searches it, then hands
 * the records to PrintJson or, one by one, to RecordLine. Records go to the console's out, while
 * catalogue messages and the note of an empty result go to err, so piped output holds records
 * alone.
 */
#include "cli/CardsCommand.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/TerminalText.h"
#include "image/EntryName.h"
#include "jobs/CardTexts.h"

namespace zuv::cli {

namespace {

std::string ShownTime(const std::string& written) {
  return ShownText(jobs::ShortTime(written));
}

// Takes a copy so it can trim in place. Trailing spaces go and inner ones stay: "GAMES 7   "
// reaches ShownBytes as "GAMES 7", and a header of spaces alone as an empty string.
std::string ShownHeader(std::string header) {
  while (!header.empty() && header.back() == ' ') header.pop_back();
  return ShownBytes(header);
}

// "/dev/sdb1 (HOLIDAY, 256.0 MB)".
std::string ShownCard(const catalogue::CardIdentity& card) {
  std::string shown = ShownText(card.device) + " (";
  if (!card.label.empty()) shown += ShownText(card.label) + ", ";
  return shown + jobs::FormatSize(card.size) + ")";
}

// One line of `zuvimage cards`: "7  2026-12-20 14:03  written to /dev/sdb1 (HOLIDAY, 256.0 MB)
// "GAMES 7"  38 programs", and "  kept" where its image can be restored.
std::string RecordLine(const catalogue::Record& record) {
  std::string line = std::to_string(record.id) + "  " + ShownTime(record.written) + "  ";
  // A saved image shows card.device alone; the two card kinds add the label, if there is one, and
  // the size.
  switch (record.kind) {
    case catalogue::RecordKind::CardWritten:
      line += "written to " + ShownCard(record.card);
      break;
    case catalogue::RecordKind::ImageSaved:
      line += "saved as " + ShownText(record.card.device);
      break;
    case catalogue::RecordKind::FoundOnCard:
      line += "found on " + ShownCard(record.card);
      break;
  }
  const std::size_t programs = record.image.entries.size();
  line += "  " + ShownHeader(record.image.header) + "  " + std::to_string(programs) +
          (programs == 1 ? " program" : " programs");
  if (record.kept) line += "  kept";
  return line;
}

void PrintJson(const std::vector<catalogue::Record>& records, std::ostream& out) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const catalogue::Record& record : records) {
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const catalogue::EntryRecord& entry : record.image.entries) {
      // JSON strings must be UTF-8, so a Latin-1 byte such as E9 becomes the two bytes C3 A9.
      entries.push_back({{"name", Latin1ToUtf8(entry.name)},
                         {"type", entry.type},
                         {"length", entry.length},
                         {"digest", entry.digest}});
    }
    list.push_back({{"id", record.id},
                    {"written", record.written},
                    {"device", JsonText(record.card.device)},
                    {"size", record.card.size},
                    {"label", JsonText(record.card.label)},
                    {"header", Latin1ToUtf8(record.image.header)},
                    {"entries", entries},
                    {"digest", record.image.digest}});
  }
  // With the replace handler, dump puts U+FFFD in place of invalid UTF-8, where the default
  // handler would throw and lose the whole list.
  out << JsonForTerminal(list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace))
      << "\n";
}

}  // namespace

// The callback holds a reference to `console`, so the console must outlive the returned catalogue.
jobs::CardCatalogue ConsoleCatalogue(const Console& console) {
  return jobs::CardCatalogue([&console](const std::string& line) {
    console.err << "zuvimage: catalogue: " << ShownText(line) << "\n";
  });
}

std::string CardHolds(const catalogue::Record& record) {
  const std::size_t programs = record.image.entries.size();
  // The first ten characters of `written` are its date: "2026-12-20T14:03:09Z" gives "2026-12-20".
  return "It holds the card image " + ShownHeader(record.image.header) + " with " +
         std::to_string(programs) + (programs == 1 ? " program" : " programs") + ", " +
         (record.kind == catalogue::RecordKind::FoundOnCard ? "found " : "written ") +
         ShownText(record.written.substr(0, 10)) + ".";
}

int ListCards(bool json, const std::optional<std::string>& find, const Console& console) {
  jobs::CardCatalogue use = ConsoleCatalogue(console);
  catalogue::Catalogue* catalogue = use.Get();
  if (!catalogue) return kExitFailed;
  // Whether `find` is set decides, not its text: an empty name is still a search.
  const Result<std::vector<catalogue::Record>> records =
      find ? catalogue->Find(*find) : catalogue->List();
  if (!records) {
    use.Say("it can't be read (" + records.Reason() + ")");
    return kExitFailed;
  }
  // JSON returns before the note for an empty result, so no records print as an empty array.
  if (json) {
    PrintJson(*records, console.out);
    return 0;
  }
  for (const catalogue::Record& record : *records) {
    console.out << RecordLine(record) << "\n";
    if (!find) continue;
    // Find returns whole records, so the entries that match are picked out again here to be listed
    // under each card's line.
    for (const catalogue::EntryRecord* entry : jobs::EntriesHolding(record, *find)) {
      console.out << "    \"" << ShownBytes(entry->name) << "\"  " << entry->type << "  "
                  << entry->length << " bytes\n";
    }
  }
  console.out << std::flush;
  // Finding nothing isn't a failure: the note goes to err and the exit code stays 0.
  if (records->empty()) {
    console.err << (find ? "zuvimage: no card holds an entry of that name\n"
                         : "zuvimage: the catalogue holds no card yet\n");
  }
  return 0;
}

}  // namespace zuv::cli
