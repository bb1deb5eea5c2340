// The "Listing" window: the listing as the machine's screen shows it after loading "$", for
// the image the main window would make or for the image on a card.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/ImageReader.h"
#include "image/Status.h"
#include "listing/CharacterSet.h"
#include "ui/Vcl.h"

class TListingDlg : public vcl::TForm {
 public:
  TListingDlg();

  std::unique_ptr<vcl::TImage> Image;
  std::unique_ptr<vcl::TLabel> Note;  // where the listing comes from, or why there is none

  // Draws `lines`, with `note` under them.
  void ShowLines(const std::vector<zuv::ListingLine>& lines, const std::string& note);
  // An empty screen, with `note` saying why. Without the font, the note says that instead.
  void ShowNote(const std::string& note);
  std::string NoteText() const { return note_; }

 private:
  zuv::Result<zuv::listing::CharacterSet> characters_;
  std::string note_;
};
