// The "Find on cards" window (Ctrl+F in the main window): the catalogue searched as
// `zuvimage cards --find` searches it, each entry found shown with the card it went to and when
// that card was written; with the field empty, every card and image the catalogue records.
// "Restore..." gives a card back the image that the chosen write put on it, through the main
// window, which asks first and writes it as it writes any card.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/Catalogue.h"
#include "ui/Vcl.h"

class TFindCardsDlg : public vcl::TForm {
 public:
  using Restore = std::function<void(const zuv::catalogue::Record& record)>;
  explicit TFindCardsDlg(Restore restore);

  std::unique_ptr<vcl::TLabel> FindLabel;
  std::unique_ptr<vcl::TEdit> FindEdit;  // part of a name, one byte a character (Latin-1)
  std::unique_ptr<vcl::TLabel> ResultsLabel;
  std::unique_ptr<vcl::TListBox> Results;
  std::unique_ptr<vcl::TLabel> StatusLine;
  std::unique_ptr<vcl::TButton> RestoreButton;
  std::unique_ptr<vcl::TButton> CloseButton;

  // Searches the catalogue again for the field's text; the list shows what it found.
  void Search();
  // The write of the selected row given back: said where nothing is selected, or where no image
  // of it was kept.
  void RestoreClick();
  // The record the row `index` of Results comes from.
  const zuv::catalogue::Record& RecordOf(int index) const {
    return rows_.at(static_cast<std::size_t>(index));
  }

 private:
  Restore restore_;
  std::vector<zuv::catalogue::Record> rows_;  // one for each row of Results
};
