// The window as the README shows it: the files named on the command line in the list, beside a
// card of 40 kB that is too small for them and one that holds them; with --writing, the second
// card being written slowly, so that the status line says where the write is; with --listing,
// the Listing window open beside it. It stays open until it is closed; scripts/screenshots
// photographs it, tests/atspi-names reads what screen readers find in it. Qt only: it runs as
// the application's only window.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/drives/DriveService.h"
#include "platform/files/FileTarget.h"
#include "ui/MainDlg.h"
#include "ui/Vcl.h"

namespace {

using zuv::platform::RemovableVolume;

// A target that writes a file at 20 kB a second, as a slow card does: the picture is taken
// while the write goes on.
class SlowTarget : public zuv::ImageTarget {
 public:
  explicit SlowTarget(std::unique_ptr<zuv::ImageTarget> inner) : inner_(std::move(inner)) {}
  zuv::Status Write(std::span<const std::uint8_t> bytes) override {
    std::this_thread::sleep_for(std::chrono::microseconds(bytes.size() * 50));
    return inner_->Write(bytes);
  }
  zuv::Status Commit() override { return inner_->Commit(); }

 private:
  std::unique_ptr<zuv::ImageTarget> inner_;
};

// Two cards; the second one's writes go, slowly, to `card`.
class ShownDrives : public zuv::platform::DriveService {
 public:
  explicit ShownDrives(std::string card) : card_(std::move(card)) {}
  std::string Name() const override { return "shown"; }
  std::vector<RemovableVolume> List() override {
    RemovableVolume small{"/dev/sdc1", 40000, "TINY", ""};
    RemovableVolume holiday{card_, 256000000, "HOLIDAY", "/media/user/HOLIDAY"};
    holiday.vendor = "Generic";
    holiday.model = "SD reader";
    return {small, holiday};
  }
  std::unique_ptr<Watch> WatchChanges(std::function<void()>) override {
    return std::make_unique<Watch>();
  }
  zuv::TargetOpener VolumeOpener() override {
    return [](const zuv::TargetRequest& request) {
      zuv::TargetOpening opening = zuv::platform::OpenFileTarget(request);
      if (opening) *opening = std::make_unique<SlowTarget>(std::move(*opening));
      return opening;
    };
  }
  zuv::TargetOpener VerifyOpener() override { return {}; }
  // The drives are the test's own: only the card file is read for the list, never
  // a real device of the same name.
  zuv::Result<std::vector<std::uint8_t>> ReadStart(const std::string& volume, std::size_t length,
                                                   zuv::platform::AskUser ask) override {
    if (volume != card_) {
      return zuv::Status::Failure(zuv::ErrorKind::NotFound, "not a test's card").About(volume);
    }
    return DriveService::ReadStart(volume, length, ask);
  }

 private:
  std::string card_;
};

// Answers Yes to the question before the write; messages are not shown.
class YesDialogs : public vcl::ModalDialogs {
 public:
  void Message(const std::string&, const std::string&) override {}
  void Error(const std::string&, const std::string&) override {}
  bool AskYesNo(const std::string&, const std::string&) override { return true; }
  std::optional<std::string> AskSaveFileName(const std::string&, const std::string&) override {
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  application.SetTitle("ZUVImage");
  std::vector<std::string> files;
  bool writing = false;
  bool listing = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--listing") == 0) {
      listing = true;
    } else if (std::strcmp(argv[i], "--writing") == 0) {
      writing = true;
    } else {
      files.push_back(argv[i]);
    }
  }
  const std::string card =
      (std::filesystem::temp_directory_path() / "zuv-window-shot.img").string();
  { std::ofstream(card, std::ios::binary).put('\0'); }
  std::filesystem::resize_file(card, 4 << 20);
  auto shown = std::make_unique<TMainDlg>(std::make_unique<ShownDrives>(card));
  shown->OpenNamedFiles(files);
  YesDialogs yes;
  if (writing) vcl::SetModalDialogs(&yes);
  // Once the drive list has filled in and the files are read: the first card chosen, or the
  // second one written.
  std::function<void()> once = [&] {
    if (shown->DriveAnswers() == 0 || shown->Reading()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      shown->Post(once);
      return;
    }
    shown->MMCList->SetItemIndex(writing ? 1 : 0);
    if (listing) shown->SourceListShowListing();
    if (writing) shown->Button2Click();
  };
  shown->Post(once);
  shown->Show();
  const int code = application.Run();
  std::filesystem::remove(card);
  return code;
}
