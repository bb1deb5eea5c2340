#include "ListingDlg.h"

#include "FontCharacterSet.h"
#include "ListingScreen.h"

namespace {
constexpr int kNoteHeight = 21;
}

TListingDlg::TListingDlg()
    : Image(std::make_unique<vcl::TImage>(*this)),
      Note(std::make_unique<vcl::TLabel>(*this, "")),
      characters_(zuv::listing::LoadCharacterSet()) {
  SetCaption("Listing");
  SetFont({{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 8});
  ShowNote("");
}

void TListingDlg::ShowLines(const std::vector<zuv::ListingLine>& lines, const std::string& note) {
  if (!characters_) {
    ShowNote(note);
    return;
  }
  const zuv::listing::Picture picture =
      zuv::listing::DrawScreen(zuv::listing::ScreenRows(lines), *characters_, 1);
  Image->SetPicture(picture.width, picture.height, picture.rgba);
  const int width = picture.width * vcl::TImage::kPixelSize;
  const int height = picture.height * vcl::TImage::kPixelSize;
  Image->SetBounds(0, 0, width, height);
  note_ = note;
  Note->SetCaption(note_);
  Note->SetBounds(8, height + 4, width - 16, kNoteHeight - 8);
  SetClientSize(width, height + kNoteHeight);
}

void TListingDlg::ShowNote(const std::string& note) {
  if (characters_) {
    ShowLines({}, note);
    return;
  }
  // Without the font there is no screen to draw.
  note_ = "can't draw the listing: " + characters_.Message() + "!";
  Note->SetCaption(note_);
  Note->SetBounds(8, 8, 400, 13);
  SetClientSize(416, 29);
}
