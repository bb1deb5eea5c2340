#include "MainDlg.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <sstream>

#include "ChangedOnlyTarget.h"
#include "FileSource.h"
#include "FileTarget.h"
#include "ListingProgram.h"
#include "Paths.h"
#include "VolumeNames.h"
#include "VolumeTarget.h"

TMainDlg* MainDlg = nullptr;

namespace {

constexpr const char* kCaption = "ZUV Imager";
constexpr const char* kCaptionClosing = "ZUV Imager - closing once the image is written";
constexpr const char* kNoDrive = "no removable drive found";

// Shows a build that runs on a worker thread: the bar's values are handed to the window's
// thread, at most one update waiting at a time, and each message is shown there, modal, while
// the builder waits for it to be closed.
class WindowReporter : public zuv::BuildReporter {
 public:
  WindowReporter(vcl::TForm& form, vcl::TProgressBar& bar) : form_(form), bar_(bar) {}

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
    }
    Schedule();
  }
  // What the system said about a failure, if anything, goes on a second line.
  void ShowMessage(const std::string& text, const std::string& reason) override {
    vcl::Synchronize(form_, [&] {
      Apply();
      vcl::ShowMessage(reason.empty() ? text : text + "\n" + reason);
    });
  }

  // On the window's thread: shows the latest values.
  void Apply() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!changed_) return;
    changed_ = false;
    bar_.SetMax(max_);
    bar_.SetPosition(position_);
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
  std::mutex mutex_;
  std::int64_t max_ = 0;
  std::int64_t position_ = 0;
  bool changed_ = false;
  bool waiting_ = false;
};

}  // namespace

TMainDlg::TMainDlg(std::unique_ptr<zuv::platform::DriveService> drives, TargetOpener openFile)
    : SourceList(std::make_unique<vcl::TListBox>(*this)),
      Button1(std::make_unique<vcl::TButton>(*this, "Save as Image...")),
      Label1(std::make_unique<vcl::TLabel>(*this, "Drop PRG or ZUV files here...")),
      Label2(std::make_unique<vcl::TLabel>(*this, "or")),
      Label3(std::make_unique<vcl::TLabel>(*this, "then")),
      Button2(std::make_unique<vcl::TButton>(*this, "Write to MMC card...")),
      MMCList(std::make_unique<vcl::TListBox>(*this)),
      ProgressBar(std::make_unique<vcl::TProgressBar>(*this)),
      Label4(std::make_unique<vcl::TLabel>(*this, "ZUVImage!")),
      Label5(std::make_unique<vcl::TLabel>(*this, "(c) ZUVImage team")),
      Label6(std::make_unique<vcl::TLabel>(*this, "Version 1.1")),
      Header(std::make_unique<vcl::TEdit>(*this, zuv::kDesignedHeaderText)),
      drives_(std::move(drives)),
      openFile_(std::move(openFile)) {
  SetCaption(kCaption);
  SetClientSize(367, 347);
  SetPosition(192, 107);
  // The designed fonts, each followed by metric-compatible stand-ins for where it is missing.
  SetFont({{"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 8});

  Label1->SetBounds(8, 8, 135, 13);
  SourceList->SetBounds(8, 24, 201, 265);
  SourceList->SetMultiSelect(true);
  SourceList->OnKeyPress = [this](char key) { SourceListKeyPress(key); };
  SourceList->OnKeyDown = [this](unsigned key) { SourceListKeyDown(key); };
  SourceList->AddMenuItem("Show listing...", [this] { SourceListShowListing(); });
  MMCList->AddMenuItem("Show card's listing...", [this] { MMCListShowListing(); });
  Header->OnChange = [this] { UpdateListing(); };
  Label3->SetBounds(264, 40, 21, 13);
  Button1->SetBounds(216, 64, 137, 25);
  Button1->OnClick = [this] { Button1Click(); };
  Label2->SetBounds(272, 96, 9, 13);
  Button2->SetBounds(216, 112, 137, 25);
  Button2->OnClick = [this] { Button2Click(); };
  MMCList->SetBounds(216, 144, 137, 65);
  MMCList->SetMultiSelect(false);
  MMCList->SetEmptyHint(kNoDrive);
  Label4->SetBounds(216, 216, 144, 31);
  Label4->SetFont({{"Courier New", "Liberation Mono"}, 20, true, true, true});
  Label5->SetBounds(280, 248, 79, 12);
  Label5->SetFont({{"Arial", "Liberation Sans"}, 7, false, false, true});
  Label6->SetBounds(304, 264, 53, 13);
  Header->SetBounds(8, 296, 353, 21);
  Header->SetMaxLength(24);
  ProgressBar->SetBounds(8, 328, 353, 16);
  SaveDialog.Filter = "ZUV-Images|*.zuv";

  // Labels size themselves to their text: the designed sizes fit the designed fonts, and a
  // stand-in font may need a little more room.
  for (vcl::TLabel* label :
       {Label1.get(), Label2.get(), Label3.get(), Label4.get(), Label5.get(), Label6.get()}) {
    label->AdjustSize();
  }
  SetTabOrder({SourceList.get(), Button1.get(), Button2.get(), MMCList.get(), Header.get()});

  OnDropFiles = [this](const std::vector<std::string>& paths) { FormDropFiles(paths); };
  OnCloseQuery = [this] { return FormCloseQuery(); };
  OnClose = [this] { FormClose(); };
  OnDeviceChange = [this] { RefreshDrives(); };
  FormCreate();
}

TMainDlg::~TMainDlg() {
  watch_.reset();
}

std::unique_ptr<zuv::platform::DriveService> TMainDlg::DefaultDrives() {
  return zuv::platform::ConnectDriveService();
}
TMainDlg::TargetOpener TMainDlg::DefaultFileOpener() {
  return zuv::platform::OpenFileTarget;
}

void TMainDlg::FormCreate() {
  DragAcceptFiles(true);
  // The service may call from a thread of its own: the list is filled on the window's. The
  // watch starts first, so that a card put in while the list is read is not missed.
  watch_ = drives_->WatchChanges([this] { Post([this] { RefreshDrives(); }); });
  RefreshDrives();
}

void TMainDlg::FormClose() {
  DragAcceptFiles(false);
  if (ListingDlg) ListingDlg->Close();
}

bool TMainDlg::FormCloseQuery() {
  if (!building_) return true;
  closeHeld_ = true;
  SetCaption(kCaptionClosing);
  return false;
}

void TMainDlg::RefreshDrives() {
  const int selected = MMCList->ItemIndex();
  const std::string kept = selected >= 0 ? MMCList->ItemText(selected) : std::string();
  MMCList->Clear();
  int reselect = -1;
  for (const zuv::platform::RemovableVolume& volume : drives_->List()) {
    if (!kept.empty() && volume.device == kept) reselect = MMCList->Count();
    MMCList->Add(volume.device, zuv::platform::DescribeVolume(volume));
  }
  MMCList->SetItemIndex(reselect);
}

void TMainDlg::FormDropFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) SourceList->Add(path);
  UpdateListing();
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
  if (key == '\b') SourceList->Clear();
  UpdateListing();
}

void TMainDlg::SourceListKeyDown(unsigned key) {
  if (key == vcl::kKeyDelete) {
    SourceList->Delete(SourceList->Selected());
    UpdateListing();
  }
  if (key == vcl::kKeyF5) SourceListShowListing();
}

namespace {
// The card's first 32 KiB hold its directory area and its listing's slot.
constexpr std::uint64_t kCardListingBytes = 32 * 1024;
}  // namespace

void TMainDlg::ShowListingWindow() {
  if (!ListingDlg) {
    ListingDlg = std::make_unique<TListingDlg>();
    ListingDlg->PlaceBeside(*this);
  }
  ListingDlg->Show();
}

void TMainDlg::SourceListShowListing() {
  listingOfCard_ = false;
  ShowListingWindow();
  UpdateListing();
}

void TMainDlg::UpdateListing() {
  if (!ListingDlg || !ListingDlg->Visible() || listingOfCard_) return;
  zuv::BuildRequest request;
  request.sources = SourceList->Items();
  request.header = Header->Text();
  request.openSource = zuv::platform::OpenFileSource;
  const zuv::Result<zuv::ListingProgram> program = zuv::LayOutListing(request);
  if (!program) {
    ListingDlg->ShowNote(program.Reason().empty() ? program.Message()
                                                  : program.Message() + " " + program.Reason());
    return;
  }
  ListingDlg->ShowLines(zuv::ReadListingLines(program->Bytes().data(), program->Length()),
                        "the image these files and this header make");
}

void TMainDlg::MMCListShowListing() {
  const int selected = MMCList->ItemIndex();
  if (selected < 0) {
    vcl::ShowMessage("please select target drive first!");
    return;
  }
  const std::string volume = MMCList->ItemText(selected);
  const zuv::Result<std::vector<std::uint8_t>> card = drives_->ReadStart(volume, kCardListingBytes);
  std::string note;
  zuv::ImageContents contents;
  if (!card) {
    note = "couldn't read the card: " + card.Reason();
  } else {
    std::istringstream in(std::string(card->begin(), card->end()));
    contents = zuv::ReadImage(in, card->size());
    note = contents.notAnImage.empty() ? "the image on the card " + volume
                                       : "this card holds no card image";
  }
  ShowListingWindow();
  listingOfCard_ = true;
  if (!card || !contents.notAnImage.empty()) {
    ListingDlg->ShowNote(note);
  } else {
    ListingDlg->ShowLines(contents.listing, note);
  }
}

void TMainDlg::Button1Click() {
  if (!SaveDialog.Execute()) return;
  BuildImage(SaveDialog.FileName, zuv::BuildMode::Create, openFile_);
}

void TMainDlg::Button2Click() {
  const int selected = MMCList->ItemIndex();
  if (selected < 0) {
    vcl::ShowMessage("please select target drive first!");
    return;
  }
  const std::string volume = MMCList->ItemText(selected);
  if (!vcl::MessageBoxYesNo(zuv::platform::OverwriteQuestion(volume), "OVERWRITE DRIVE")) return;
  // A card that already holds a card image is read first and only what changed is written.
  BuildImage(zuv::platform::VolumePath(volume), zuv::BuildMode::UpdateInPlace,
             zuv::platform::RewritingAs(zuv::VolumeRewrite::ChangedOnlyOverImage,
                                        drives_->VolumeOpener()));
}

void TMainDlg::BuildImage(const std::string& target, zuv::BuildMode mode,
                          const TargetOpener& open) {
  zuv::BuildRequest request;
  request.sources = SourceList->Items();
  request.header = Header->Text();
  request.target = target;
  request.mode = mode;
  request.openSource = zuv::platform::OpenFileSource;
  WindowReporter reporter(*this, *ProgressBar);
  building_ = true;
  // However the build ends, the window is usable again, and a close held meanwhile goes ahead.
  struct BuildEnd {
    TMainDlg& dlg;
    ~BuildEnd() {
      dlg.building_ = false;
      if (!dlg.closeHeld_) return;
      dlg.closeHeld_ = false;
      dlg.SetCaption(kCaption);
      dlg.Post([&dlg = dlg] { dlg.Close(); });
    }
  } end{*this};
  RunBusy([&] { zuv::BuildImage(request, open, reporter); });
  reporter.Apply();
}
