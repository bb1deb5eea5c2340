#include "ui/SourceRows.h"

#include <algorithm>
#include <map>
#include <memory>

#include "image/LayoutSource.h"
#include "image/ListingProgram.h"
#include "platform/files/SystemText.h"

namespace {

// "12 programs", "1 program".
std::string Count(std::size_t count, const std::string& one, const std::string& many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The names `row` gives the image's top level.
std::vector<std::string> LevelNames(const SourceRow& row, char separator) {
  if (!row.pick.name.empty()) return {row.pick.name};
  if (!row.pick.entry.empty()) return {row.pick.entry};
  if (row.pick.unpack == zuv::Unpack::WholeFile) {
    return {zuv::DeriveEntryName(row.path, separator).name};
  }
  return row.contents.names;
}

// Whether each row takes what an earlier one takes already: the same path, taken the same way,
// no entry picked. The image holds it once, as the first row takes it.
std::vector<bool> Repeats(const std::vector<SourceRow>& rows) {
  std::vector<bool> repeats;
  std::vector<std::pair<std::string, zuv::Unpack>> seen;
  for (const SourceRow& row : rows) {
    const std::pair<std::string, zuv::Unpack> taken{row.path, row.pick.unpack};
    const bool again =
        row.pick.entry.empty() && std::find(seen.begin(), seen.end(), taken) != seen.end();
    if (row.pick.entry.empty() && !again) seen.push_back(taken);
    repeats.push_back(again);
  }
  return repeats;
}

// How many entries of the top level bear each name, a row repeated counted once.
std::map<std::string, std::size_t> NameCounts(const std::vector<SourceRow>& rows,
                                              const std::vector<bool>& repeats, char separator) {
  std::map<std::string, std::size_t> counts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (repeats[i]) continue;
    for (const std::string& name : LevelNames(rows[i], separator)) ++counts[name];
  }
  return counts;
}

// The marks of an entry named `name`: appended to its text, and a line each for its
// description.
struct Marks {
  std::string text;
  std::string description;
};

Marks MarksOf(const std::string& name, const std::map<std::string, std::size_t>& counts) {
  std::vector<std::string> marks;
  Marks said;
  const auto count = counts.find(name);
  if (count != counts.end() && count->second > 1) {
    marks.push_back("shared name");
    said.description = std::to_string(count->second) + " entries are named " + ShownName(name) +
                       ": the machine loads the first of them";
  }
  if (name.size() > zuv::kListedNameLength) {
    marks.push_back("long name");
    said.description += (said.description.empty() ? "" : "\n") + std::string("its name ") +
                        ShownName(name) + " is longer than the " +
                        std::to_string(zuv::kListedNameLength) + " characters the listing shows";
  }
  for (std::size_t i = 0; i < marks.size(); ++i) {
    said.text += (i == 0 ? "  [" : ", ") + marks[i];
  }
  if (!marks.empty()) said.text += "]";
  return said;
}

// A folder's mark for the names inside it, its lines the description's.
void AddNamesInside(const std::vector<std::string>& lines, Marks& marks) {
  marks.text = marks.text.empty() ? "  [names inside]"
                                  : marks.text.substr(0, marks.text.size() - 1) + ", names inside]";
  for (const std::string& line : lines) {
    std::string shown = line;
    for (char& c : shown) {
      if (c >= 0 && c < 0x20) c = '?';
    }
    marks.description += (marks.description.empty() ? "" : "\n") + shown;
  }
}

// The row's own text: its path, what it takes, and what it holds.
std::string RowText(const SourceRow& row, char separator) {
  const zuv::SourcePick& pick = row.pick;
  std::string text = row.path;
  if (!pick.entry.empty()) text += ": " + pick.entry;
  if (!pick.name.empty()) text += " as " + pick.name;
  if (!pick.entry.empty() || !pick.name.empty()) return text;
  const RowContents& contents = row.contents;
  switch (contents.kind) {
    case RowKind::File:
      break;
    case RowKind::NestedFolder:
      text += " (" + Count(contents.files, "file", "files") + ", nested image)";
      break;
    case RowKind::Container:
      if (pick.unpack == zuv::Unpack::WholeFile) {
        // A card image kept whole is a nested image of its own.
        text += zuv::DeriveEntryName(row.path, separator).nested ? " (nested image)"
                                                                 : " (kept as one file)";
      } else if (zuv::DeriveEntryName(row.path, separator).nested) {
        text += " (" + Count(contents.names.size(), "entry", "entries") + ")";
      } else {
        text += " (" + Count(contents.names.size(), "program", "programs") + ")";
      }
      break;
  }
  return text;
}

}  // namespace

RowContents ReadContents(const std::string& path, const zuv::BuildRequest& how) {
  RowContents contents;
  if (!how.openSource) return contents;
  zuv::SourceOpening opening = how.openSource(path);
  if (!opening) return contents;
  const std::shared_ptr<zuv::ImageSource> source = std::move(opening).Value();
  const zuv::DefaultExpander byName(how.separator);
  const zuv::SourceExpander& expander = how.expander ? *how.expander : byName;
  const zuv::Result<zuv::ContainerContents> expanded = expander.Expand(source);
  if (!expanded) return contents;
  for (const zuv::SourceEntry& entry : expanded->entries) contents.names.push_back(entry.name);
  if (const auto* folder = dynamic_cast<const zuv::LayoutSource*>(source.get())) {
    contents.kind = RowKind::NestedFolder;
    for (const zuv::ImageLayout::Entry& entry : folder->Layout().entries) {
      contents.files += entry.bytes != nullptr ? 1 : 0;
    }
    for (const zuv::ContainerNote& note : folder->Layout().notes) {
      if (note.kind == zuv::ContainerNote::Kind::Named) contents.namesInside.push_back(note.text);
    }
  } else if (expanded->entries.size() != 1 || expanded->entries.front().origin != path) {
    // A loose file, and one named as a container that isn't one, is its own one entry.
    contents.kind = RowKind::Container;
  }
  return contents;
}

zuv::Unpack DefaultUnpack(const std::string& path, char separator) {
  return zuv::DeriveEntryName(path, separator).nested ? zuv::Unpack::WholeFile
                                                      : zuv::Unpack::Contents;
}

bool ShowsEntries(const SourceRow& row) {
  return row.contents.kind == RowKind::Container && row.pick.unpack == zuv::Unpack::Contents &&
         row.pick.entry.empty() && row.pick.name.empty();
}

std::vector<RowItem> RowItems(const std::vector<SourceRow>& rows, char separator) {
  const std::vector<bool> repeats = Repeats(rows);
  const std::map<std::string, std::size_t> counts = NameCounts(rows, repeats, separator);
  std::vector<RowItem> items;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const SourceRow& row = rows[i];
    RowItem item{i, std::nullopt, RowText(row, separator), {}};
    // A container unpacked again gives nothing more: its entries stand beneath the first row.
    if (repeats[i] && ShowsEntries(row)) {
      items.push_back({i, std::nullopt, row.path + " (listed above)", {}});
      continue;
    }
    if (!ShowsEntries(row)) {
      const std::vector<std::string> names = LevelNames(row, separator);
      Marks marks = names.size() == 1 ? MarksOf(names.front(), counts) : Marks{};
      if (!row.contents.namesInside.empty()) AddNamesInside(row.contents.namesInside, marks);
      item.text += marks.text;
      item.description = marks.description;
      items.push_back(std::move(item));
      continue;
    }
    items.push_back(std::move(item));
    for (std::size_t entry = 0; entry < row.contents.names.size(); ++entry) {
      const std::string& name = row.contents.names[entry];
      const Marks marks = MarksOf(name, counts);
      items.push_back({i, entry, "    " + ShownName(name) + marks.text, marks.description});
    }
  }
  return items;
}

std::string ShownName(const std::string& name) {
  return zuv::platform::Latin1ToSystemText(name);
}
