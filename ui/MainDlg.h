// The main window: the source list that files are dropped on, the header text, the drive list,
// and the buttons that save an image or write it over a card. Written once over the form
// library; each backend runs it as it stands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BuildImage.h"
#include "DriveService.h"
#include "ListingDlg.h"
#include "Vcl.h"

class TMainDlg : public vcl::TForm {
 public:
  using TargetOpener = zuv::TargetOpener;

  // `drives` fills the drive list and keeps it current, and writes the cards; `openFile` is
  // where the save button writes.
  explicit TMainDlg(std::unique_ptr<zuv::platform::DriveService> drives = DefaultDrives(),
                    TargetOpener openFile = DefaultFileOpener());
  ~TMainDlg() override;

  // The components, in the order of the form description.
  std::unique_ptr<vcl::TListBox> SourceList;
  std::unique_ptr<vcl::TButton> Button1;
  std::unique_ptr<vcl::TLabel> Label1;
  std::unique_ptr<vcl::TLabel> Label2;
  std::unique_ptr<vcl::TLabel> Label3;
  std::unique_ptr<vcl::TButton> Button2;
  std::unique_ptr<vcl::TListBox> MMCList;
  vcl::TSaveDialog SaveDialog;
  std::unique_ptr<vcl::TProgressBar> ProgressBar;
  std::unique_ptr<vcl::TLabel> Label4;
  std::unique_ptr<vcl::TLabel> Label5;
  std::unique_ptr<vcl::TLabel> Label6;
  std::unique_ptr<vcl::TEdit> Header;

  // Starts taking drops, fills the drive list and follows the drives as they come and go.
  void FormCreate();
  // Stops taking drops.
  void FormClose();
  // Held while a build runs: the form closes once it has ended.
  bool FormCloseQuery();
  void Button1Click();
  void Button2Click();
  // Backspace empties the source list, selected items or not.
  void SourceListKeyPress(char key);
  // Delete removes the selected items of the source list.
  void SourceListKeyDown(unsigned key);
  // Appends the dropped files and folders, in the order of the drop.
  void FormDropFiles(const std::vector<std::string>& paths);
  // Files named on the command line, as a file manager's "Open with" passes them: made absolute
  // and appended as if dropped. One that can't be made absolute (its folder is gone) is left out.
  void OpenNamedFiles(const std::vector<std::string>& named);
  // Fills the drive list again, keeping the selected drive where it is still there.
  void RefreshDrives();

  // The "Listing" window, beside this one: the listing the sources and header would make,
  // following them as they change (SourceList's "Show listing...", F5 in the list).
  void SourceListShowListing();
  // The listing of the image on the card chosen in MMCList, read from the card
  // (MMCList's "Show card's listing..."); the window then stays with it until
  // SourceListShowListing.
  void MMCListShowListing();
  // Draws the sources' listing again where the window shows it.
  void UpdateListing();
  std::unique_ptr<TListingDlg> ListingDlg;  // made when first shown

  bool Building() const { return building_; }

  static std::unique_ptr<zuv::platform::DriveService> DefaultDrives();
  static TargetOpener DefaultFileOpener();

 private:
  void BuildImage(const std::string& target, zuv::BuildMode mode, const TargetOpener& open);
  // Makes the listing window, beside this one, the first time; shows it.
  void ShowListingWindow();

  std::unique_ptr<zuv::platform::DriveService> drives_;
  TargetOpener openFile_;
  bool building_ = false;
  bool listingOfCard_ = false;
  bool closeHeld_ = false;
  // Last: it stops the drive service's news before anything else goes.
  std::unique_ptr<zuv::platform::DriveService::Watch> watch_;
};

extern TMainDlg* MainDlg;
