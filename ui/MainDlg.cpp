#include "ui/MainDlg.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <tuple>

#include "image/EntryName.h"
#include "image/ListingProgram.h"
#include "jobs/CardCatalogue.h"
#include "jobs/CardListing.h"
#include "jobs/CardSet.h"
#include "jobs/CardSource.h"
#include "jobs/CardTexts.h"
#include "jobs/CardWrite.h"
#include "jobs/EntryDetails.h"
#include "jobs/FolderSources.h"
#include "jobs/SaveImage.h"
#include "jobs/SourceExpanders.h"
#include "platform/files/FileSource.h"
#include "platform/files/FileTarget.h"
#include "platform/files/NativePath.h"
#include "platform/files/Paths.h"
#include "platform/files/UserData.h"
#include "platform/volumes/DriveRights.h"
#include "platform/volumes/VolumeNames.h"

TMainDlg* MainDlg = nullptr;

namespace {

constexpr const char* kCaption = "ZUV Imager";
constexpr const char* kCaptionClosing = "ZUV Imager (closing when done)";
constexpr const char* kNoDrive = "no removable drive found";
constexpr const char* kCardRemovable = "The card was checked and can be removed.";
constexpr const char* kCardLightOff = "The card was checked; remove it when its light is off.";
constexpr const char* kAnotherCard =
    "Write another card?\n\nThe next card that appears (put it in now, or one already there and "
    "not yet written) is named before the same image is written to it.";
constexpr const char* kSeveralNeedRights =
    "Several cards are written at once only by a window started as an administrator (\"Run as "
    "administrator\"); no card was written. Choose one card to write it now.";
// What "Add files..." offers: programs, card images and the containers that are unpacked.
constexpr const char* kProgramFilter =
    "Programs, images and archives|*.prg;*.zuv;*.img;*.d64;*.d71;*.d81;*.t64;*.p??;*.lnx;*.zip;"
    "*.tar;*.tgz;*.gz;*.lha;*.lzh";
// The window's size: the form description's and below it the header's label, the drive list,
// the status line and Cancel.
constexpr int kClientWidth = 367;
constexpr int kClientHeight = 443;
constexpr int kDriveListWidth = 353;  // as designed, the window's width less its margins
// The most lines of a program the "Listing" window draws.
constexpr std::size_t kMostShownLines = 500;
// The least client area: as wide as designed, and as high as the right column of buttons and
// the logo lets the source list shrink, so that at a scale of 2 the window fits a screen 900
// pixels high, frame and all.
constexpr int kLeastHeight = kClientHeight - 12;

// Where a control stands as designed, and how it follows the window's size: what lies right
// of the source list moves with the right edge, what lies below it with the list's bottom,
// what lies below the drive list with the window's bottom; the lists and the full-width rows
// grow with the window.
struct Placement {
  vcl::TControl* control;
  int left, top, width, height;
  enum Follows { Stays, Right, ListBottom, Bottom, BottomRight } follows;
  enum Grows { Fixed, Wider, SourceList, DriveList } grows;
  bool fitsText;  // a label: sized to its text, once placed
};

bool TooSmall(const zuv::platform::RemovableVolume& volume, std::optional<std::uint64_t> image) {
  return image && *image > volume.size;
}

// Whether `path` names a card set by its extension, in any case.
bool IsCardSet(const std::string& path) {
  const std::string extension = zuv::jobs::kCardSetExtension;
  return path.size() > extension.size() &&
         zuv::FoldCase(path.substr(path.size() - extension.size()), zuv::CaseFold::Ascii) ==
             zuv::FoldCase(extension, zuv::CaseFold::Ascii);
}

// A dropped file's tooltip: its full path and its size.
std::string SourceHint(const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return path;
  return path + "\n" + zuv::jobs::FormatSize(size);
}

// The name a read is called by in the status line: the path's last part.
std::string ShownFileName(const std::string& path) {
  const std::size_t cut = path.find_last_of(std::string("/") + zuv::kNativeSeparator);
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.empty() ? path : name;
}

// Whether `pick` takes what `other` takes, under the same name.
bool SamePick(const zuv::SourcePick& pick, const zuv::SourcePick& other) {
  return pick.entry == other.entry && pick.name == other.name && pick.unpack == other.unpack;
}

// Whether `row` is `other`: the same source, taken the same way.
bool SameRow(const SourceRow& row, const SourceRow& other) {
  return row.path == other.path && SamePick(row.pick, other.pick);
}

// The row of `path` taking `pick`, read through `how`: what it holds, and for a container or a
// folder its description, so that choosing it reads it no more on the window's thread.
SourceRow ReadRow(const std::string& path, const zuv::SourcePick& pick,
                  const zuv::BuildRequest& how) {
  SourceRow row{path, pick, ReadContents(path, how)};
  if (row.contents.kind != RowKind::File && pick.entry.empty()) {
    zuv::BuildRequest alone = how;
    alone.sources = {path};
    alone.picks = {pick};
    row.contents.details =
        std::make_shared<const RowDetails>(RowDetails{pick, zuv::jobs::DescribeSource(alone)});
    if (row.contents.kind == RowKind::Container && pick.name.empty()) {
      zuv::SourcePick other = pick;
      other.unpack =
          pick.unpack == zuv::Unpack::Contents ? zuv::Unpack::WholeFile : zuv::Unpack::Contents;
      alone.picks = {other};
      row.contents.otherDetails =
          std::make_shared<const RowDetails>(RowDetails{other, zuv::jobs::DescribeSource(alone)});
    }
  }
  return row;
}

// How a read off the window's thread opens its sources: files through `files`, each read
// refused once `cancel` is cancelled, folders as nested images, with an expander of its own.
zuv::BuildRequest ReadingRequest(const zuv::SourceOpener& files,
                                 const zuv::jobs::CancelToken& cancel) {
  zuv::BuildRequest how;
  how.expander = zuv::jobs::SourceExpanderFor(zuv::jobs::Containers::Unpacked);
  how.openSource = zuv::jobs::FolderOpener(zuv::jobs::Cancellable(files, cancel), how.expander);
  return how;
}

// The rows of `set`, each's contents read from `readFrom` (an image file, a card's copy) through
// `how`; fewer where `cancel` stops them.
std::vector<SourceRow> ReadSetRows(const zuv::jobs::CardSet& set, const std::string& readFrom,
                                   const zuv::BuildRequest& how,
                                   const zuv::jobs::CancelToken& cancel) {
  std::vector<SourceRow> rows;
  for (const zuv::jobs::SetRow& row : set.rows) {
    if (cancel.Cancelled()) break;
    rows.push_back({row.source, {row.entry, row.name, row.unpack}, ReadContents(readFrom, how)});
  }
  return rows;
}

// Why a set's rows on a card were not read, as the window says it.
std::string CardNotReadText(const zuv::jobs::CardNotRead& failed) {
  if (failed.why.Kind() == zuv::ErrorKind::Denied) {
    return "couldn't read the card " + failed.device +
           ":\nit is not on the list of removable drives, and no other drive is read.";
  }
  return "couldn't read the card " + failed.device + ":\n" + failed.why.Message() + "\n" +
         failed.why.Reason();
}

}  // namespace

// Shows a build or a card's write that runs on a worker thread: the bar's values (in percent,
// so that a screen reader reads a share) and the status line are handed to the window's thread,
// at most one update waiting at a time, and each message is shown there, modal, while the job
// waits for it to be closed. A card's steps end in one message once it is released; what the
// containers said is shown together once the job has ended. Nothing is shown of a job that was
// cancelled: the window says what it left.
class WindowReporter : public zuv::jobs::CardReporter {
 public:
  // `card` names the card written, or is empty for a save to `file`.
  WindowReporter(vcl::TForm& form, vcl::TProgressBar& bar, vcl::TLabel& status,
                 const zuv::jobs::CancelToken& cancel, std::string card, std::string file)
      : form_(form),
        bar_(bar),
        status_(status),
        cancel_(cancel),
        card_(std::move(card)),
        file_(std::move(file)),
        started_(std::chrono::steady_clock::now()) {
    line_ = card_.empty() ? "Saving " + file_ + "..." : "Preparing the image...";
  }

  void SetMax(std::int64_t max) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      max_ = max;
      if (position_ > max) position_ = max;
    }
    Schedule();
  }
  void SetPosition(std::int64_t position) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      position_ = position;
      if (step_ == zuv::jobs::CardStep::Writing && position > 0) partWritten_ = true;
      if (step_ == zuv::jobs::CardStep::Writing) {
        const std::chrono::duration<double> gone = std::chrono::steady_clock::now() - started_;
        line_ = zuv::jobs::WritingLine(card_, static_cast<std::uint64_t>(position),
                                       static_cast<std::uint64_t>(max_), gone.count());
      }
    }
    Schedule();
  }
  // What the system said about a failure, if anything, goes on a second line; a card that a
  // failed write left with part of the image says so.
  void ShowMessage(const std::string& text, const std::string& reason) override {
    if (cancel_.Cancelled()) return;
    std::string shown = reason.empty() ? text : text + "\n" + reason;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (partWritten_ && step_ == zuv::jobs::CardStep::Writing) {
        shown += "\n" + PartWritten(card_);
      }
      if (!keptCopy_.empty() && step_ != zuv::jobs::CardStep::Releasing) {
        shown += "\n" + zuv::jobs::KeptCopyLine(keptCopy_);
      }
    }
    vcl::Synchronize(form_, [&] {
      Apply();
      vcl::ShowMessage(shown);
    });
  }
  void ShowNote(const std::string& line) override { notes_.push_back(line); }
  // The card written is read from its copy `copy`: a failure of its write says where it is.
  void ReadsCopy(const std::string& copy) {
    std::lock_guard<std::mutex> lock(mutex_);
    keptCopy_ = copy;
  }

  void Begins(zuv::jobs::CardStep step) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      step_ = step;
      started_ = std::chrono::steady_clock::now();
      line_ = step == zuv::jobs::CardStep::Writing       ? zuv::jobs::WritingLine(card_, 0, 0, 0)
              : step == zuv::jobs::CardStep::ReadingBack ? "Checking " + card_ + "..."
                                                         : "Releasing " + card_ + "...";
    }
    Schedule();
  }
  void Written() override { written_ = true; }
  void ReadBackSame() override {}
  // The card was checked; a release that failed leaves it to the drive's light.
  void Released(const zuv::Result<zuv::jobs::CardRelease>& release) override {
    const char* done = release.IsOk() && *release == zuv::jobs::CardRelease::Removable
                           ? kCardRemovable
                           : kCardLightOff;
    // A card with zeros where a source could not be read is not called saved.
    if (written_) {
      ShowMessage(zuv::message::kSaved, done);
    } else {
      ShowMessage(done, "");
    }
  }

  // On the window's thread: shows the latest values.
  void Apply() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!changed_) return;
    changed_ = false;
    bar_.SetMax(100);
    bar_.SetPosition(max_ > 0 ? position_ * 100 / max_ : 0);
    status_.SetCaption(cancel_.Cancelled() ? std::string("Cancelling...") : line_);
  }

  // On the window's thread, once the job has ended: the containers' notes, in one message.
  void ShowNotes() {
    if (notes_.empty()) return;
    std::string text;
    for (const std::string& note : notes_) text += (text.empty() ? "" : "\n") + note;
    notes_.clear();
    vcl::ShowMessage(text);
  }

  // What a card holds whose write stopped part of the way.
  static std::string PartWritten(const std::string& card) {
    return card + " now holds part of the image: write it again.";
  }

 private:
  void Schedule() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      changed_ = true;
      if (waiting_) return;
      waiting_ = true;
    }
    form_.Post([this] {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_ = false;
      }
      Apply();
    });
  }

  vcl::TForm& form_;
  vcl::TProgressBar& bar_;
  vcl::TLabel& status_;
  const zuv::jobs::CancelToken& cancel_;
  const std::string card_;
  const std::string file_;
  std::mutex mutex_;
  std::int64_t max_ = 0;
  std::int64_t position_ = 0;
  std::optional<zuv::jobs::CardStep> step_;
  std::chrono::steady_clock::time_point started_;
  std::string line_;
  bool changed_ = false;
  bool waiting_ = false;
  bool written_ = false;      // the whole image reached the card
  bool partWritten_ = false;  // some of the image reached the card
  std::string keptCopy_;      // the copy of the card written that the image is read from
  std::vector<std::string> notes_;
};

TMainDlg::TMainDlg(std::unique_ptr<zuv::platform::DriveService> drives, TargetOpener openFile)
    : SourceList(std::make_unique<vcl::TListBox>(*this)),
      Button1(std::make_unique<vcl::TButton>(*this, "&Save as Image...")),
      Label1(std::make_unique<vcl::TLabel>(*this, "Drop PRG or ZUV files here...")),
      Label2(std::make_unique<vcl::TLabel>(*this, "or")),
      Label3(std::make_unique<vcl::TLabel>(*this, "then")),
      Button2(std::make_unique<vcl::TButton>(*this, "&Write to MMC card...")),
      MMCList(std::make_unique<vcl::TListBox>(*this)),
      ProgressBar(std::make_unique<vcl::TProgressBar>(*this)),
      Label4(std::make_unique<vcl::TLabel>(*this, "ZUVImage!")),
      Label5(std::make_unique<vcl::TLabel>(*this, "(c) ZUVImage team")),
      Label6(std::make_unique<vcl::TLabel>(*this, "Version 1.1")),
      Header(std::make_unique<vcl::TEdit>(*this, zuv::kDesignedHeaderText)),
      AddFilesButton(std::make_unique<vcl::TButton>(*this, "&Add files...")),
      AddFolderButton(std::make_unique<vcl::TButton>(*this, "Add f&older...")),
      HeaderLabel(std::make_unique<vcl::TLabel>(*this, "Header:")),
      DrivesLabel(std::make_unique<vcl::TLabel>(*this, "Cards:")),
      StatusLine(std::make_unique<vcl::TLabel>(*this, "")),
      CancelButton(std::make_unique<vcl::TButton>(*this, "Cancel")),
      EntryLine(std::make_unique<vcl::TLabel>(*this, "")),
      drives_(std::move(drives)),
      openFile_(std::move(openFile)),
      expander_(zuv::jobs::SourceExpanderFor(zuv::jobs::Containers::Unpacked)),
      openFiles_(zuv::platform::OpenFileSource),
      openSource_(zuv::jobs::FolderOpener(openFiles_, expander_)) {
  SetCaption(kCaption);
  SetClientSize(kClientWidth, kClientHeight);
  // The designed fonts, each followed by metric-compatible stand-ins for where it is missing.
  SetFont({{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 8});

  SourceList->SetMultiSelect(true);
  SourceList->SetElide(vcl::TListBox::Elide::Middle);
  // Several cards checked (or selected) are written at once; an item is never cut, so that the
  // size, the reader and "too small" always show.
  MMCList->SetMultiSelect(true);
  MMCList->SetCheckBoxes(true);
  MMCList->SetEmptyHint(kNoDrive);
  MMCList->SetElide(vcl::TListBox::Elide::None);
  Label4->SetFont({{"Courier New", "Liberation Mono"}, 20, true, true, true});
  Label5->SetFont({{"Arial", "Liberation Sans"}, 7, false, false, true});
  Header->SetMaxLength(24);
  SaveDialog.Filter = "ZUV-Images|*.zuv";

  AddAccessControls();
  LayOut(kClientWidth, kClientHeight);
  shownSize_ = {kClientWidth, kClientHeight};
  // Resizable, its lists growing with it; in the middle of the screen, made smaller where the
  // screen is (as at a scale of 2), so that the whole window is on it.
  OnResize = [this](int width, int height) {
    shownSize_ = {width, height};
    LayOut(width, height);
  };
  SetResizable(kClientWidth, kLeastHeight);
  CenterOnScreen();
  SetTabOrder({SourceList.get(), Button1.get(), Button2.get(), AddFilesButton.get(),
               AddFolderButton.get(), Header.get(), MMCList.get(), CancelButton.get()});

  reader_ = std::make_unique<SourceReader>(*this, [this] {
    EnableImageButtons();
    ShowSummary();
  });
  EnableImageButtons();
  BindEvents();
  FormCreate();
}

void TMainDlg::LayOut(int width, int height) {
  using P = Placement;
  // The designed places: the form description's, and below the header the access controls'.
  const Placement placed[] = {
      {Label1.get(), 8, 8, 135, 13, P::Stays, P::Fixed, true},
      // The designed list less the line below it that describes its chosen item.
      {SourceList.get(), 8, 24, 201, 250, P::Stays, P::SourceList, false},
      {Label3.get(), 264, 40, 21, 13, P::Right, P::Fixed, true},
      {Button1.get(), 216, 64, 137, 25, P::Right, P::Fixed, false},
      {Label2.get(), 272, 96, 9, 13, P::Right, P::Fixed, true},
      {Button2.get(), 216, 112, 137, 25, P::Right, P::Fixed, false},
      {AddFilesButton.get(), 216, 144, 137, 25, P::Right, P::Fixed, false},
      {AddFolderButton.get(), 216, 176, 137, 25, P::Right, P::Fixed, false},
      {Label4.get(), 216, 216, 144, 31, P::Right, P::Fixed, true},
      {Label5.get(), 280, 248, 79, 12, P::Right, P::Fixed, true},
      {Label6.get(), 304, 264, 53, 13, P::Right, P::Fixed, true},
      // Left of the version's label, which stands beside it once the list has shrunk.
      {EntryLine.get(), 8, 278, 290, 13, P::ListBottom, P::Wider, false},
      {HeaderLabel.get(), 8, 299, 44, 13, P::ListBottom, P::Fixed, true},
      {Header.get(), 56, 296, 305, 21, P::ListBottom, P::Wider, false},
      {DrivesLabel.get(), 8, 323, 44, 13, P::ListBottom, P::Fixed, true},
      {MMCList.get(), 8, 338, kDriveListWidth, 52, P::ListBottom, P::DriveList, false},
      {ProgressBar.get(), 8, 396, 353, 16, P::Bottom, P::Wider, false},
      {StatusLine.get(), 8, 419, 272, 13, P::Bottom, P::Wider, false},
      {CancelButton.get(), 288, 416, 73, 21, P::BottomRight, P::Fixed, false},
  };
  const int wider = std::max(0, width - kClientWidth);
  const int taller = std::max(kLeastHeight, height) - kClientHeight;
  // The source list takes two thirds of the height gained, the drive list the rest; the source
  // list alone gives up what is lost.
  const int driveGrows = taller > 0 ? taller / 3 : 0;
  const int sourceGrows = taller - driveGrows;
  for (const Placement& p : placed) {
    int left = p.left;
    int top = p.top;
    int w = p.width;
    int h = p.height;
    if (p.follows == P::Right || p.follows == P::BottomRight) left += wider;
    if (p.follows == P::ListBottom) top += sourceGrows;
    if (p.follows == P::Bottom || p.follows == P::BottomRight) top += taller;
    if (p.grows != P::Fixed) w += wider;
    if (p.grows == P::SourceList) h += sourceGrows;
    if (p.grows == P::DriveList) h += driveGrows;
    p.control->SetBounds(left, top, w, h);
    // Labels size themselves to their text: the designed sizes fit the designed fonts, and a
    // stand-in font may need a little more room.
    if (p.fitsText) static_cast<vcl::TLabel*>(p.control)->AdjustSize();
  }
}

void TMainDlg::AddAccessControls() {
  CancelButton->SetEnabled(false);
  CancelButton->SetWhileBusy(vcl::WhileBusy::Taken);

  SourceList->LabelledBy(*Label1);
  SourceList->SetAccessibleName("Files of the image",
                                "Delete removes the selected files, Backspace empties the list, "
                                "Ctrl+Z puts them back, Insert adds files, F2 renames an entry, "
                                "Ctrl+Up and Ctrl+Down move the selected rows");
  Header->LabelledBy(*HeaderLabel);
  Header->SetAccessibleName("Header", "The listing's first line, up to 24 characters");
  MMCList->LabelledBy(*DrivesLabel);
  MMCList->SetAccessibleName("Cards",
                             "Write to MMC card writes every card checked (Space checks one), or "
                             "the selected one where none is");
  ProgressBar->SetAccessibleName("Progress", "How much of the save or the write is done");
  StatusLine->SetAccessibleName("Status");
  CancelButton->SetAccessibleName("Cancel", "Stops the save or the write (Escape)");
  EntryLine->SetAccessibleName("Chosen file", "What the chosen file gives the image");
}

void TMainDlg::BindEvents() {
  SourceList->OnKeyPress = [this](char key) { SourceListKeyPress(key); };
  SourceList->OnKeyDown = [this](unsigned key) { SourceListKeyDown(key); };
  SourceList->AddMenuItem("Show listing...", [this] { SourceListShowListing(); });
  SourceList->AddMenuItem("Save set...", [this] { SourceListSaveSet(); });
  SourceList->AddMenuItem("Add files...", [this] { AddFilesClick(); });
  SourceList->AddMenuItem("Add folder...", [this] { AddFolderClick(); });
  SourceList->AddMenuItem("Keep as one file", [this] { SourceListKeepWhole(); });
  SourceList->AddMenuItem("Unpack", [this] { SourceListUnpack(); });
  SourceList->AddMenuItem("Show program...", [this] { SourceListShowProgram(); });
  SourceList->AddMenuItem("Rename...", [this] { SourceListRename(); });
  SourceList->SetDragWithin([this](int before) { SourceListDragTo(before); });
  SourceList->AddMenuItem("Open set...", [this] { SourceListOpenSet(); });
  SourceList->AddMenuItem("Open as set", [this] { SourceListOpenAsSet(); });
  SourceList->OnSelectionChange = [this] { ShowChosenEntry(); };
  MMCList->AddMenuItem("Show card's listing...", [this] { MMCListShowListing(); });
  MMCList->AddMenuItem("Open card...", [this] { MMCListOpenCard(); });
  MMCList->AddMenuItem("Find on cards...", [this] { FindOnCards(); });
  Header->OnChange = [this] { UpdateListing(); };
  MMCList->OnSelectionChange = [this] { ShowSummary(); };
  Button1->OnClick = [this] { Button1Click(); };
  Button2->OnClick = [this] { Button2Click(); };
  AddFilesButton->OnClick = [this] { AddFilesClick(); };
  AddFolderButton->OnClick = [this] { AddFolderClick(); };
  CancelButton->OnClick = [this] { CancelClick(); };
  AddShortcut(vcl::Shortcut::Open, [this] { AddFilesClick(); });
  AddShortcut(vcl::Shortcut::Save, [this] { Button1Click(); });
  AddShortcut(vcl::Shortcut::Find, [this] { FindOnCards(); });
  AddShortcut(
      vcl::Shortcut::Escape, [this] { CancelClick(); }, vcl::WhileBusy::Taken);
  OnDropFiles = [this](const std::vector<std::string>& paths) { FormDropFiles(paths); };
  OnCloseQuery = [this] { return FormCloseQuery(); };
  OnClose = [this] { FormClose(); };
  OnDeviceChange = [this] { RefreshDrives(); };
}

TMainDlg::~TMainDlg() {
  // A read under way stops at its next piece; its rows are not shown.
  reader_.reset();
  watch_.reset();
  lister_.reset();
  // A card's copy goes with the window, but where a write of the card failed: it may be all
  // that is left of what the card held.
  for (const CardCopy& copy : cardCopies_) {
    std::error_code error;
    if (!copy.keep) std::filesystem::remove(zuv::platform::NativePath(copy.copy), error);
  }
  if (MainDlg == this) MainDlg = nullptr;
}

std::unique_ptr<zuv::platform::DriveService> TMainDlg::DefaultDrives() {
  return zuv::platform::ConnectDriveService();
}
TMainDlg::TargetOpener TMainDlg::DefaultFileOpener() {
  return zuv::platform::OpenFileTarget;
}

void TMainDlg::FormCreate() {
  DragAcceptFiles(true);
  // The service is asked on a thread of its own and its answers shown on the window's. The
  // watch starts first, so that a card put in while the list is read is not missed.
  lister_ = std::make_unique<DriveLister>(*drives_, *this, [this](ListedDrives drives) {
    for (const std::string& note : drives.notes) vcl::ShowMessage(note);
    known_ = std::move(drives.known);
    ShowDrives(std::move(drives.volumes));
  });
  watch_ = drives_->Follow([this] { lister_->Ask(); },
                           [this](const zuv::Status& lost) {
                             // The service has taken over with the machine's own list.
                             std::string note = lost.Message();
                             if (!lost.Reason().empty()) note += " (" + lost.Reason() + ")";
                             Post([this, note] { serviceNote_ = note; });
                             lister_->Ask();
                           });
  RefreshDrives();
}

void TMainDlg::FormClose() {
  DragAcceptFiles(false);
  KeepSettings();
  if (ListingDlg) ListingDlg->Close();
}

bool TMainDlg::FormCloseQuery() {
  if (!building_) return true;
  if (closeHeld_) return false;
  if (cancel_ && vcl::MessageBoxYesNo(cancelQuestion_, kCaption)) cancel_->Cancel();
  closeHeld_ = true;
  SetCaption(kCaptionClosing);
  return false;
}

void TMainDlg::RefreshDrives() {
  lister_->Ask();
}

void TMainDlg::ShowDrives(std::vector<zuv::platform::RemovableVolume> volumes) {
  ++driveAnswers_;
  const KeptChoice kept = ChosenDevices();
  volumes_ = std::move(volumes);
  FillDriveList(kept);
  // In a round of cards, the next card is asked for as soon as it is listed.
  if (round_) Post([this] { NextCardOfRound(); });
}

std::vector<zuv::platform::RemovableVolume> TMainDlg::ChosenVolumes() const {
  std::vector<zuv::platform::RemovableVolume> chosen;
  std::vector<int> checked = MMCList->Checked();
  for (const int index : checked.empty() ? MMCList->Selected() : checked) {
    if (index >= 0 && static_cast<std::size_t>(index) < volumes_.size()) {
      chosen.push_back(volumes_[static_cast<std::size_t>(index)]);
    }
  }
  return chosen;
}

TMainDlg::KeptChoice TMainDlg::ChosenDevices() const {
  KeptChoice kept;
  const auto devicesOf = [this](const std::vector<int>& rows) {
    std::vector<std::string> devices;
    for (const int index : rows) {
      if (index >= 0 && static_cast<std::size_t>(index) < volumes_.size()) {
        devices.push_back(volumes_[static_cast<std::size_t>(index)].device);
      }
    }
    return devices;
  };
  kept.selected = devicesOf(MMCList->Selected());
  kept.checked = devicesOf(MMCList->Checked());
  return kept;
}

const zuv::catalogue::Record* TMainDlg::KnownOf(std::size_t index) const {
  if (index >= known_.size() || !known_[index]) return nullptr;
  return &*known_[index];
}

std::string TMainDlg::AboutCard(const zuv::platform::RemovableVolume& volume) const {
  std::string about = zuv::jobs::DescribeOverwrite(volume);
  for (std::size_t i = 0; i < volumes_.size(); ++i) {
    if (volumes_[i].device != volume.device) continue;
    if (const zuv::catalogue::Record* known = KnownOf(i)) {
      about += " " + zuv::jobs::KnownCardHolds(*known);
    }
  }
  return about;
}

void TMainDlg::FillDriveList(const KeptChoice& kept) {
  MMCList->Clear();
  std::vector<int> reselect;
  std::vector<int> recheck;
  const auto holds = [](const std::vector<std::string>& devices, const std::string& device) {
    return std::find(devices.begin(), devices.end(), device) != devices.end();
  };
  for (const zuv::platform::RemovableVolume& volume : volumes_) {
    const int index = MMCList->Count();
    if (holds(kept.selected, volume.device)) reselect.push_back(index);
    if (holds(kept.checked, volume.device)) recheck.push_back(index);
    const bool tooSmall = TooSmall(volume, imageLength_);
    const zuv::catalogue::Record* known = KnownOf(static_cast<std::size_t>(index));
    const std::string text =
        (known ? zuv::jobs::KnownCardText(volume, *known) : zuv::jobs::VolumeItemText(volume)) +
        (tooSmall ? "  too small" : "");
    // In the list's own colour, so that "too small" reads as well as the rest.
    MMCList->Add(volume.device, text);
    std::string hint = text;
    for (const std::string& point : volume.mountPoints) hint += "\nmounted at " + point;
    MMCList->SetItemHint(index, hint);
  }
  // What became of the drive service stands below the drives, greyed: it is no drive.
  if (!serviceNote_.empty()) {
    MMCList->Add({}, serviceNote_);
    MMCList->SetItemGreyed(MMCList->Count() - 1, true);
    MMCList->SetItemHint(MMCList->Count() - 1, serviceNote_);
  }
  MMCList->SetItemIndex(-1);
  for (const int index : reselect) MMCList->SetItemSelected(index, true);
  for (const int index : recheck) MMCList->SetItemChecked(index, true);
  WidenForDrives();
  ShowSummary();
}

void TMainDlg::WidenForDrives() {
  const int wanted = MMCList->WidestItem();
  if (wanted > kDriveListWidth) WidenTo(kClientWidth + wanted - kDriveListWidth);
}

void TMainDlg::SourcesChanged(std::optional<zuv::Result<zuv::ImageLayout>> laidOut) {
  const zuv::Result<zuv::ImageLayout> layout =
      laidOut ? std::move(*laidOut) : zuv::LayOut(ShownRequest());
  imageLength_ = layout ? std::optional<std::uint64_t>(layout->length) : std::nullopt;
  entries_ = 0;
  if (layout) {
    for (const zuv::ImageLayout::Entry& entry : layout->entries) entries_ += entry.bytes ? 1 : 0;
  }
  layoutNote_ = layout ? std::string() : layout.Message();
  EnableImageButtons();
  FillDriveList(ChosenDevices());
  ShowListing(layout);
  ShowChosenEntry();
}

void TMainDlg::FormDropFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const zuv::SourceOpener files = openFiles_;
  const LayoutBasis basis = Basis();
  zuv::platform::DriveService& drives = *drives_;
  ReadSources(paths.front(),
              [paths, files, basis, &drives](const ReadingNow& reading, const Cancel& cancel) {
                AddedRows added;
                added.basis = basis;
                const zuv::BuildRequest how = ReadingRequest(files, cancel);
                for (const std::string& path : paths) {
                  if (cancel.Cancelled()) break;
                  reading(ShownFileName(path));
                  if (!IsCardSet(path)) {
                    added.rows.push_back(ReadRow(path, {"", "", DefaultUnpack(path)}, how));
                    continue;
                  }
                  const zuv::Result<zuv::jobs::CardSet> set = zuv::jobs::LoadCardSet(path);
                  if (!set) {
                    added.failures.push_back(set.Message() + "\n" + set.Reason());
                    continue;
                  }
                  AddSetRows(*set, how, drives, reading, cancel, added);
                }
                if (!cancel.Cancelled()) LayOutAdded(files, cancel, added);
                return added;
              });
}

TMainDlg::LayoutBasis TMainDlg::Basis() const {
  LayoutBasis basis{CurrentSet(), {}, shapes_};
  for (const CardCopy& copy : cardCopies_) basis.copies.emplace_back(copy.device, copy.copy);
  return basis;
}

void TMainDlg::LayOutAdded(const zuv::SourceOpener& files, const Cancel& cancel, AddedRows& added) {
  // As Request() makes it from the list: its rows, then those added.
  zuv::BuildRequest request = ReadingRequest(files, cancel);
  request.header = added.basis.set.header;
  request.order = added.basis.set.order;
  for (const zuv::jobs::SetRow& row : added.basis.set.rows) {
    request.sources.push_back(row.source);
    request.picks.push_back({row.entry, row.name, row.unpack});
  }
  for (const SourceRow& row : added.rows) {
    request.sources.push_back(row.path);
    request.picks.push_back(row.pick);
  }
  if (added.set) std::tie(request.header, request.order) = *added.set;
  for (const auto& [device, copy] : added.basis.copies) {
    zuv::jobs::ReadFromCopy(request, device, copy);
  }
  for (const zuv::jobs::CardCopyMade& made : added.copies->made) {
    zuv::jobs::ReadFromCopy(request, made.device, made.copy);
  }
  if (added.basis.shapes) {
    request.openSource = added.basis.shapes->Opener(request.openSource);
    request.expander = added.basis.shapes->Expander(request.expander);
  }
  added.layout = std::make_shared<zuv::Result<zuv::ImageLayout>>(zuv::LayOut(request));
}

void TMainDlg::ReadSources(const std::string& first, ReadRows read) {
  reader_->Read(ShownFileName(first), [read = std::move(read), this](const ReadingNow& reading,
                                                                     const Cancel& cancel) {
    AddedRows added = read(reading, cancel);
    return [this, added = std::move(added)]() mutable { ShowAdded(std::move(added)); };
  });
}

void TMainDlg::ShowAdded(AddedRows added) {
  const std::vector<std::size_t> selected = SelectedRows();
  // The image laid out with the rows holds where the list is still what it was laid out from.
  const bool laidOut = added.layout && Basis() == added.basis;
  TakeCopies(added.copies->Take());
  for (SourceRow& row : added.rows) rows_.push_back(std::move(row));
  if (added.set) {
    Header->SetText(added.set->first);
    order_ = added.set->second;
  }
  ShowRows(selected);
  SourcesChanged(laidOut ? std::optional(std::move(*added.layout)) : std::nullopt);
  for (const std::string& failure : added.failures) vcl::ShowMessage(failure);
}

void TMainDlg::AddSetRows(const zuv::jobs::CardSet& set, const zuv::BuildRequest& how,
                          zuv::platform::DriveService& drives, const ReadingNow& reading,
                          const Cancel& cancel, AddedRows& added) {
  // Where each row is read from: a card's rows from its copy, the window's or one made now.
  zuv::BuildRequest from;
  zuv::jobs::UseCardSet(set, from);
  for (const auto& [device, copy] : added.basis.copies) {
    zuv::jobs::ReadFromCopy(from, device, copy);
  }
  for (const zuv::jobs::CardCopyMade& made : added.copies->made) {
    zuv::jobs::ReadFromCopy(from, made.device, made.copy);
  }
  if (!zuv::jobs::CardsAmongSources(from, {}).empty()) {
    reading("the cards its rows name");
    const std::optional<zuv::jobs::CardNotRead> failed = zuv::jobs::ReadCardsIntoCache(
        from, drives, drives.List(), {}, zuv::jobs::OffListCards::Refused, added.copies->made);
    if (failed) {
      added.failures.push_back(CardNotReadText(*failed));
      return;
    }
  }
  for (std::size_t i = 0; i < set.rows.size(); ++i) {
    if (cancel.Cancelled()) return;
    const zuv::jobs::SetRow& row = set.rows[i];
    reading(ShownFileName(row.source));
    // A card's row read from its copy still names the card.
    SourceRow read = ReadRow(from.sources[i], {row.entry, row.name, row.unpack}, how);
    read.path = row.source;
    added.rows.push_back(std::move(read));
  }
  added.set = std::make_pair(set.header, set.order);
}

TMainDlg::MadeCopies::~MadeCopies() {
  if (taken_) return;
  for (const zuv::jobs::CardCopyMade& copy : made) {
    std::error_code error;
    std::filesystem::remove(zuv::platform::NativePath(copy.copy), error);
  }
}

std::vector<zuv::jobs::CardCopyMade> TMainDlg::MadeCopies::Take() {
  taken_ = true;
  return std::move(made);
}

void TMainDlg::TakeCopies(std::vector<zuv::jobs::CardCopyMade> copies) {
  for (zuv::jobs::CardCopyMade& made : copies) {
    // A card copied by an earlier read meanwhile keeps that copy: rows read the one the window
    // holds.
    const auto same = [&](const CardCopy& copy) {
      return zuv::platform::IsSameVolume(copy.device, made.device) ||
             zuv::platform::IsSameVolume(made.device, copy.device);
    };
    if (std::any_of(cardCopies_.begin(), cardCopies_.end(), same)) {
      std::error_code error;
      std::filesystem::remove(zuv::platform::NativePath(made.copy), error);
      continue;
    }
    cardCopies_.push_back({std::move(made.device), std::move(made.copy)});
  }
}

bool TMainDlg::Reading() const {
  return reader_ && !reader_->Waiting().empty();
}

void TMainDlg::ReadFilesWith(zuv::SourceOpener files) {
  openFiles_ = std::move(files);
  openSource_ = zuv::jobs::FolderOpener(openFiles_, expander_);
}

void TMainDlg::ShowRows(const std::vector<std::size_t>& selected) {
  items_ = RowItems(rows_);
  SourceList->Clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const RowItem& item = items_[i];
    const SourceRow& row = rows_[item.row];
    const int index = static_cast<int>(i);
    SourceList->Add(item.entry ? std::string() : row.path, item.text);
    std::string hint = item.entry ? row.path + ": " + ShownName(row.contents.names[*item.entry])
                                  : SourceHint(row.path);
    if (!item.description.empty()) hint += "\n" + item.description;
    SourceList->SetItemHint(index, hint);
    if (!item.entry && std::find(selected.begin(), selected.end(), item.row) != selected.end()) {
      SourceList->SetItemSelected(index, true);
    }
  }
}

std::vector<std::size_t> TMainDlg::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (const int index : SourceList->Selected()) {
    const std::size_t row = RowOfItem(index);
    if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows.push_back(row);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TMainDlg::SetSelectedUnpack(zuv::Unpack unpack) {
  if (building_) return;
  const std::vector<std::size_t> selected = SelectedRows();
  bool changed = false;
  for (const std::size_t row : selected) {
    SourceRow& source = rows_[row];
    // A set's row that picks one entry of a container stays as the set says.
    if (source.contents.kind != RowKind::Container || !source.pick.entry.empty() ||
        source.pick.unpack == unpack) {
      continue;
    }
    source.pick.unpack = unpack;
    changed = true;
  }
  if (!changed) return;
  ShowRows(selected);
  SourcesChanged();
}

void TMainDlg::SourceListKeepWhole() {
  SetSelectedUnpack(zuv::Unpack::WholeFile);
}

void TMainDlg::SourceListUnpack() {
  SetSelectedUnpack(zuv::Unpack::Contents);
}

zuv::jobs::CardSet TMainDlg::CurrentSet() const {
  zuv::jobs::CardSet set;
  set.header = Header->Text();
  set.order = order_;
  for (const SourceRow& row : rows_) {
    set.rows.push_back({row.path, row.pick.entry, row.pick.name, row.pick.unpack});
  }
  return set;
}

void TMainDlg::SourceListSaveSet() {
  if (Reading()) {
    vcl::ShowMessage("The set is saved once every file dropped is read: " +
                     reader_->Waiting().front() + " is still being read.");
    return;
  }
  vcl::TSaveDialog dialog;
  dialog.Filter = "Card sets|*.zuvset";
  if (!dialog.Execute()) return;
  const zuv::Status saved = zuv::jobs::SaveCardSet(CurrentSet(), dialog.FileName);
  vcl::ShowMessage(saved.IsOk() ? "Card set saved!" : saved.Message() + "\n" + saved.Reason());
}

void TMainDlg::SourceListOpenSet() {
  if (building_) return;
  const std::vector<std::string> chosen =
      vcl::Dialogs().AskOpenFileNames("Card sets|*.zuvset", lastFolder_);
  if (chosen.empty()) return;
  FormDropFiles(chosen);
}

void TMainDlg::SourceListOpenAsSet() {
  const std::vector<std::size_t> selected = SelectedRows();
  if (building_ || selected.empty()) return;
  const SourceRow opened = rows_[selected.front()];
  const std::string path = opened.path;
  const zuv::SourceOpener files = openFiles_;
  reader_->Read(
      ShownFileName(path), [this, opened, files](const ReadingNow&, const Cancel& cancel) {
        zuv::Result<zuv::jobs::CardSet> set = zuv::jobs::ReadImageSet(opened.path);
        std::vector<SourceRow> rows;
        if (set) rows = ReadSetRows(*set, opened.path, ReadingRequest(files, cancel), cancel);
        return [this, opened, set = std::move(set), rows = std::move(rows)]() mutable {
          if (!set) {
            vcl::ShowMessage(set.Message() + "\n" + set.Reason());
            return;
          }
          // The row opened gives way to the image's rows where it is still listed.
          const auto at = std::find_if(rows_.begin(), rows_.end(),
                                       [&](const SourceRow& row) { return SameRow(row, opened); });
          if (at == rows_.end()) return;
          ShowImageSet(*set, std::move(rows), static_cast<std::size_t>(at - rows_.begin()),
                       opened.path);
        };
      });
}

void TMainDlg::MMCListOpenCard() {
  const std::vector<zuv::platform::RemovableVolume> chosen = ChosenVolumes();
  if (building_) return;
  if (chosen.empty()) {
    vcl::ShowMessage("please select target drive first!");
    return;
  }
  const std::string device = chosen.front().device;
  zuv::platform::DriveService& drives = *drives_;
  const zuv::SourceOpener files = openFiles_;
  reader_->Read("the card " + device, [this, device, &drives, files](const ReadingNow&,
                                                                     const Cancel& cancel) {
    const zuv::Result<std::string> folder = zuv::platform::UserCacheFolder();
    const zuv::Result<std::string> copy =
        folder ? zuv::jobs::CopyCardImage(drives, device, *folder) : folder;
    zuv::Result<zuv::jobs::CardSet> set =
        copy ? zuv::jobs::ReadImageSet(*copy) : zuv::Result<zuv::jobs::CardSet>(copy.GetStatus());
    std::vector<SourceRow> rows;
    if (set) {
      // The rows name the card as `zuvimage set` does, so that a set saved builds it again.
      for (zuv::jobs::SetRow& row : set->rows) row.source = zuv::platform::VolumePath(device);
      // Each row's contents are read from the card's copy, not the card.
      rows = ReadSetRows(*set, *copy, ReadingRequest(files, cancel), cancel);
    }
    // A copy the window will never show goes with the read.
    if (cancel.Cancelled() && copy) {
      std::error_code error;
      std::filesystem::remove(zuv::platform::NativePath(*copy), error);
    }
    return [this, device, copy, set = std::move(set), rows = std::move(rows)]() mutable {
      if (!set) {
        vcl::ShowMessage("couldn't open the card " + device + ":\n" + set.Message() + "\n" +
                         set.Reason());
        return;
      }
      ShowCardSet(device, *copy, *set, std::move(rows));
    };
  });
}

void TMainDlg::ShowCardSet(const std::string& device, const std::string& copy,
                           const zuv::jobs::CardSet& set, std::vector<SourceRow> rows) {
  // The card's rows read from its latest copy; an earlier one goes, but where a write failed.
  const auto earlier = std::find_if(
      cardCopies_.begin(), cardCopies_.end(),
      [&](const CardCopy& opened) { return zuv::platform::IsSameVolume(device, opened.device); });
  if (earlier == cardCopies_.end()) {
    cardCopies_.push_back({device, copy});
  } else {
    std::error_code error;
    if (!earlier->keep) std::filesystem::remove(zuv::platform::NativePath(earlier->copy), error);
    *earlier = {device, copy};
  }
  ShowImageSet(set, std::move(rows), std::nullopt, copy);
}

void TMainDlg::ShowImageSet(const zuv::jobs::CardSet& set, std::vector<SourceRow> rows,
                            std::optional<std::size_t> at, const std::string& file) {
  KeepForUndo();
  const auto place = static_cast<std::ptrdiff_t>(at ? *at : rows_.size());
  if (at) rows_.erase(rows_.begin() + place);
  rows_.insert(rows_.begin() + place, rows.begin(), rows.end());
  ShowRows();
  Header->SetText(set.header);
  order_ = set.order;
  opened_.reset();
  if (rows_.size() == set.rows.size()) opened_ = OpenedImage{file, CurrentSet()};
  SourcesChanged();
}

const std::string* TMainDlg::ImageAsItStands() const {
  if (!opened_ || CurrentSet() != opened_->set) return nullptr;
  return &opened_->file;
}

const std::string* TMainDlg::CopyOfCard(const std::string& device) const {
  for (const CardCopy& copy : cardCopies_) {
    if (zuv::platform::IsSameVolume(device, copy.device)) return &copy.copy;
  }
  return nullptr;
}

namespace {

constexpr const char* kKeptSet = "set";    // the set's text, its sources absolute
constexpr const char* kKeptSize = "size";  // "367x443": the client area at 96 dpi

}  // namespace

void TMainDlg::KeepSettingsIn(std::unique_ptr<vcl::WindowSettings> settings, LastSet last) {
  settings_ = std::move(settings);
  if (!settings_) return;
  int width = 0, height = 0;
  char by = 0;
  if (const std::optional<std::string> size = settings_->Value(kKeptSize)) {
    std::istringstream in(*size);
    // A size below the least one would hide controls, and one far beyond any screen is no
    // size: they are left out.
    if (in >> width >> by >> height && by == 'x' && width >= kClientWidth &&
        height >= kLeastHeight && width <= 16 * kClientWidth && height <= 16 * kClientHeight) {
      SetClientSize(width, height);
      shownSize_ = {width, height};
    }
  }
  if (last == LastSet::Leave) return;
  const std::optional<std::string> kept = settings_->Value(kKeptSet);
  if (!kept) return;
  const zuv::Result<zuv::jobs::CardSet> parsed = zuv::jobs::ParseCardSet(*kept, {});
  if (!parsed) return;
  if (parsed->rows.empty()) {
    AddedRows header;
    header.set = std::make_pair(parsed->header, parsed->order);
    ShowAdded(std::move(header));
    return;
  }
  const zuv::SourceOpener files = openFiles_;
  zuv::platform::DriveService& drives = *drives_;
  ReadSources(parsed->rows.front().source, [set = *parsed, files, basis = Basis(), &drives](
                                               const ReadingNow& reading, const Cancel& cancel) {
    AddedRows added;
    added.basis = basis;
    AddSetRows(set, ReadingRequest(files, cancel), drives, reading, cancel, added);
    if (!cancel.Cancelled()) LayOutAdded(files, cancel, added);
    return added;
  });
}

void TMainDlg::KeepSettings() {
  if (!settings_) return;
  settings_->SetValue(kKeptSize,
                      std::to_string(shownSize_.first) + "x" + std::to_string(shownSize_.second));
  settings_->SetValue(kKeptSet, zuv::jobs::CardSetText(CurrentSet(), {}));
}

void TMainDlg::OpenNamedFiles(const std::vector<std::string>& named) {
  std::vector<std::string> paths;
  for (const std::string& name : named) {
    zuv::Result<std::string> path = zuv::platform::MakeAbsolute(name);
    if (path) paths.push_back(std::move(path).Value());
  }
  if (!paths.empty()) FormDropFiles(paths);
}

void TMainDlg::SourceListKeyPress(char key) {
  if (key != '\b') return;
  KeepForUndo();
  rows_.clear();
  order_ = zuv::SourceOrder::ByPath;
  ShowRows();
  SourcesChanged();
}

void TMainDlg::SourceListKeyDown(unsigned key) {
  if (key == vcl::kKeyDelete && !SourceList->Selected().empty()) {
    // A row goes with its entries; an entry of a container selected alone stays with it.
    std::vector<std::size_t> rows;
    for (const int index : SourceList->Selected()) {
      if (!items_.at(static_cast<std::size_t>(index)).entry) rows.push_back(RowOfItem(index));
    }
    if (!rows.empty()) {
      KeepForUndo();
      std::sort(rows.rbegin(), rows.rend());
      for (const std::size_t row : rows) rows_.erase(rows_.begin() + static_cast<long>(row));
      ShowRows();
      SourcesChanged();
    }
  }
  if (key == vcl::kKeyInsert) AddFilesClick();
  if (key == vcl::kKeyUndo) SourceListUndo();
  if (key == vcl::kKeyF2) SourceListRename();
  if (key == vcl::kKeyMoveUp) SourceListMove(-1);
  if (key == vcl::kKeyMoveDown) SourceListMove(1);
  if (key == vcl::kKeyF5) SourceListShowListing();
}

std::string TMainDlg::RowName(std::size_t row) const {
  const zuv::SourcePick& pick = rows_[row].pick;
  if (!pick.name.empty()) return pick.name;
  if (!pick.entry.empty()) return pick.entry;
  return zuv::DeriveEntryName(rows_[row].path).name;
}

void TMainDlg::SourceListRename() {
  const std::vector<std::size_t> selected = SelectedRows();
  if (building_ || selected.empty()) return;
  const std::size_t row = selected.front();
  const vcl::ModalDialogs::TextShape shape{
      [](const std::string& typed) {
        return zuv::FoldCase(typed.substr(0, zuv::kMaxEntryNameLength), zuv::CaseFold::Ascii);
      },
      [](const std::string& name) {
        return std::to_string(name.size()) + "/" + std::to_string(zuv::kListedNameLength);
      }};
  const std::optional<std::string> name = vcl::Dialogs().AskText(
      "Rename", "The entry's name in the listing (empty: its own):", RowName(row), shape);
  if (!name) return;
  rows_[row].pick.name = shape.shape(*name);
  ShowRows(selected);
  SourcesChanged();
}

void TMainDlg::SourceListDragTo(int before) {
  const std::vector<std::size_t> selected = SelectedRows();
  if (building_ || selected.empty() || before < 0) return;
  // The row the drop lands before: the item's own, or past the container an entry is of.
  const auto item = static_cast<std::size_t>(before);
  const std::size_t at =
      item >= items_.size() ? rows_.size() : items_[item].row + (items_[item].entry ? 1 : 0);
  std::vector<SourceRow> moved, kept;
  std::size_t keptBefore = 0;
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (std::binary_search(selected.begin(), selected.end(), row)) {
      moved.push_back(rows_[row]);
    } else {
      keptBefore += row < at ? 1 : 0;
      kept.push_back(rows_[row]);
    }
  }
  std::vector<std::size_t> now;
  for (std::size_t i = 0; i < moved.size(); ++i) now.push_back(keptBefore + i);
  if (now == selected) return;  // dropped where they are
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(keptBefore), moved.begin(), moved.end());
  rows_ = std::move(kept);
  order_ = zuv::SourceOrder::AsListed;
  ShowRows(now);
  SourcesChanged();
}

void TMainDlg::SourceListMove(int by) {
  std::vector<std::size_t> selected = SelectedRows();
  if (building_ || selected.empty()) return;
  if (by > 0) std::reverse(selected.begin(), selected.end());
  // Each selected row takes the place of the unselected one beside it; one that has none (the
  // list's end, or a row that stayed) stays too.
  const auto count = static_cast<std::ptrdiff_t>(rows_.size());
  std::ptrdiff_t stop = by < 0 ? -1 : count;
  for (std::size_t& row : selected) {
    const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(row) + by;
    if (to == stop) {
      stop = static_cast<std::ptrdiff_t>(row);
      continue;
    }
    std::swap(rows_[row], rows_[static_cast<std::size_t>(to)]);
    row = static_cast<std::size_t>(to);
  }
  order_ = zuv::SourceOrder::AsListed;
  ShowRows(selected);
  SourcesChanged();
}

void TMainDlg::EnableImageButtons() {
  // An image is never made of rows half read.
  const bool files = SourceList->Count() > 0 && !Reading();
  Button1->SetEnabled(files);
  Button2->SetEnabled(files);
}

void TMainDlg::KeepForUndo() {
  if (!rows_.empty()) undo_ = ListBefore{rows_, order_};
}

void TMainDlg::SourceListUndo() {
  if (!undo_) return;
  const ListBefore kept = std::move(*undo_);
  undo_.reset();
  rows_ = kept.rows;
  order_ = kept.order;
  ShowRows();
  SourcesChanged();
}

void TMainDlg::AddFilesClick() {
  if (building_) return;
  const std::vector<std::string> chosen =
      vcl::Dialogs().AskOpenFileNames(kProgramFilter, lastFolder_);
  if (chosen.empty()) return;
  lastFolder_ = std::filesystem::path(chosen.front()).parent_path().string();
  FormDropFiles(chosen);
}

void TMainDlg::AddFolderClick() {
  if (building_) return;
  const std::optional<std::string> chosen = vcl::Dialogs().AskFolder(lastFolder_);
  if (!chosen) return;
  lastFolder_ = *chosen;
  FormDropFiles({*chosen});
}

void TMainDlg::CancelClick() {
  if (!cancel_) return;
  cancel_->Cancel();
  StatusLine->SetCaption("Cancelling...");
}

void TMainDlg::ShowSummary() {
  if (building_) return;
  if (Reading()) {
    const std::deque<std::string>& waiting = reader_->Waiting();
    std::string line = "Reading " + waiting.front() + "...";
    if (waiting.size() > 1) line += " (" + std::to_string(waiting.size() - 1) + " more waiting)";
    StatusLine->SetCaption(line + " Saving and writing wait until it is read.");
    return;
  }
  if (rows_.empty()) {
    StatusLine->SetCaption("No files yet: add them (Ctrl+O) or drop them here.");
    return;
  }
  if (!imageLength_) {
    StatusLine->SetCaption(layoutNote_);
    return;
  }
  std::string line = std::to_string(entries_) + (entries_ == 1 ? " entry, " : " entries, ") +
                     zuv::jobs::FormatSize(*imageLength_);
  const int selected = MMCList->ItemIndex();
  if (selected >= 0 && static_cast<std::size_t>(selected) < volumes_.size()) {
    const zuv::platform::RemovableVolume& volume = volumes_[static_cast<std::size_t>(selected)];
    const std::string card = zuv::jobs::CardCalled(volume);
    line +=
        TooSmall(volume, imageLength_)
            ? "; too big for " + card + " by " + zuv::jobs::FormatSize(*imageLength_ - volume.size)
            : "; " + zuv::jobs::FormatSize(volume.size - *imageLength_) + " left on " + card;
  }
  StatusLine->SetCaption(line);
}

void TMainDlg::ShowListingWindow() {
  if (!ListingDlg) {
    ListingDlg = std::make_unique<TListingDlg>();
    ListingDlg->PlaceBeside(*this);
  }
  ListingDlg->Show();
}

void TMainDlg::SourceListShowListing() {
  listingOf_ = ListingOf::Sources;
  ShowListingWindow();
  UpdateListing();
}

void TMainDlg::UpdateListing() {
  if (!ListingDlg || !ListingDlg->Visible() || listingOf_ != ListingOf::Sources) return;
  ShowListing(zuv::LayOut(ShownRequest()));
}

void TMainDlg::ShowListing(const zuv::Result<zuv::ImageLayout>& layout) {
  if (!ListingDlg || !ListingDlg->Visible() || listingOf_ != ListingOf::Sources) return;
  if (!layout) {
    ListingDlg->ShowNote(layout.Reason().empty() ? layout.Message()
                                                 : layout.Message() + " " + layout.Reason());
    return;
  }
  const zuv::ListingProgram& program = layout->listing;
  ListingDlg->ShowLines(zuv::ReadListingLines(program.Bytes().data(), program.Length()),
                        "the image these files and this header make");
}

void TMainDlg::MMCListShowListing() {
  const int selected = MMCList->ItemIndex();
  if (selected < 0 || static_cast<std::size_t>(selected) >= volumes_.size()) {
    vcl::ShowMessage("please select target drive first!");
    return;
  }
  const zuv::jobs::CardListing card =
      zuv::jobs::ReadCardListing(*drives_, MMCList->ItemText(selected));
  ShowListingWindow();
  listingOf_ = ListingOf::Card;
  if (card.lines) {
    ListingDlg->ShowLines(*card.lines, card.note);
  } else {
    ListingDlg->ShowNote(card.note);
  }
}

void TMainDlg::SourceListShowProgram() {
  const int index = SourceList->ItemIndex();
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) {
    vcl::ShowMessage("please select a file first!");
    return;
  }
  const RowItem& item = items_[static_cast<std::size_t>(index)];
  zuv::jobs::ProgramListing program = zuv::jobs::ListSource(RowRequest(item.row), item.entry);
  ShowListingWindow();
  listingOf_ = ListingOf::Program;
  if (program.outcome == zuv::jobs::ProgramListing::Outcome::None) {
    ListingDlg->ShowNote(program.note);
    return;
  }
  // A program of short lines fills many screens: the picture stops after kMostShownLines.
  if (program.lines.size() > kMostShownLines) {
    program.note += "; its first " + std::to_string(kMostShownLines) + " of " +
                    std::to_string(program.lines.size()) + " lines";
    program.lines.resize(kMostShownLines);
  }
  ListingDlg->ShowLines(program.lines, program.note);
}

void TMainDlg::ShowChosenEntry() {
  // While the list is filled again its items and items_ disagree: ShowRows' callers come after.
  if (items_.size() != static_cast<std::size_t>(SourceList->Count())) return;
  const std::vector<int> chosen = SourceList->Selected();
  if (chosen.size() != 1) {
    EntryLine->SetCaption(chosen.empty() ? std::string()
                                         : std::to_string(chosen.size()) + " files chosen");
    return;
  }
  const RowItem& item = items_.at(static_cast<std::size_t>(chosen.front()));
  // Described as it was read, while it is taken as it was then; else read again here.
  const SourceRow& row = rows_.at(item.row);
  const std::shared_ptr<const RowDetails>& read =
      row.contents.otherDetails && SamePick(row.contents.otherDetails->pick, row.pick)
          ? row.contents.otherDetails
          : row.contents.details;
  std::optional<zuv::Result<std::vector<zuv::jobs::EntryDetails>>> again;
  if (!read || !SamePick(read->pick, row.pick)) {
    again = zuv::jobs::DescribeSource(RowRequest(item.row));
  }
  const zuv::Result<std::vector<zuv::jobs::EntryDetails>>& entries = again ? *again : read->entries;
  if (!entries) {
    EntryLine->SetCaption(entries.Message());
  } else if (item.entry && *item.entry < entries->size()) {
    EntryLine->SetCaption(zuv::jobs::DetailsLine((*entries)[*item.entry]));
  } else {
    EntryLine->SetCaption(zuv::jobs::SourceLine(*entries));
  }
}

namespace {

// The user's catalogue of cards for one piece of work, its notes shown with the build's.
// Whether the image fits on every card of `volumes`; where it doesn't, says which don't.
bool AllFit(const std::vector<zuv::platform::RemovableVolume>& volumes,
            std::optional<std::uint64_t> image) {
  std::string small;
  for (const zuv::platform::RemovableVolume& volume : volumes) {
    if (!TooSmall(volume, image)) continue;
    small += "\n" + volume.device + " (" + zuv::jobs::FormatSize(volume.size) + ")";
  }
  if (small.empty()) return true;
  vcl::ShowMessage("the image (" + zuv::jobs::FormatSize(*image) +
                   ") doesn't fit on these cards; none was written:" + small);
  return false;
}

// The one question asked before several cards are written: each card named below it, as
// `about` says it.
std::string SeveralCardsQuestion(
    const std::vector<zuv::platform::RemovableVolume>& volumes,
    const std::function<std::string(const zuv::platform::RemovableVolume&)>& about) {
  std::vector<std::string> devices;
  std::string cards;
  for (const zuv::platform::RemovableVolume& volume : volumes) {
    devices.push_back(volume.device);
    cards += "\n\n" + volume.device + ": " + about(volume);
  }
  return zuv::jobs::OverwriteQuestion(devices) + cards;
}

// One line for each card written at once: what became of it.
std::string CardResults(const std::vector<zuv::jobs::CardWriteRecord>& records) {
  std::string text;
  for (const zuv::jobs::CardWriteRecord& record : records) {
    std::string line;
    if (record.cancelledIn == zuv::jobs::CardStep::Writing) {
      line = "it now holds part of the image: write it again.";
    } else if (record.cancelledIn == zuv::jobs::CardStep::ReadingBack) {
      line = "it holds the image, but it was not read back.";
    } else if (record.written == zuv::BuildOutcome::GaveUp ||
               record.readBack == zuv::jobs::StepOutcome::Failed) {
      line = record.failure.Message();
      if (!record.failure.Reason().empty()) line += " (" + record.failure.Reason() + ")";
    } else {
      // A card with zeros where a source could not be read is not called saved.
      const char* done = record.release == zuv::jobs::StepOutcome::Done &&
                                 record.releasedAs == zuv::jobs::CardRelease::Removable
                             ? kCardRemovable
                             : kCardLightOff;
      line = record.written == zuv::BuildOutcome::Saved
                 ? std::string(zuv::message::kSaved) + " " + done
                 : std::string("written with zeros where a file could not be read.");
    }
    text += (text.empty() ? "" : "\n") + record.device + ": " + line;
  }
  return text;
}

// The image file `image` saved as `file` as it stands; "Image saved!" once it is.
zuv::BuildResult SaveImageAsItStands(const std::string& image, const std::string& file,
                                     const zuv::TargetOpener& open, WindowReporter& reporter) {
  const zuv::Result<zuv::jobs::PreparedImage> prepared =
      zuv::jobs::PrepareImageFile(image, reporter);
  if (!prepared) return {};
  zuv::BuildResult saved =
      zuv::WriteImage(prepared->layout, file, zuv::BuildMode::Create, open, reporter);
  if (saved.outcome == zuv::BuildOutcome::Saved) reporter.ShowMessage(zuv::message::kSaved, "");
  return saved;
}

zuv::jobs::CardCatalogue CatalogueOf(WindowReporter& reporter) {
  return zuv::jobs::CardCatalogue(
      [&reporter](const std::string& line) { reporter.ShowNote("The catalogue: " + line); });
}

}  // namespace

void TMainDlg::Button1Click() {
  // Ctrl+S too saves nothing while the list is empty, or while a file dropped is still read.
  if (building_ || Reading() || SourceList->Count() == 0) return;
  if (!SaveDialog.Execute()) return;
  const zuv::BuildRequest request = Request(SaveDialog.FileName, zuv::BuildMode::Create);
  const std::string file = SaveDialog.FileName;
  const std::string* const standing = ImageAsItStands();
  const std::string image = standing ? *standing : std::string();
  RunBuild({}, file, [&](WindowReporter& reporter, const zuv::jobs::CancelToken& cancel) {
    const zuv::TargetOpener open = zuv::jobs::Cancellable(openFile_, cancel);
    // An image or a card opened and left as it was is saved as it stands, as `read` saves it.
    const zuv::BuildResult saved = image.empty() ? zuv::jobs::SaveImageFile(request, open, reporter)
                                                 : SaveImageAsItStands(image, file, open, reporter);
    if (saved.outcome != zuv::BuildOutcome::GaveUp) {
      CatalogueOf(reporter).RecordSaved(request.target);
    } else if (cancel.Cancelled()) {
      vcl::Synchronize(*this, [&] {
        vcl::ShowMessage("The save was cancelled; " + file + " was left as it was.");
      });
    }
  });
}

void TMainDlg::Button2Click() {
  if (Reading() || SourceList->Count() == 0) return;
  const std::vector<zuv::platform::RemovableVolume> chosen = ChosenVolumes();
  if (chosen.empty()) {
    vcl::ShowMessage("please select target drive first!");
    return;
  }
  if (chosen.size() > 1) {
    if (ToolForWrites()) {
      vcl::ShowMessage(kSeveralNeedRights);
      return;
    }
    if (!AllFit(chosen, imageLength_)) return;
    const auto about = [this](const zuv::platform::RemovableVolume& card) {
      return AboutCard(card);
    };
    if (!vcl::MessageBoxYesNo(SeveralCardsQuestion(chosen, about), "OVERWRITE DRIVES")) return;
    WriteCards(chosen);
    return;
  }
  const zuv::platform::RemovableVolume& volume = chosen.front();
  if (TooSmall(volume, imageLength_)) {
    vcl::ShowMessage("the image (" + zuv::jobs::FormatSize(*imageLength_) +
                     ") doesn't fit on this card (" + zuv::jobs::FormatSize(volume.size) + ")!");
    return;
  }
  const std::string question =
      zuv::jobs::OverwriteQuestion(volume.device) + "\n\n" + AboutCard(volume);
  if (!vcl::MessageBoxYesNo(question, "OVERWRITE DRIVE")) return;
  const zuv::BuildRequest request = Request(volume.device, zuv::BuildMode::UpdateInPlace);
  if (WriteCard(volume, request).Succeeded()) OfferAnotherCard(request, volume.device);
}

void TMainDlg::FindOnCards() {
  if (!FindDlg) {
    FindDlg = std::make_unique<TFindCardsDlg>(
        [this](const zuv::catalogue::Record& record) { RestoreCard(record); });
    FindDlg->PlaceBeside(*this);
  }
  FindDlg->Show();
  FindDlg->Search();
}

void TMainDlg::RestoreCard(const zuv::catalogue::Record& record) {
  if (building_) return;
  const std::vector<zuv::platform::RemovableVolume> chosen = ChosenVolumes();
  if (chosen.empty()) {
    vcl::ShowMessage("please select target drive first!");
    return;
  }
  if (chosen.size() > 1) {
    vcl::ShowMessage(
        "An image is given back to one card at a time: check or select that card "
        "alone.");
    return;
  }
  if (ToolForWrites()) {
    vcl::ShowMessage(
        "Giving a card back its image needs administrator rights here: run "
        "zuvimage cards --restore " +
        std::to_string(record.id) + " with the card's drive from an elevated prompt.");
    return;
  }
  const zuv::platform::RemovableVolume& volume = chosen.front();
  if (record.image.length > volume.size) {
    vcl::ShowMessage("the image (" + zuv::jobs::FormatSize(record.image.length) +
                     ") doesn't fit on this card (" + zuv::jobs::FormatSize(volume.size) + ")!");
    return;
  }
  const std::string question =
      zuv::jobs::OverwriteQuestion(volume.device) + "\n\n" + AboutCard(volume) +
      "\n\nIt will hold again what write " + std::to_string(record.id) + " put on its card: " +
      zuv::jobs::KnownCardHolds(record).substr(std::string("It holds ").size());
  if (!vcl::MessageBoxYesNo(question, "RESTORE DRIVE")) return;
  const std::int64_t id = record.id;
  const std::string card = zuv::jobs::CardCalled(volume);
  // The kept image, as it was: every byte written.
  zuv::jobs::CardWriteOptions steps;
  RunBuild(card, {}, [&](WindowReporter& reporter, const zuv::jobs::CancelToken& cancel) {
    steps.cancel = &cancel;
    zuv::Result<zuv::jobs::PreparedImage> image = zuv::Status::Error("no catalogue");
    {
      zuv::jobs::CardCatalogue catalogue = CatalogueOf(reporter);
      if (zuv::catalogue::Catalogue* cards = catalogue.Get()) {
        image = zuv::jobs::PrepareKeptImage(*cards, id);
        if (!image) reporter.ShowMessage(image.Message(), "");
      }
    }
    if (!image) return;
    const zuv::jobs::CardWriteRecord written = WritePrepared(*image, volume, steps, reporter);
    if (written.cancelledIn) {
      vcl::Synchronize(*this, [&] { ShowCardOutcome(written, card, {}); });
    }
  });
}

void TMainDlg::OfferAnotherCard(const zuv::BuildRequest& request, const std::string& written) {
  if (round_) {
    round_->written.push_back(written);
  } else {
    round_ = CardRound{request, {written}};
  }
  // The list named anew meanwhile asks for no card over this question: Yes does.
  askingNext_ = true;
  const bool another = vcl::MessageBoxYesNo(kAnotherCard, "Write another card");
  askingNext_ = false;
  if (!another) {
    round_.reset();
    return;
  }
  NextCardOfRound();
}

void TMainDlg::NextCardOfRound() {
  if (!round_ || building_ || askingNext_) return;
  // A card written that left the list is gone: the next one in its reader is another card.
  std::vector<std::string>& written = round_->written;
  written.erase(std::remove_if(written.begin(), written.end(),
                               [this](const std::string& device) {
                                 return std::none_of(
                                     volumes_.begin(), volumes_.end(),
                                     [&](const auto& volume) { return volume.device == device; });
                               }),
                written.end());
  const auto next = std::find_if(volumes_.begin(), volumes_.end(), [&](const auto& volume) {
    return std::find(written.begin(), written.end(), volume.device) == written.end() &&
           !TooSmall(volume, imageLength_);
  });
  if (next == volumes_.end()) return;  // until one comes
  const zuv::platform::RemovableVolume volume = *next;
  askingNext_ = true;
  const bool yes = vcl::MessageBoxYesNo(
      zuv::jobs::OverwriteQuestion(volume.device) + "\n\n" + AboutCard(volume), "OVERWRITE DRIVE");
  askingNext_ = false;
  if (!yes || !round_) {
    round_.reset();
    return;
  }
  zuv::BuildRequest request = round_->request;
  request.target = volume.device;
  if (WriteCard(volume, request).Succeeded()) {
    OfferAnotherCard(request, volume.device);
  } else {
    round_.reset();
  }
}

// Writes the card, reads it back past the system's caches to compare it with the image, from
// the sources the write read, and makes it safe to take out. A card that doesn't hold the
// image is not called saved; one whose write was cancelled says what it holds.
zuv::jobs::CardWriteRecord TMainDlg::WriteCard(const zuv::platform::RemovableVolume& volume,
                                               const zuv::BuildRequest& request) {
  zuv::jobs::CardWriteRecord record;
  record.device = volume.device;
  zuv::jobs::CardWriteOptions steps;
  // A card that already holds a card image is read first and only what changed is written.
  steps.rewrite = zuv::VolumeRewrite::ChangedOnlyOverImage;
  zuv::platform::DriveService& drives = *drives_;
  const std::string card = zuv::jobs::CardCalled(volume);
  const std::string* const standing = ImageAsItStands();
  const std::string asItStands = standing ? *standing : std::string();
  // Rows that read this card read its copy; one made now where the card was not opened here.
  const std::string* const opened = CopyOfCard(volume.device);
  std::string copy = opened ? *opened : std::string();
  const std::optional<zuv::jobs::ToolStarter> tool = ToolForWrites();
  RunBuild(card, {}, [&](WindowReporter& reporter, const zuv::jobs::CancelToken& cancel) {
    steps.cancel = &cancel;
    if (!copy.empty()) reporter.ReadsCopy(copy);
    if (tool) {
      // The tool keeps the catalogue's records of the card itself, and reads a card that is a
      // source of its own write into a copy first as it does.
      record = zuv::jobs::WriteCardThroughTool(request, volume.device, steps, reporter, *tool);
      if (cancel.Cancelled()) vcl::Synchronize(*this, [&] { ShowCardOutcome(record, card, copy); });
      return;
    }
    zuv::BuildRequest reading = request;
    if (copy.empty()) {
      const zuv::Result<std::string> made =
          zuv::jobs::ReadCardFirst(reading, drives, volume.device, reporter);
      if (!made) return;
      copy = *made;
      if (!copy.empty()) reporter.ReadsCopy(copy);
    }
    // An image or a card opened and left as it was is written as it stands.
    const zuv::Result<zuv::jobs::PreparedImage> image =
        asItStands.empty() ? zuv::jobs::PrepareImage(reading, reporter)
                           : zuv::jobs::PrepareImageFile(asItStands, reporter);
    if (!image) return;
    record = WritePrepared(*image, volume, steps, reporter);
    if (record.cancelledIn) {
      vcl::Synchronize(*this, [&] { ShowCardOutcome(record, card, copy); });
    }
  });
  KeepCopyOf(record, copy);
  return record;
}

zuv::jobs::CardWriteRecord TMainDlg::WritePrepared(const zuv::jobs::PreparedImage& image,
                                                   const zuv::platform::RemovableVolume& volume,
                                                   const zuv::jobs::CardWriteOptions& steps,
                                                   WindowReporter& reporter) {
  // What the card holds is kept before anything is written over it; then the write recorded.
  zuv::jobs::CardCatalogue catalogue = CatalogueOf(reporter);
  catalogue.ReadCard(*drives_, volume.device);
  catalogue.KeepCardImage(&volume);
  zuv::jobs::CardWriteRecord record =
      zuv::jobs::WriteCard(image, *drives_, volume.device, steps, reporter);
  if (record.opened == zuv::jobs::StepOutcome::Done) catalogue.CardOpened();
  if (record.written != zuv::BuildOutcome::GaveUp &&
      record.readBack != zuv::jobs::StepOutcome::Failed) {
    catalogue.RecordCardWritten(image, volume.device, &volume);
  }
  return record;
}

std::optional<zuv::jobs::ToolStarter> TMainDlg::ToolForWrites() const {
  if (tool_) return tool_;
  if (zuv::platform::CheckDriveWriteRights().IsOk()) return std::nullopt;
  return zuv::jobs::AdministratorTool();
}

void TMainDlg::WriteCards(const std::vector<zuv::platform::RemovableVolume>& volumes) {
  const zuv::BuildRequest request = Request(volumes.front().device, zuv::BuildMode::UpdateInPlace);
  zuv::jobs::CardWriteOptions steps;
  steps.rewrite = zuv::VolumeRewrite::ChangedOnlyOverImage;
  std::vector<std::string> devices;
  for (const zuv::platform::RemovableVolume& volume : volumes) devices.push_back(volume.device);
  zuv::platform::DriveService& drives = *drives_;
  std::string cards;
  for (const zuv::platform::RemovableVolume& volume : volumes) {
    cards += (cards.empty() ? "" : ", ") + zuv::jobs::CardCalled(volume);
  }
  // Cancel stops every card at its next piece; the message then says what each holds.
  RunBuild(
      cards, {},
      [&](WindowReporter& reporter, const zuv::jobs::CancelToken& cancel) {
        const zuv::Result<zuv::jobs::PreparedImage> image =
            zuv::jobs::PrepareImage(request, reporter);
        if (!image) return;
        // Every card is judged before any is touched: one refused, none is written.
        const std::vector<zuv::jobs::CardRefusal> refused =
            zuv::jobs::JudgeCards(*image, drives, devices, steps.rewrite);
        if (!refused.empty()) {
          std::string text = "no card was written:";
          for (const zuv::jobs::CardRefusal& refusal : refused) {
            text += "\n" + refusal.device + ": " + refusal.why.Message();
            if (!refusal.why.Reason().empty()) text += " (" + refusal.why.Reason() + ")";
          }
          reporter.ShowMessage(text, "");
          return;
        }
        // What each card holds is kept before anything is written over it; then each write
        // recorded.
        std::vector<zuv::jobs::CardCatalogue> catalogues;
        for (const zuv::platform::RemovableVolume& volume : volumes) {
          catalogues.push_back(CatalogueOf(reporter));
          catalogues.back().ReadCard(drives, volume.device);
          catalogues.back().KeepCardImage(&volume);
        }
        steps.cancel = &cancel;
        const std::vector<zuv::jobs::CardWriteRecord> records =
            zuv::jobs::WriteCards(*image, drives, devices, steps, reporter);
        for (std::size_t i = 0; i < records.size(); ++i) {
          if (records[i].opened == zuv::jobs::StepOutcome::Done) catalogues[i].CardOpened();
          if (records[i].written != zuv::BuildOutcome::GaveUp &&
              records[i].readBack != zuv::jobs::StepOutcome::Failed) {
            catalogues[i].RecordCardWritten(*image, volumes[i].device, &volumes[i]);
          }
        }
        if (!cancel.Cancelled()) {
          reporter.ShowMessage(CardResults(records), "");
          return;
        }
        // The reporter says nothing once cancelled: the window does.
        vcl::Synchronize(
            *this, [&] { vcl::ShowMessage("The write was cancelled.\n" + CardResults(records)); });
      },
      CardsOfBuild::Several);
}

void TMainDlg::ShowCardOutcome(const zuv::jobs::CardWriteRecord& record, const std::string& card,
                               const std::string& copy) {
  const std::string kept = copy.empty() ? std::string() : "\n" + zuv::jobs::KeptCopyLine(copy);
  if (record.cancelledIn == zuv::jobs::CardStep::Writing) {
    vcl::ShowMessage("The write was cancelled.\n" + WindowReporter::PartWritten(card) + kept);
  } else if (record.cancelledIn == zuv::jobs::CardStep::ReadingBack) {
    vcl::ShowMessage("The check was cancelled: " + card +
                     " holds the image, but it was not read back." + kept);
  } else if (record.opened != zuv::jobs::StepOutcome::Done) {
    vcl::ShowMessage("The write was cancelled before " + card + " was written: it is as it was." +
                     kept);
  }
}

void TMainDlg::KeepCopyOf(const zuv::jobs::CardWriteRecord& record, const std::string& copy) {
  if (copy.empty()) return;
  for (CardCopy& opened : cardCopies_) {
    if (opened.copy != copy) continue;
    if (!record.Succeeded()) opened.keep = true;
    return;
  }
  // A copy made for this write alone goes once the card holds the new image.
  if (record.Succeeded()) {
    std::error_code error;
    std::filesystem::remove(zuv::platform::NativePath(copy), error);
  }
}

zuv::BuildRequest TMainDlg::RowRequest(std::size_t row) const {
  zuv::BuildRequest request = Request({}, zuv::BuildMode::Create);
  request.sources = {rows_.at(row).path};
  request.picks = {rows_.at(row).pick};
  return request;
}

zuv::BuildRequest TMainDlg::ShownRequest() const {
  // Shapes of sources no longer listed go; while a read is under way its rows are not listed
  // yet, and what it keeps of them stays.
  if (!Reading()) {
    std::vector<std::string> paths;
    for (const SourceRow& row : rows_) paths.push_back(row.path);
    for (const CardCopy& copy : cardCopies_) paths.push_back(copy.copy);
    shapes_->KeepOnly(paths);
  }
  zuv::BuildRequest request = Request({}, zuv::BuildMode::Create);
  request.openSource = shapes_->Opener(request.openSource);
  request.expander = shapes_->Expander(request.expander);
  return request;
}

zuv::BuildRequest TMainDlg::Request(const std::string& target, zuv::BuildMode mode) const {
  zuv::BuildRequest request;
  for (const SourceRow& row : rows_) {
    request.sources.push_back(row.path);
    request.picks.push_back(row.pick);
  }
  request.order = order_;
  request.expander = expander_;
  request.header = Header->Text();
  request.target = target;
  request.mode = mode;
  request.openSource = openSource_;
  for (const CardCopy& copy : cardCopies_) zuv::jobs::ReadFromCopy(request, copy.device, copy.copy);
  return request;
}

void TMainDlg::RunBuild(
    const std::string& card, const std::string& file,
    const std::function<void(WindowReporter&, const zuv::jobs::CancelToken&)>& work,
    CardsOfBuild cards) {
  zuv::jobs::CancelToken cancel;
  WindowReporter reporter(*this, *ProgressBar, *StatusLine, cancel, card, file);
  building_ = true;
  cancel_ = &cancel;
  cancelQuestion_ = card.empty() ? "Cancel saving " + file + "?"
                    : cards == CardsOfBuild::Several
                        ? "Cancel writing " + card + "? They would then hold part of the image."
                        : "Cancel writing " + card + "? It would then hold part of the image.";
  CancelButton->SetEnabled(true);
  StatusLine->SetCaption(card.empty() ? "Saving " + file + "..." : "Preparing the image...");
  // However the build ends, the window is usable again, its bar empty, and a close held
  // meanwhile goes ahead.
  struct BuildEnd {
    TMainDlg& dlg;
    WindowReporter& reporter;
    const std::string& card;
    ~BuildEnd() {
      reporter.Apply();
      reporter.ShowNotes();
      dlg.ProgressBar->SetMax(100);
      dlg.ProgressBar->SetPosition(0);
      dlg.building_ = false;
      dlg.cancel_ = nullptr;
      dlg.CancelButton->SetEnabled(false);
      dlg.ShowSummary();
      // However a write ended, the list reads the cards again, off the window's thread, and
      // names each by what it holds now.
      if (!card.empty()) dlg.RefreshDrives();
      if (!dlg.closeHeld_) return;
      dlg.closeHeld_ = false;
      dlg.SetCaption(kCaption);
      dlg.Post([&dlg = dlg] { dlg.Close(); });
    }
  } end{*this, reporter, card};
  RunBusy([&] { work(reporter, cancel); });
}
