/*
 * Prints what a container holds, as a table or as one JSON object. The file name alone picks the
 * kind: ListsAsContainer tells whether this listing applies, then ListContainer looks the kind up
 * again, opens the file and has it read as that kind. The contents go to PrintTable or PrintJson,
 * and failures to open or read go to the error stream. Damage found doesn't stop the listing; it
 * only changes the exit status.
 */
#include "cli/ContainerList.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/ReadCommands.h"
#include "cli/TerminalText.h"
#include "image/EntryName.h"
#include "image/ListingProgram.h"
#include "jobs/SourceExpanders.h"
#include "platform/files/FileSource.h"

namespace zuv::cli {
namespace {

// Where the native separator isn't '/', both slashes and the drive's colon end the folder part:
// "C:GAMES.D64" gives "GAMES.D64". A path ending in a separator gives an empty name.
std::string FileNameOf(const std::string& path) {
  const std::size_t sep = path.find_last_of(kNativeSeparator == '/' ? "/" : "\\/:");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

const char* NoteLabel(ContainerNote::Kind kind) {
  switch (kind) {
    case ContainerNote::Kind::Skipped:
      return "skipped";
    case ContainerNote::Kind::Mended:
      return "mended";
    case ContainerNote::Kind::Damaged:
      return "damaged";
    case ContainerNote::Kind::Named:
      return "named";
  }
  return "";
}

void PrintTable(const ContainerContents& contents, std::ostream& out) {
  std::size_t column = kListedNameLength + 2;
  for (const SourceEntry& entry : contents.entries) {
    column = std::max(column, ShownWidth(entry.name) + 2);
  }
  // Only the numbers and the type go through this buffer: two 64-bit numbers of up to 20 digits
  // make a row of 61 characters at most. The name has no such bound, so it is streamed apart.
  char row[100];
  for (const SourceEntry& entry : contents.entries) {
    const std::string name = "\"" + ShownBytes(entry.name) + "\"";
    const std::uint64_t length = entry.bytes->Length();
    std::snprintf(row, sizeof row, " %10llu bytes %6llu blocks  %s\n",
                  static_cast<unsigned long long>(length),
                  static_cast<unsigned long long>(BlockCount(length)),
                  entry.kind == EntryKind::NestedImage ? "DIR" : "PRG");
    // The 2 stands for the quotes: in a column of 18, a name 5 wide gets 11 spaces. The column is
    // at least any name's width plus 2, so the unsigned subtraction can't wrap.
    out << name << std::string(column - ShownWidth(entry.name) - 2, ' ') << row;
  }
}

void PrintJson(const std::string& path, const ContainerContents& contents, std::ostream& out) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const SourceEntry& entry : contents.entries) {
    const std::uint64_t length = entry.bytes->Length();
    entries.push_back({{"name", Latin1ToUtf8(entry.name)},
                       {"nested", entry.kind == EntryKind::NestedImage},
                       {"length", length},
                       {"blocks", BlockCount(length)},
                       {"origin", JsonText(entry.origin)}});
  }
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const ContainerNote& note : contents.notes) {
    notes.push_back({{"kind", NoteLabel(note.kind)}, {"text", JsonText(note.text)}});
  }
  const nlohmann::ordered_json document = {
      {"container", JsonText(path)}, {"entries", entries}, {"notes", notes}};
  out << JsonForTerminal(document.dump()) << "\n";
}

}  // namespace

bool ListsAsContainer(const std::string& path) {
  const auto type = collections::ContainerOf(FileNameOf(path));
  return type && type->format != collections::ContainerFormat::CardImage;
}

int ListContainer(const std::string& path, bool json, const Console& console) {
  // ListsAsContainer(path) must be true here: the kind is dereferenced below without a test.
  const auto type = collections::ContainerOf(FileNameOf(path));
  SourceOpening opened = platform::OpenFileSource(path);
  if (!opened) {
    PrintFailure(Status::Error("couldn't open " + ShownText(path) + "!", opened.Reason()),
                 console.err);
    return kExitFailed;
  }
  jobs::TempFileStore store;
  const Result<ContainerContents> contents =
      collections::ReadContainer(std::move(opened).Value(), *type, store);
  if (!contents) {
    PrintFailure(Status::Error(ShownText(path) + " is not " + type->what, contents.Reason()),
                 console.err);
    return kExitFailed;
  }
  bool damaged = false;
  for (const ContainerNote& note : contents->notes) {
    damaged = damaged || note.kind == ContainerNote::Kind::Damaged;
  }
  if (json) {
    PrintJson(path, *contents, console.out);
  } else {
    const std::size_t count = contents->entries.size();
    // The plural noun of the kind; for exactly one entry its last letter is cut, so it must end in
    // a plain "s". No entries keep the plural.
    const std::string holds = type->holds;
    console.out << ShownText(path) << ": " << type->what << ", " << count << " "
                << (count == 1 ? holds.substr(0, holds.size() - 1) : holds) << "\n";
    PrintTable(*contents, console.out);
    for (const ContainerNote& note : contents->notes) {
      console.out << ShownText(note.text) << "\n";
    }
  }
  console.out << std::flush;
  return damaged ? kExitFailed : 0;
}

}  // namespace zuv::cli
