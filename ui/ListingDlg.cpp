#include "ui/ListingDlg.h"

#include "listing/FontCharacterSet.h"
#include "listing/ListingScreen.h"

namespace {
// A 4-pixel gap, the 13-pixel label (21 - 8) and 4 pixels below it.
constexpr int kNoteHeight = 21;
// One screen of the machine's, border included: a longer listing scrolls.
constexpr int kMostPictureHeight = (zuv::listing::kScreenRows + 2 * zuv::listing::kBorderCells) *
                                   zuv::listing::kCellSize * vcl::TImage::kPixelSize;
}  // namespace

TListingDlg::TListingDlg()
    : Image(std::make_unique<vcl::TImage>(*this)),
      Note(std::make_unique<vcl::TLabel>(*this, "")),
      characters_(zuv::listing::LoadCharacterSet()) {
  SetCaption("Listing");
  SetFont({{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 8});
  Image->SetMostHeight(kMostPictureHeight);
  Image->SetAccessibleName("Listing", "The listing as the machine's screen shows it");
  // Escape closes it, as it does a dialog.
  AddShortcut(vcl::Shortcut::Escape, [this] { Close(); });
  ShowNote("");
}

void TListingDlg::ShowLines(const std::vector<zuv::ListingLine>& lines, const std::string& note) {
  if (!characters_) {
    ShowNote(note);
    return;
  }
  const std::vector<zuv::listing::ScreenRow> rows = zuv::listing::ScreenRows(lines);
  const zuv::listing::Picture picture = zuv::listing::DrawScreen(rows, *characters_, 1);
  Image->SetPicture(picture.width, picture.height, picture.rgba);
  // Screen readers read the lines as they stand on the picture.
  Image->SetText(zuv::listing::ScreenText(rows));
  const int width = Image->ShownWidth();
  const int height = Image->ShownHeight();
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
  Note->SetBounds(8, 8, 584, 13);
  SetClientSize(600, 29);
}
