/*
 * Builds a search dialog over the catalogue and hands a chosen record to the restore callback. A
 * change of the text runs Search, which makes a new catalogue object, empties the list and fills
 * it again: with whole records where the text is empty, otherwise with a row for each matching
 * entry. rows_ gets a record for each row added, in the same order, so RestoreClick can turn the
 * selected index straight into a record. What the catalogue says takes the place of the usual
 * status text.
 */
#include "ui/FindCardsDlg.h"

#include "jobs/CardCatalogue.h"
#include "jobs/CardTexts.h"
#include "platform/files/SystemText.h"

namespace {

constexpr int kClientWidth = 420;
constexpr int kClientHeight = 262;

// A header without the blanks that pad it, in the system's text.
std::string ShownHeader(std::string header) {
  while (!header.empty() && header.back() == ' ') header.pop_back();
  return zuv::platform::Latin1ToSystemText(header);
}

// "written 2026-12-20 14:03 to /dev/sdb1 (HOLIDAY)", as the record came about.
std::string WhereAndWhen(const zuv::catalogue::Record& record) {
  const std::string when = zuv::jobs::ShortTime(record.written);
  const zuv::catalogue::CardIdentity& card = record.card;
  const std::string on = card.device + (card.label.empty() ? "" : " (" + card.label + ")");
  switch (record.kind) {
    case zuv::catalogue::RecordKind::ImageSaved:
      return "saved " + when + " as " + card.device;
    case zuv::catalogue::RecordKind::FoundOnCard:
      return "found " + when + " on " + on;
    // CardWritten leaves the switch, so the return below also serves a kind outside the
    // enumerators and no path ends without a string.
    case zuv::catalogue::RecordKind::CardWritten:
      break;
  }
  return "written " + when + " to " + on;
}

// A row for the record itself: "GAMES 7, 38 programs, written ... to ...", "kept" where its
// image can be given back.
std::string RecordRow(const zuv::catalogue::Record& record) {
  const std::size_t programs = record.image.entries.size();
  return ShownHeader(record.image.header) + ", " + std::to_string(programs) +
         (programs == 1 ? " program, " : " programs, ") + WhereAndWhen(record) +
         (record.kept ? ", kept" : "");
}

// A row for an entry found: "GAME  PRG  2000 bytes  in GAMES 7, written ... to ...".
std::string EntryRow(const zuv::catalogue::EntryRecord& entry,
                     const zuv::catalogue::Record& record) {
  return "\"" + zuv::platform::Latin1ToSystemText(entry.name) + "\"  " + entry.type + "  " +
         std::to_string(entry.length) + " bytes  in " + ShownHeader(record.image.header) + ", " +
         WhereAndWhen(record) + (record.kept ? ", kept" : "");
}

}  // namespace

TFindCardsDlg::TFindCardsDlg(Restore restore)
    : FindLabel(std::make_unique<vcl::TLabel>(*this, "&Find:")),
      FindEdit(std::make_unique<vcl::TEdit>(*this, "")),
      ResultsLabel(std::make_unique<vcl::TLabel>(*this, "On cards:")),
      Results(std::make_unique<vcl::TListBox>(*this)),
      StatusLine(std::make_unique<vcl::TLabel>(*this, "")),
      RestoreButton(std::make_unique<vcl::TButton>(*this, "&Restore...")),
      CloseButton(std::make_unique<vcl::TButton>(*this, "Close")),
      restore_(std::move(restore)) {
  SetCaption("Find on cards");
  SetFont({{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 8});
  SetClientSize(kClientWidth, kClientHeight);
  FindLabel->SetBounds(8, 11, 40, 13);
  FindLabel->AdjustSize();
  FindEdit->SetBounds(64, 8, kClientWidth - 72, 21);
  FindEdit->SetMaxLength(16);
  ResultsLabel->SetBounds(8, 36, 60, 13);
  ResultsLabel->AdjustSize();
  Results->SetBounds(8, 52, kClientWidth - 16, 168);
  Results->SetEmptyHint("nothing found");
  // At a client width of 420 this line runs from 8 to 244, Restore from 252 to 332 and Close from
  // 340 to 412, with gaps of 8. A change to one width has to be carried into the others.
  StatusLine->SetBounds(8, 234, kClientWidth - 184, 13);
  RestoreButton->SetBounds(kClientWidth - 168, 228, 80, 25);
  CloseButton->SetBounds(kClientWidth - 80, 228, 72, 25);

  FindEdit->LabelledBy(*FindLabel);
  FindEdit->SetAccessibleName("Find", "Part of an entry's name, in any letter case");
  Results->LabelledBy(*ResultsLabel);
  Results->SetAccessibleName("On cards",
                             "The entries found, each with the card and when it was written");
  StatusLine->SetAccessibleName("Status");
  RestoreButton->SetAccessibleName(
      "Restore", "Writes the image of the selected write back over the main window's card");
  SetTabOrder({FindEdit.get(), Results.get(), RestoreButton.get(), CloseButton.get()});

  FindEdit->OnChange = [this] { Search(); };
  RestoreButton->OnClick = [this] { RestoreClick(); };
  CloseButton->OnClick = [this] { Close(); };
  AddShortcut(vcl::Shortcut::Escape, [this] { Close(); });
}

void TFindCardsDlg::Search() {
  Results->Clear();
  rows_.clear();
  std::string said;
  // The callback writes to said by reference, so said is declared first and outlives the
  // catalogue. Lines "a" and "b" come out as "The catalogue: a; b".
  zuv::jobs::CardCatalogue catalogue([&said](const std::string& line) {
    said += (said.empty() ? "The catalogue: " : "; ") + line;
  });
  zuv::catalogue::Catalogue* cards = catalogue.Get();
  const std::string part = FindEdit->Text();
  // A null catalogue is turned into a failed result, so the code below needs to test only records
  // before it reads the list.
  const zuv::Result<std::vector<zuv::catalogue::Record>> records =
      !cards ? zuv::Result<std::vector<zuv::catalogue::Record>>(zuv::Status::Error("no catalogue"))
      : part.empty() ? cards->List()
                     : cards->Find(part);
  if (cards && !records) catalogue.Say("it can't be read (" + records.Reason() + ")");
  if (records) {
    for (const zuv::catalogue::Record& record : *records) {
      if (part.empty()) {
        Results->Add(std::to_string(record.id), RecordRow(record));
        rows_.push_back(record);
        continue;
      }
      // A record goes into rows_ once for each of its matching entries: one with three matches
      // fills three rows with three equal copies. Adding to Results without adding to rows_ would
      // make Restore pick the wrong record.
      for (const zuv::catalogue::EntryRecord* entry : zuv::jobs::EntriesHolding(record, part)) {
        Results->Add(std::to_string(record.id), EntryRow(*entry, record));
        rows_.push_back(record);
      }
    }
  }
  if (!said.empty()) {
    StatusLine->SetCaption(said);
  } else if (part.empty()) {
    StatusLine->SetCaption(records && records->empty() ? "The catalogue holds no card yet."
                                                       : "Every card and image recorded.");
  } else {
    // Records are counted here, not rows: two records with three matches each fill six rows and
    // read "2 cards or images hold it."
    const std::size_t found = records ? records->size() : 0;
    StatusLine->SetCaption(found == 0   ? std::string("No card holds an entry of that name.")
                           : found == 1 ? std::string("1 card or image holds it.")
                                        : std::to_string(found) + " cards or images hold it.");
  }
  // With the first row selected, Restore works without a click in the list; an empty list has no
  // row 0 to select.
  if (Results->Count() > 0) Results->SetItemIndex(0);
}

void TFindCardsDlg::RestoreClick() {
  const int row = Results->ItemIndex();
  // The sign is tested before the cast, since -1 as a size_t would become a huge number.
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) {
    vcl::ShowMessage("Choose the write whose image a card should get back.");
    return;
  }
  // This refers into rows_, so it holds only until the next Search clears them.
  const zuv::catalogue::Record& record = rows_[static_cast<std::size_t>(row)];
  if (!record.kept) {
    vcl::ShowMessage("No image of write " + std::to_string(record.id) +
                     " was kept: it was not overwritten by this tool since, or its image was "
                     "dropped to stay within the limit for kept images.");
    return;
  }
  restore_(record);
}
