// The window's native Windows backend, driven with window messages as the system would.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h:
#include <commctrl.h>
#include <dbt.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <thread>

#include "cli/ZuvImageCli.h"
#include "listing/FontCharacterSet.h"
#include "listing/ListingScreen.h"
#include "platform/files/FileTarget.h"
#include "platform/files/UserData.h"
#include "platform/volumes/ImageFile.h"
#include "tests/SlowFiles.h"
#include "ui/MainDlg.h"
#include "ui/VclWin32.h"
#include "ui/WindowSettings.h"

namespace {

using vcl::win32::Handle;
using zuv::BuildMode;
using zuv::TargetOpening;
using zuv::platform::RemovableVolume;
using Bytes = std::vector<char>;

// These 24 characters fill the header field: one test puts the caret at 24 and expects a further
// character to be refused.
constexpr const char* kHeader = "\"SIMPLE ZUV V1.0 \" AD 2A";

// A folder of its own under the system's temporary folder, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    for (unsigned n = GetTickCount();; ++n) {
      path_ = std::string(base) + "zuvwin-" + std::to_string(n);
      if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    }
  }
  ~TempFolder() {
    std::string from = path_;
    from.append(2, '\0');
    SHFILEOPSTRUCTA remove{};
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    remove.fFlags = FOF_NO_UI;
    SHFileOperationA(&remove);
  }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }
  std::string File(const std::string& name, std::size_t size) const {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7);
    std::ofstream(*this / name, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return *this / name;
  }

 private:
  std::string path_;
};

// A file that can't be opened gives an empty result, the same as an empty file. Check the size or
// emptiness before comparing two results, or two missing files count as equal.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ScriptedDialogs : public vcl::ModalDialogs {
 public:
  void Message(const std::string& caption, const std::string& text) override {
    messages.push_back(caption + ": " + text);
  }
  void Error(const std::string& caption, const std::string& text) override {
    messages.push_back("error " + caption + ": " + text);
  }
  bool AskYesNo(const std::string& caption, const std::string& question) override {
    messages.push_back(caption + "? " + question);
    return answerYes;
  }
  std::vector<std::string> AskOpenFileNames(const std::string&,
                                            const std::string& folder) override {
    openFolders.push_back(folder);
    return openNames;
  }
  std::optional<std::string> AskSaveFileName(const std::string&, const std::string&) override {
    ++saveDialogs;
    return saveName;
  }
  std::optional<std::string> AskText(const std::string&, const std::string&,
                                     const std::string& text, const TextShape&) override {
    texts.push_back(text);
    return textAnswer;
  }
  std::vector<std::string> messages, texts;
  std::optional<std::string> textAnswer;
  bool answerYes = false;
  std::vector<std::string> openNames, openFolders;
  int saveDialogs = 0;
  std::optional<std::string> saveName;
};

// A target that takes its time over each write, as a slow card does.
class SlowTarget : public zuv::ImageTarget {
 public:
  SlowTarget(std::unique_ptr<zuv::ImageTarget> inner, int bytesPerSecond)
      : inner_(std::move(inner)), bytesPerSecond_(bytesPerSecond) {}
  zuv::Status Write(std::span<const std::uint8_t> bytes) override {
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(bytes.size()) *
                                                          1000000 / bytesPerSecond_));
    return inner_->Write(bytes);
  }
  zuv::Status Commit() override { return inner_->Commit(); }

 private:
  std::unique_ptr<zuv::ImageTarget> inner_;
  int bytesPerSecond_;
};

// The one fake opener of this file: counts the opens, calls `onOpen`, then opens the file at the
// path, slowed down to `bytesPerSecond` when that is not 0.
zuv::TargetOpener Opener(int& opens, std::function<void()> onOpen = {}, int bytesPerSecond = 0) {
  return [&opens, onOpen, bytesPerSecond](const zuv::TargetRequest& request) {
    ++opens;
    if (onOpen) onOpen();
    TargetOpening opening = zuv::platform::OpenFileTarget(request);
    if (opening && bytesPerSecond > 0) {
      *opening = std::make_unique<SlowTarget>(std::move(*opening), bytesPerSecond);
    }
    return opening;
  };
}

// Global because the volume opener captures nothing and so doesn't depend on the FakeDrives that
// made it; atomic so that the opener may run on another thread than the test.
std::atomic<int> volumeOpens{0};

class FakeDrives : public zuv::platform::DriveService {
 public:
  explicit FakeDrives(std::vector<RemovableVolume>& volumes) : volumes_(volumes) {}
  std::string Name() const override { return "fake"; }
  std::vector<RemovableVolume> List() override { return volumes_; }
  std::unique_ptr<Watch> WatchChanges(std::function<void()>) override {
    return std::make_unique<Watch>();
  }
  // Counts the writes asked for, and opens `card` where a test sets it, nothing otherwise.
  zuv::TargetOpener VolumeOpener() override {
    return [this](const zuv::TargetRequest& request) {
      ++volumeOpens;
      if (!card) return TargetOpening::Failure(zuv::ErrorKind::Other, "not in this test");
      return card(request);
    };
  }
  static inline zuv::TargetOpener card;
  zuv::TargetOpener VerifyOpener() override { return nullptr; }
  // The machine's own drives are never read: the file `cardFile`, where a test sets it, stands
  // in for every card.
  zuv::Result<std::vector<std::uint8_t>> ReadStart(const std::string& volume, std::size_t length,
                                                   zuv::platform::AskUser) override {
    if (cardFile.empty()) {
      return zuv::Status::Failure(zuv::ErrorKind::NotFound, "not in this test").About(volume);
    }
    std::ifstream in(cardFile, std::ios::binary);
    std::vector<std::uint8_t> bytes(length);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
  }
  static inline std::string cardFile;

 private:
  std::vector<RemovableVolume>& volumes_;
};

// A drop of `paths` as the shell hands it over: a DROPFILES block with ANSI names.
HDROP MakeDrop(const std::vector<std::string>& paths) {
  std::string names;
  // Each name is ended by a null, and the one added after the loop ends the list: "a" and "b"
  // become a, null, b, null, null, five bytes.
  for (const std::string& path : paths) names += path + '\0';
  names += '\0';
  // GHND gives a zeroed block, so the fields of DROPFILES not set below are 0. Nothing here frees
  // it: the handle goes with the message to the receiving window.
  HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + names.size());
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  drop->pFiles = sizeof(DROPFILES);
  drop->fWide = FALSE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(), names.size());
  GlobalUnlock(memory);
  return static_cast<HDROP>(memory);
}

std::vector<std::string> Shown(HWND list) {
  std::vector<std::string> items;
  const auto count = static_cast<WPARAM>(SendMessageA(list, LB_GETCOUNT, 0, 0));
  for (WPARAM i = 0; i < count; ++i) {
    std::string text(static_cast<std::size_t>(SendMessageA(list, LB_GETTEXTLEN, i, 0)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        SendMessageA(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    items.push_back(text);
  }
  return items;
}

// Text beyond 255 characters is cut off, and a window without text gives an empty string.
std::string Text(HWND window) {
  char text[256] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

class MainDlgWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl::SetModalDialogs(&dialogs_);
    dlg_ = NewDlg();
  }
  void TearDown() override {
    dlg_.reset();
    vcl::SetModalDialogs(nullptr);
  }
  // A window whose drive list has been filled.
  std::unique_ptr<TMainDlg> NewDlg(std::function<void()> onOpen = {}, int bytesPerSecond = 0) {
    auto dlg = std::make_unique<TMainDlg>(std::make_unique<FakeDrives>(volumes_),
                                          Opener(fileOpens_, std::move(onOpen), bytesPerSecond));
    WaitForDrives(*dlg, 0);
    return dlg;
  }
  // Dispatches messages until the drive list has shown more than `answers` answers.
  static void WaitForDrives(const TMainDlg& dlg, int answers) {
    const DWORD until = GetTickCount() + 10000;
    MSG message;
    while (dlg.DriveAnswers() <= answers && GetTickCount() < until) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      Sleep(5);
    }
    ASSERT_GT(dlg.DriveAnswers(), answers);
  }
  static void Click(const vcl::TButton& button) { SendMessageA(Handle(button), BM_CLICK, 0, 0); }
  // A file in the list, which the save and write buttons wait for; it need not exist.
  static void GiveAFile(TMainDlg& dlg) {
    dlg.FormDropFiles({"C:\\x\\a.prg"});
    Settle(dlg);
  }
  // Dispatches messages until what was dropped or opened has been read and its rows shown.
  static void Settle(const TMainDlg& dlg) {
    const DWORD until = GetTickCount() + 10000;
    MSG message;
    while (dlg.Reading() && GetTickCount() < until) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      Sleep(1);
    }
    ASSERT_FALSE(dlg.Reading());
  }

  ScriptedDialogs dialogs_;
  std::vector<RemovableVolume> volumes_ = {{"E:\\", 64000000, "", "E:\\"}};
  int fileOpens_ = 0;
  // Declared last and so destroyed first: its drive service and opener hold references to the
  // members above.
  std::unique_ptr<TMainDlg> dlg_;
};

// The window's dots per inch; ZUV_TEST_DPI, where set, says what the system was told to use.
UINT WindowDpi(HWND form) {
  const UINT dpi = GetDpiForWindow(form);
  if (const char* expected = std::getenv("ZUV_TEST_DPI")) {
    EXPECT_EQ(dpi, static_cast<UINT>(std::atoi(expected)));
  }
  return dpi;
}

TEST_F(MainDlgWinTest, CreatedAsDesigned) {
  HWND form = Handle(*dlg_);
  EXPECT_EQ(Text(form), "ZUV Imager");
  // The designed 367 x 443 at 96 dots per inch, scaled to the window's.
  const int dpi = static_cast<int>(WindowDpi(form));
  RECT client;
  GetClientRect(form, &client);
  EXPECT_EQ(client.right - client.left, MulDiv(367, dpi, 96));
  EXPECT_EQ(client.bottom - client.top, MulDiv(443, dpi, 96));
  const LONG_PTR style = GetWindowLongPtrA(form, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  // Resizable (WindowGrowsWithItsLists).
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), WS_MAXIMIZEBOX | WS_THICKFRAME);
  EXPECT_EQ(Text(Handle(*dlg_->Header)), kHeader);
  EXPECT_EQ(Shown(Handle(*dlg_->MMCList)), std::vector<std::string>{"E:\\  no label  64.0 MB"});

  // Tab goes through the list, the buttons, the header and the drive list; Cancel only while a
  // save or a write runs, the save and write buttons only while there are files.
  GiveAFile(*dlg_);
  std::vector<HWND> order;
  HWND control = Handle(*dlg_->SourceList);
  for (int i = 0; i < 7; ++i) {
    order.push_back(control);
    control = GetNextDlgTabItem(form, control, FALSE);
  }
  EXPECT_EQ(order, (std::vector<HWND>{Handle(*dlg_->SourceList), Handle(*dlg_->Button1),
                                      Handle(*dlg_->Button2), Handle(*dlg_->AddFilesButton),
                                      Handle(*dlg_->AddFolderButton), Handle(*dlg_->Header),
                                      Handle(*dlg_->MMCList)}));
  EXPECT_EQ(control, Handle(*dlg_->SourceList));
  EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->CancelButton)));

  // Each list and the header come right after the label that names them, where the system
  // looks for their names.
  EXPECT_EQ(GetWindow(Handle(*dlg_->SourceList), GW_HWNDPREV), Handle(*dlg_->Label1));
  EXPECT_EQ(GetWindow(Handle(*dlg_->Header), GW_HWNDPREV), Handle(*dlg_->HeaderLabel));
  EXPECT_EQ(GetWindow(Handle(*dlg_->MMCList), GW_HWNDPREV), Handle(*dlg_->DrivesLabel));
}

// The window laid out for `dpi`: the designed client area scaled, every control inside it and
// every one-line text fitting its control in the control's own font.
void ExpectNothingClipped(HWND form, int dpi) {
  RECT client;
  GetClientRect(form, &client);
  EXPECT_EQ(client.right, MulDiv(367, dpi, 96)) << dpi << " dpi";
  EXPECT_EQ(client.bottom, MulDiv(443, dpi, 96)) << dpi << " dpi";
  for (HWND control = GetWindow(form, GW_CHILD); control;
       control = GetWindow(control, GW_HWNDNEXT)) {
    char kind[32] = {};
    GetClassNameA(control, kind, sizeof kind);
    RECT box;
    GetWindowRect(control, &box);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&box), 2);
    const std::string text = Text(control);
    const std::string what = std::string(kind) + " \"" + text + "\" at " + std::to_string(dpi);
    EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= client.right &&
                box.bottom <= client.bottom)
        << what;
    if (text.empty() || (lstrcmpiA(kind, "Static") != 0 && lstrcmpiA(kind, "Button") != 0)) {
      continue;
    }
    HDC dc = GetDC(control);
    HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    EXPECT_LE(size.cx, box.right - box.left) << what;
    EXPECT_LE(size.cy, box.bottom - box.top) << what;
  }
}

// Laid out at the window's dots per inch, and again when the window moves to a monitor of
// another.
TEST_F(MainDlgWinTest, NothingIsClippedAtTheWindowsDpi) {
  HWND form = Handle(*dlg_);
  ExpectNothingClipped(form, static_cast<int>(WindowDpi(form)));
  // The suggested size is 590 x 590, yet the check wants a client area of 551 x 521 at 144 dots
  // per inch: the design times 1.5 gives 550.5 and 520.5, both rounded up.
  RECT suggested{10, 10, 600, 600};
  SendMessageA(form, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ExpectNothingClipped(form, 144);
}

TEST_F(MainDlgWinTest, DropsLandInDropOrderAndKeysEmptyOrThinTheList) {
  HWND form = Handle(*dlg_);
  HWND list = Handle(*dlg_->SourceList);
  SendMessageA(form, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({"C:\\b.prg", "C:\\a.prg"})),
               0);
  Settle(*dlg_);
  SendMessageA(form, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({"C:\\b.prg", "C:\\games"})),
               0);
  Settle(*dlg_);
  const std::vector<std::string> dropped = {"C:\\b.prg", "C:\\a.prg", "C:\\b.prg", "C:\\games"};
  EXPECT_EQ(Shown(list), dropped);
  EXPECT_EQ(dlg_->SourceList->Items(), dropped);

  SendMessageA(list, LB_SETSEL, TRUE, 0);
  SendMessageA(list, LB_SETSEL, TRUE, 3);
  SendMessageA(list, WM_KEYDOWN, VK_DELETE, 0);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{"C:\\a.prg", "C:\\b.prg"}));
  SendMessageA(list, WM_CHAR, VK_BACK, 0);
  EXPECT_TRUE(Shown(list).empty());
}

// A dropped disk image stands as one row with its programs beneath it; "Keep as one file"
// stores it whole and "Unpack" gives its programs again: the rows, their marks, the status line
// and the image saved follow, the image as the command line builds it with and without
// --unpack. The disk is written by cc1541 where the tests are built (ZUV_DISK_FIXTURE).
TEST_F(MainDlgWinTest, DroppedDiskIsUnpackedKeptAndBack) {
#ifndef ZUV_DISK_FIXTURE
  GTEST_SKIP() << "cc1541 was not found where the tests were built";
#else
  TempFolder dir;
  std::string fixture = ZUV_DISK_FIXTURE;
  // The build's folders are on the drive Wine maps to the root of the file system.
  for (char& c : fixture) c = c == '/' ? '\\' : c;
  const std::string games = dir / "games.d64";
  ASSERT_TRUE(CopyFileA(("Z:" + fixture).c_str(), games.c_str(), TRUE)) << fixture;
  const std::string hello = dir.File("hello.prg", 100);
  const std::string longName = dir.File("a very long program name.prg", 50);
  SendMessageA(Handle(*dlg_), WM_DROPFILES,
               reinterpret_cast<WPARAM>(MakeDrop({longName, games, hello})), 0);
  Settle(*dlg_);
  const std::vector<std::string> unpacked{longName + "  [long name]", games + " (2 programs)",
                                          "    HELLO  [shared name]", "    SECOND",
                                          hello + "  [shared name]"};
  const std::vector<std::string> kept{longName + "  [long name]", games + " (kept as one file)",
                                      hello};
  struct Step {
    const char* what;
    int select;           // the item selected before the menu's command
    const char* command;  // of the context menu; none for the drop
    std::vector<std::string> rows;
    bool unpack;  // the command line's --unpack builds the same image
    const char* entries;
  };
  const Step steps[] = {
      {"dropped", -1, nullptr, unpacked, true, "4 entries, "},
      // The disk's first program selected: the disk's row is taken.
      {"kept", 2, "Keep as one file", kept, false, "3 entries, "},
      {"unpacked", 1, "Unpack", unpacked, true, "4 entries, "},
  };
  // Runs the command `caption` of the list's context menu.
  const auto menu = [this](const std::string& caption) {
    for (const vcl::TListBox::MenuItem& item : dlg_->SourceList->MenuItems()) {
      if (item.caption == caption) return item.onClick();
    }
    ADD_FAILURE() << "no menu item " << caption;
  };
  HWND list = Handle(*dlg_->SourceList);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    dlg_->SourceList->SetItemIndex(step.select);
    if (step.command) menu(step.command);
    EXPECT_EQ(Shown(list), step.rows);
    EXPECT_EQ(Text(Handle(*dlg_->StatusLine)).rfind(step.entries, 0), 0u)
        << Text(Handle(*dlg_->StatusLine));
    dialogs_.messages.clear();
    dialogs_.saveName = dir / (std::string(step.what) + ".zuv");
    Click(*dlg_->Button1);
    EXPECT_NE(
        std::find(dialogs_.messages.begin(), dialogs_.messages.end(), "ZUVImage: Image saved!"),
        dialogs_.messages.end());
    const std::string expected = dir / (std::string(step.what) + "-expected.zuv");
    std::vector<const char*> argv = {"zuvimage", "build", "-o", expected.c_str()};
    if (step.unpack) argv.push_back("--unpack");
    for (const std::string* source : {&longName, &games, &hello}) argv.push_back(source->c_str());
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(zuv::cli::RunZuvImage(static_cast<int>(argv.size()), argv.data(), {in, out, err}), 0)
        << err.str();
    EXPECT_TRUE(ReadAll(*dialogs_.saveName) == ReadAll(expected));
  }
#endif
}

TEST_F(MainDlgWinTest, HeaderRefusesA25thCharacter) {
  HWND header = Handle(*dlg_->Header);
  // An empty selection at the end makes a typed character an insertion; with text selected it
  // would replace that and not lengthen the header.
  SendMessageA(header, EM_SETSEL, 24, 24);
  SendMessageA(header, WM_CHAR, 'X', 0);
  EXPECT_EQ(dlg_->Header->Text(), kHeader);
  // A full field must still accept editing: Backspace takes off the final A and leaves 23
  // characters.
  SendMessageA(header, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(dlg_->Header->Text(), "\"SIMPLE ZUV V1.0 \" AD 2");
}

TEST_F(MainDlgWinTest, SaveWritesTheToolsImage) {
  TempFolder dir;
  const std::string game = dir.File("Game.prg", 1000);
  const std::string tools = dir.File("tools.zuv", 513);
  SendMessageA(Handle(*dlg_), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({tools, game})), 0);
  Settle(*dlg_);
  dialogs_.saveName = dir / "card";
  Click(*dlg_->Button1);
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"ZUVImage: Image saved!"});
  EXPECT_EQ(dlg_->ProgressBar->Position(), 0);

  const std::string expected = dir / "tool.zuv";
  const char* argv[] = {"zuvimage", "build", "-o", expected.c_str(), tools.c_str(), game.c_str()};
  std::istringstream in;
  std::ostringstream out, err;
  ASSERT_EQ(zuv::cli::RunZuvImage(6, argv, {in, out, err}), 0) << err.str();
  const Bytes image = ReadAll(dir / "card");  // no extension added
  EXPECT_EQ(image.size(), 32768u + 1024 + 1024);
  EXPECT_TRUE(image == ReadAll(expected));
}

// Without the rights to write a drive itself, the window has the tool it starts as an
// administrator write the card (under Wine the start gives the tool this process's rights): the
// tool judges the card by its own drive list, its answer is the window's message, and the
// window's drive service opens nothing. Several cards need a window that runs as an
// administrator.
TEST_F(MainDlgWinTest, WritesACardThroughTheToolStartedAsAnAdministrator) {
  TempFolder dir;
  dlg_->WriteCardsThroughTool(zuv::jobs::AdministratorTool());
  dlg_->FormDropFiles({dir.File("game.prg", 3000)});
  Settle(*dlg_);
  dlg_->MMCList->SetItemIndex(0);
  dialogs_.answerYes = true;
  volumeOpens = 0;
  Click(*dlg_->Button2);
  EXPECT_EQ(volumeOpens, 0);
  ASSERT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_EQ(dialogs_.messages[0].substr(0, 16), "OVERWRITE DRIVE?");
  EXPECT_EQ(dialogs_.messages[1].substr(0, 35), "ZUVImage: the card was not written\n")
      << dialogs_.messages[1];
  EXPECT_EQ(dlg_->ProgressBar->Position(), 0);
  EXPECT_FALSE(dlg_->Building());

  // Several cards at once are not written so: it says so before it asks anything.
  volumes_ = {{"D:\\", 64000000, "", "D:\\"}, {"E:\\", 64000000, "", "E:\\"}};
  dlg_ = NewDlg();
  dlg_->WriteCardsThroughTool(zuv::jobs::AdministratorTool());
  dlg_->FormDropFiles({dir / "game.prg"});
  Settle(*dlg_);
  dlg_->MMCList->SetItemChecked(0, true);
  dlg_->MMCList->SetItemChecked(1, true);
  dialogs_.messages.clear();
  Click(*dlg_->Button2);
  EXPECT_EQ(volumeOpens, 0);
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0].substr(0, 44), "ZUVImage: Several cards are written at once ");
}

// A timer callback gets no pointer of the caller's, so what it shares with the test is global. The
// test sets `ticks` and `heldForm` before it starts the timer.
std::atomic<int> ticks;
std::string captionWhileHeld;
HWND heldForm;

void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
  // Only the tenth tick reads the caption, so later ones can't replace it. That is about 0.2
  // seconds into the build, time enough for the posted close to be dispatched.
  if (++ticks == 10) captionWhileHeld = Text(heldForm);
}

// While a slow card is written the window's timers go on, clicks on it are dropped, and a
// close asked for meanwhile waits until the image is written.
TEST_F(MainDlgWinTest, StaysAliveDuringASlowBuild) {
  TempFolder dir;
  const std::string big = dir.File("big.prg", 512 * 1024);
  HWND button = nullptr;
  HWND form = nullptr;
  std::unique_ptr<TMainDlg> dlg = NewDlg(
      [&] {
        PostMessageA(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
        PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
        PostMessageA(form, WM_CLOSE, 0, 0);
      },
      1 << 20);
  button = Handle(*dlg->Button1);
  form = Handle(*dlg);
  dlg->Show();
  dlg->FormDropFiles({big});
  Settle(*dlg);
  dialogs_.saveName = dir / "card.zuv";

  ticks = 0;
  heldForm = form;
  const UINT_PTR timer = SetTimer(nullptr, 0, 20, &Tick);
  Click(*dlg->Button1);
  KillTimer(nullptr, timer);

  EXPECT_GE(ticks, 10);
  EXPECT_EQ(captionWhileHeld, "ZUV Imager (closing when done)");
  EXPECT_EQ(dialogs_.saveDialogs, 1);
  // The close asks whether to cancel the save; answered No, the save goes on.
  EXPECT_EQ(dialogs_.messages,
            (std::vector<std::string>{"ZUV Imager? Cancel saving " + (dir / "card.zuv") + "?",
                                      "ZUVImage: Image saved!"}));
  EXPECT_EQ(ReadAll(dir / "card.zuv").size(), 32768u + 512 * 1024);
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  EXPECT_FALSE(IsWindowVisible(form));  // closed once the build was over
}

// A source slow to read holds up only its own rows: the window takes messages and keys, the save
// and write buttons wait, and the drops made meanwhile come after it in their order. Closed
// while it is read, the window goes, and nothing more is opened.
TEST_F(MainDlgWinTest, StaysAliveWhileADropIsRead) {
  TempFolder dir;
  const std::string first = dir.File("first.prg", 10);
  const std::string slow = dir.File("games.prg", 20);
  const std::string after = dir.File("after.prg", 30);
  for (const bool closed : {false, true}) {
    zuv::test::SlowFiles files(slow);
    dlg_ = NewDlg();
    dlg_->ReadFilesWith(files.Opener());
    dlg_->Show();
    HWND form = Handle(*dlg_);
    dlg_->FormDropFiles({first});
    Settle(*dlg_);
    SendMessageA(form, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({slow})), 0);
    SendMessageA(form, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({after})), 0);
    const DWORD until = GetTickCount() + 10000;
    MSG message;
    while (!files.Waiting() && GetTickCount() < until) {
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
      Sleep(1);
    }
    ASSERT_TRUE(files.Waiting());
    EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->Button1)));
    EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->Button2)));
    EXPECT_EQ(Text(Handle(*dlg_->StatusLine)),
              "Reading games.prg... (1 more waiting) Saving and writing wait until it is read.");
    if (closed) {
      SendMessageA(form, WM_CLOSE, 0, 0);
      EXPECT_FALSE(IsWindowVisible(form));
      std::thread release([&files] {
        Sleep(100);
        files.Release();
      });
      dlg_.reset();
      release.join();
      EXPECT_EQ(files.Opened(), (std::vector<std::string>{first, slow}));
      continue;
    }
    SendMessageA(Handle(*dlg_->SourceList), WM_KEYDOWN, VK_DELETE, 0);  // none selected
    dlg_->SourceList->SetItemIndex(0);
    SendMessageA(Handle(*dlg_->SourceList), WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_TRUE(dlg_->SourceList->Items().empty());
    files.Release();
    Settle(*dlg_);
    EXPECT_EQ(dlg_->SourceList->Items(), (std::vector<std::string>{slow, after}));
    EXPECT_TRUE(IsWindowEnabled(Handle(*dlg_->Button1)));
    dlg_.reset();  // before the files it opens with
  }
}

TEST_F(MainDlgWinTest, DeviceChangeRefillsTheDriveListKeepingTheSelection) {
  dlg_->MMCList->SetItemIndex(0);
  volumes_ = {{"D:\\", 2000000000ull, "HOLIDAY", "D:\\"}, {"E:\\", 64000000, "", "E:\\"}};
  SendMessageA(Handle(*dlg_), WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  WaitForDrives(*dlg_, 1);
  EXPECT_EQ(Shown(Handle(*dlg_->MMCList)),
            (std::vector<std::string>{"D:\\  HOLIDAY  2.0 GB", "E:\\  no label  64.0 MB"}));
  EXPECT_EQ(dlg_->MMCList->ItemIndex(), 1);
  volumes_.clear();
  SendMessageA(Handle(*dlg_), WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  WaitForDrives(*dlg_, 2);
  EXPECT_TRUE(Shown(Handle(*dlg_->MMCList)).empty());
  GiveAFile(*dlg_);
  Click(*dlg_->Button2);
  EXPECT_EQ(dialogs_.messages,
            std::vector<std::string>{"ZUVImage: please select target drive first!"});
}

// The list box is drawn by the window: a long path is cut in the middle, keeping its name.
TEST_F(MainDlgWinTest, LongPathsShowTheirFileName) {
  const std::string path =
      "C:\\Users\\someuser\\Downloads\\collections\\the-big-archive\\1984\\game-with-a-name.prg";
  dlg_->FormDropFiles({path});
  Settle(*dlg_);
  const std::string shown = dlg_->SourceList->ShownText(0);
  EXPECT_LT(shown.size(), path.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 21), "\\game-with-a-name.prg") << shown;
  EXPECT_EQ(dlg_->SourceList->Items(), std::vector<std::string>{path});
}

// A card too small for the image says so in words after it, in the list's own colour, and is
// refused at once; the drive list cuts no item, however long: it scrolls sideways.
TEST_F(MainDlgWinTest, CardTooSmallSaysSoAndIsRefused) {
  TempFolder dir;
  RemovableVolume reader("F:\\", 40000, "HOLIDAY2026", "F:\\");
  reader.vendor = "Generic-Multi-Card";
  reader.model = "USB3.0 SD/MMC/MS Reader Model 9";
  volumes_ = {{"E:\\", 40000, "", "E:\\"}, reader};
  dlg_ = NewDlg();
  dlg_->FormDropFiles({dir.File("big.prg", 100000)});
  Settle(*dlg_);
  const std::string longItem =
      "F:\\  HOLIDAY2026  40 kB  Generic-Multi-Card USB3.0 SD/MMC/MS Reader Model 9  too small";
  EXPECT_EQ(Shown(Handle(*dlg_->MMCList)),
            (std::vector<std::string>{"E:\\  no label  40 kB  too small", longItem}));
  EXPECT_FALSE(dlg_->MMCList->ItemGreyed(0));
  EXPECT_EQ(dlg_->MMCList->ShownText(1), longItem);
  // The window widened for it, as far as the screen lets it: here the whole item shows.
  RECT client{};
  GetClientRect(Handle(*dlg_->MMCList), &client);
  const LRESULT extent = SendMessageA(Handle(*dlg_->MMCList), LB_GETHORIZONTALEXTENT, 0, 0);
  EXPECT_GT(extent, MulDiv(353, static_cast<int>(GetDpiForWindow(Handle(*dlg_))), 96));
  EXPECT_LE(extent, client.right);
  volumes_.pop_back();
  dlg_ = NewDlg();
  dlg_->FormDropFiles({dir.File("big.prg", 100000)});
  Settle(*dlg_);
  dlg_->MMCList->SetItemIndex(0);
  Click(*dlg_->Button2);
  EXPECT_EQ(
      dialogs_.messages,
      std::vector<std::string>{"ZUVImage: the image (133 kB) doesn't fit on this card (40 kB)!"});
  SendMessageA(Handle(*dlg_->SourceList), WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(Shown(Handle(*dlg_->MMCList)), std::vector<std::string>{"E:\\  no label  40 kB"});
}

// "Save as Image..." and "Write to MMC card..." wait for files; emptying the list disables
// them again, undoing it enables them.
TEST_F(MainDlgWinTest, ImageButtonsWaitForFiles) {
  EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->Button1)));
  EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->Button2)));
  Click(*dlg_->Button1);
  EXPECT_EQ(dialogs_.saveDialogs, 0);
  GiveAFile(*dlg_);
  EXPECT_TRUE(IsWindowEnabled(Handle(*dlg_->Button1)));
  EXPECT_TRUE(IsWindowEnabled(Handle(*dlg_->Button2)));
  HWND list = Handle(*dlg_->SourceList);
  SendMessageA(list, WM_CHAR, VK_BACK, 0);
  EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->Button1)));
  EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->Button2)));
  SendMessageA(list, WM_CHAR, 0x1A, 0);  // Ctrl+Z
  EXPECT_TRUE(IsWindowEnabled(Handle(*dlg_->Button1)));
}

// What `window` shows on the screen now, its client area pixel by pixel.
std::vector<std::uint32_t> ScreenPixels(HWND window) {
  UpdateWindow(window);
  RECT area{};
  GetClientRect(window, &area);
  HDC screen = GetDC(window);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, area.right, area.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, area.right, area.bottom, screen, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = area.right;
  info.bmiHeader.biHeight = -area.bottom;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(area.right) *
                                    static_cast<std::size_t>(area.bottom));
  GetDIBits(memory, bitmap, 0, static_cast<UINT>(area.bottom), pixels.data(), &info,
            DIB_RGB_COLORS);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);
  return pixels;
}

// An empty list with the focus shows it, with its hint (the drive list) or without.
TEST_F(MainDlgWinTest, EmptyListsShowTheirFocus) {
  volumes_.clear();
  dlg_ = NewDlg();
  dlg_->Show();
  for (const vcl::TListBox* list : {dlg_->MMCList.get(), dlg_->SourceList.get()}) {
    HWND hwnd = Handle(*list);
    SetFocus(Handle(*dlg_->Header));
    const std::vector<std::uint32_t> unfocused = ScreenPixels(hwnd);
    SetFocus(hwnd);
    EXPECT_TRUE(ScreenPixels(hwnd) != unfocused)
        << (list == dlg_->MMCList.get() ? "drives" : "files");
  }
}

// A control's place in the form's client area, at 96 dots per inch.
RECT PlaceOf(HWND form, HWND control) {
  RECT box{};
  GetWindowRect(control, &box);
  MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&box), 2);
  const int dpi = static_cast<int>(GetDpiForWindow(form));
  return {MulDiv(box.left, 96, dpi), MulDiv(box.top, 96, dpi), MulDiv(box.right, 96, dpi),
          MulDiv(box.bottom, 96, dpi)};
}

// The window is resizable: the lists and the full-width rows grow with it, the buttons keep to
// its right edge and the rows below the lists to its bottom; it gets no smaller than its least
// size.
TEST_F(MainDlgWinTest, WindowGrowsWithItsLists) {
  HWND form = Handle(*dlg_);
  const int dpi = static_cast<int>(GetDpiForWindow(form));
  RECT frame{0, 0, MulDiv(367 + 200, dpi, 96), MulDiv(443 + 90, dpi, 96)};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(form, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(form, GWL_EXSTYLE)));
  SetWindowPos(form, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  const auto within1 = [](const RECT& a, const RECT& b) {
    return std::abs(a.left - b.left) <= 1 && std::abs(a.top - b.top) <= 1 &&
           std::abs(a.right - b.right) <= 1 && std::abs(a.bottom - b.bottom) <= 1;
  };
  const struct {
    const vcl::TControl* control;
    RECT place;
  } grown[] = {
      {dlg_->SourceList.get(), {8, 24, 8 + 201 + 200, 24 + 250 + 60}},
      {dlg_->EntryLine.get(), {8, 278 + 60, 8 + 290 + 200, 278 + 60 + 13}},
      {dlg_->Button1.get(), {216 + 200, 64, 216 + 200 + 137, 64 + 25}},
      {dlg_->Header.get(), {56, 296 + 60, 56 + 305 + 200, 296 + 60 + 21}},
      {dlg_->MMCList.get(), {8, 338 + 60, 8 + 353 + 200, 338 + 60 + 52 + 30}},
      {dlg_->CancelButton.get(), {288 + 200, 416 + 90, 288 + 200 + 73, 416 + 90 + 21}},
  };
  for (const auto& c : grown) {
    const RECT place = PlaceOf(form, Handle(*c.control));
    EXPECT_TRUE(within1(place, c.place))
        << place.left << "," << place.top << " " << place.right << "," << place.bottom;
  }
  SetWindowPos(form, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  GetClientRect(form, &client);
  EXPECT_EQ(client.right, MulDiv(367, dpi, 96));
  EXPECT_EQ(client.bottom, MulDiv(431, dpi, 96));
}

// F2 renames the selected row's entry; Ctrl+Up and Ctrl+Down move the selected rows and go no
// further (the list's own Up and Down would move the focus too).
TEST_F(MainDlgWinTest, RowsAreRenamedAndMovedByKeys) {
  TempFolder dir;
  const std::string a = dir.File("a.prg", 10);
  const std::string b = dir.File("b.prg", 10);
  dlg_->FormDropFiles({a, b});
  Settle(*dlg_);
  HWND list = Handle(*dlg_->SourceList);
  dlg_->SourceList->SetItemIndex(1);
  dialogs_.textAnswer = "bee";
  SendMessageA(list, WM_KEYDOWN, VK_F2, 0);
  EXPECT_EQ(dialogs_.texts, std::vector<std::string>{"B"});
  EXPECT_EQ(Shown(list), (std::vector<std::string>{a, b + " as BEE"}));
  BYTE keys[256];
  GetKeyboardState(keys);
  const BYTE was = keys[VK_CONTROL];
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  SendMessageA(list, WM_KEYDOWN, VK_UP, 0);
  keys[VK_CONTROL] = was;
  SetKeyboardState(keys);
  EXPECT_EQ(Shown(list), (std::vector<std::string>{b + " as BEE", a}));
  EXPECT_EQ(dlg_->SourceList->Selected(), std::vector<int>{0});
}

// The selected rows dragged with the mouse land before the row they are dropped on, as with
// Qt: a press on a selected row drags the whole selection, one on another row selects it and
// drags it alone. A press and release in place is a click, and Escape ends a drag: neither moves
// a row.
TEST_F(MainDlgWinTest, RowsAreDraggedWithinTheList) {
  TempFolder dir;
  const std::string a = dir.File("a.prg", 10);
  const std::string b = dir.File("b.prg", 10);
  const std::string c = dir.File("c.prg", 10);
  dlg_->FormDropFiles({a, b, c});
  Settle(*dlg_);
  HWND list = Handle(*dlg_->SourceList);
  const int height = static_cast<int>(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0));
  // A point in `row`, `down` pixels below its top.
  const auto at = [&](int row, int down) { return MAKELPARAM(20, row * height + down); };
  const auto drag = [&](int from, int to, int down) {
    SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at(from, height / 2));
    SendMessageA(list, WM_MOUSEMOVE, MK_LBUTTON, at(from, height / 2 + height / 3 + 4));
    SendMessageA(list, WM_MOUSEMOVE, MK_LBUTTON, at(to, down));
    SendMessageA(list, WM_LBUTTONUP, 0, at(to, down));
  };
  dlg_->SourceList->SetItemIndex(1);
  drag(0, 2, height - 2);  // an unselected row, dropped in the lower half of the last
  EXPECT_EQ(Shown(list), (std::vector<std::string>{b, c, a}));
  EXPECT_EQ(dlg_->SourceList->Selected(), std::vector<int>{2});

  dlg_->SourceList->SetItemSelected(0, true);
  dlg_->SourceList->SetItemSelected(1, true);
  dlg_->SourceList->SetItemSelected(2, false);
  drag(1, 3, 1);  // the selection, dropped past the last row
  EXPECT_EQ(Shown(list), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(dlg_->SourceList->Selected(), (std::vector<int>{1, 2}));

  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at(2, height / 2));
  SendMessageA(list, WM_LBUTTONUP, 0, at(2, height / 2));
  EXPECT_EQ(Shown(list), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(dlg_->SourceList->Selected(), std::vector<int>{2});

  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at(2, height / 2));
  SendMessageA(list, WM_MOUSEMOVE, MK_LBUTTON, at(0, 1));
  SendMessageA(list, WM_KEYDOWN, VK_ESCAPE, 0);
  SendMessageA(list, WM_LBUTTONUP, 0, at(0, 1));
  EXPECT_EQ(Shown(list), (std::vector<std::string>{a, b, c}));
  EXPECT_EQ(GetCapture(), nullptr);
}

// The system's box for a name: the text is shaped as it is typed, the count beside it following;
// OK gives the text.
TEST_F(MainDlgWinTest, TextBoxShapesAsTyped) {
  vcl::SetModalDialogs(nullptr);
  std::string count;
  std::atomic<bool> answered{false};
  std::thread answer([&] {
    for (int i = 0; i < 500 && !answered; ++i) {
      if (HWND box = FindWindowA("#32770", "Rename")) {
        SendMessageA(GetDlgItem(box, 101), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("ab c"));
        char shown[32] = {};
        GetDlgItemTextA(box, 102, shown, sizeof shown);
        count = shown;
        PostMessageA(box, WM_COMMAND, IDOK, 0);
        answered = true;
      }
      Sleep(10);
    }
  });
  const std::optional<std::string> typed = vcl::Dialogs().AskText(
      "Rename", "Name:", "X",
      {[](const std::string& t) { return zuv::FoldCase(t, zuv::CaseFold::Ascii); },
       [](const std::string& t) { return std::to_string(t.size()) + "/16"; }});
  answered = true;
  answer.join();
  EXPECT_EQ(typed, std::optional<std::string>("AB C"));
  EXPECT_EQ(count, "4/16");
  vcl::SetModalDialogs(&dialogs_);
}

// The registry keeps each value's bytes as they were given.
TEST(WindowSettingsWin, RegistryKeepsValues) {
  const std::string bytes("{\"set\": \"\xe9\"}\0end", 16);
  vcl::UserSettings()->SetValue("test value", bytes);
  EXPECT_EQ(vcl::UserSettings()->Value("test value"), std::optional<std::string>(bytes));
  EXPECT_EQ(vcl::UserSettings()->Value("no such value"), std::nullopt);
}

// Enter and Escape on the system's own question both answer No: nothing is written.
TEST_F(MainDlgWinTest, EnterAndEscapeOnTheQuestionWriteNothing) {
  vcl::SetModalDialogs(nullptr);
  volumeOpens = 0;
  GiveAFile(*dlg_);
  for (const WPARAM key : {WPARAM{VK_RETURN}, WPARAM{VK_ESCAPE}}) {
    dlg_->MMCList->SetItemIndex(0);
    std::atomic<bool> answered{false};
    std::thread answer([&] {
      for (int i = 0; i < 500 && !answered; ++i) {
        if (HWND box = FindWindowA("#32770", "OVERWRITE DRIVE")) {
          PostMessageA(box, WM_KEYDOWN, key, 0);
          answered = true;
        }
        Sleep(10);
      }
    });
    Click(*dlg_->Button2);
    answered = true;
    answer.join();
    EXPECT_FALSE(FindWindowA("#32770", "OVERWRITE DRIVE")) << key;
  }
  EXPECT_EQ(volumeOpens, 0);
  vcl::SetModalDialogs(&dialogs_);
}

// The pixels of the listing window's DIB section, as RGBA, each picture pixel taken once.
std::vector<std::uint8_t> ShownPixels(const TListingDlg& listing) {
  const auto bitmap = reinterpret_cast<HBITMAP>(
      SendMessageA(GetWindow(Handle(*listing.Image), GW_CHILD), STM_GETIMAGE, IMAGE_BITMAP, 0));
  DIBSECTION dib{};
  // Without a bitmap the result is empty, which no picture with pixels equals.
  if (!bitmap || !GetObjectA(bitmap, sizeof dib, &dib)) return {};
  const int size = vcl::TImage::kPixelSize;
  const int width = dib.dsBm.bmWidth / size;
  const int height = dib.dsBm.bmHeight / size;
  std::vector<std::uint8_t> rgba;
  const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each picture pixel is a square of `size` by `size` screen pixels, of which the first is
      // read. With a size of 2, pixel x 3, y 1 would be at row 2, byte 24.
      const std::uint8_t* p = bits + y * size * dib.dsBm.bmWidthBytes + x * size * 4;
      // A DIB stores blue, green, red and a fourth byte; the order is turned round and the alpha
      // set to opaque to match RGBA.
      rgba.insert(rgba.end(), {p[2], p[1], p[0], 0xFF});
    }
  }
  return rgba;
}

// The picture of the listing of the image file or card at `path`.
std::vector<std::uint8_t> ListingOf(const std::string& path) {
  zuv::Result<zuv::platform::ImageFile> image = zuv::platform::OpenImageFile(path);
  if (!image) return {};
  // The listing is read back from the written file, not taken from the window, so comparing the
  // two tests the preview against the real outcome.
  const zuv::ImageContents contents = zuv::ReadImage(*image->in, image->length);
  return zuv::listing::DrawScreen(zuv::listing::ScreenRows(contents.listing),
                                  *zuv::listing::LoadCharacterSet(), 1)
      .rgba;
}

// The preview is the listing of the image that saving then writes, as the header and the list
// change. (A card's listing is read as on Linux, from the drive's volume: tested there.)
TEST_F(MainDlgWinTest, ListingWindowShowsWhatTheImageWillHold) {
  TempFolder dir;
  dlg_->Show();
  HWND list = Handle(*dlg_->SourceList);
  SendMessageA(list, WM_KEYDOWN, VK_F5, 0);
  ASSERT_TRUE(dlg_->ListingDlg);
  const TListingDlg& listing = *dlg_->ListingDlg;
  HWND window = Handle(listing);
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(Text(window), "Listing");
  RECT main{}, beside{};
  GetWindowRect(Handle(*dlg_), &main);
  GetWindowRect(window, &beside);
  EXPECT_GT(beside.left, main.right);
  EXPECT_EQ(beside.top, main.top);
  EXPECT_EQ(ShownPixels(listing), listing.Image->Pixels());
  const std::vector<std::uint8_t> empty = listing.Image->Pixels();

  SendMessageA(Handle(*dlg_), WM_DROPFILES,
               reinterpret_cast<WPARAM>(
                   MakeDrop({dir.File("hello.prg", 1), dir.File("collection.zuv", 40 * 254)})),
               0);
  Settle(*dlg_);
  SetWindowTextA(Handle(*dlg_->Header), "GAMES 1986");
  dialogs_.saveName = dir / "card.zuv";
  Click(*dlg_->Button1);
  ASSERT_FALSE(ReadAll(dir / "card.zuv").empty());
  EXPECT_NE(ShownPixels(listing), empty);
  EXPECT_EQ(ShownPixels(listing), ListingOf(dir / "card.zuv"));
  EXPECT_EQ(listing.NoteText(), "the image these files and this header make");
  // The picture's window holds its lines as text, which the system gives screen readers.
  const std::string lines = Text(Handle(*listing.Image));
  EXPECT_EQ(lines.rfind("31337 GAMES 1986", 0), 0u) << lines;
  EXPECT_NE(lines.find("\"HELLO\""), std::string::npos) << lines;

  // More lines than one screen holds: one screen high, the rest scrolled to.
  std::vector<std::string> many;
  for (int i = 0; i < 30; ++i) many.push_back(dir.File("p" + std::to_string(i) + ".prg", 1));
  SendMessageA(Handle(*dlg_), WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(many)), 0);
  Settle(*dlg_);
  EXPECT_EQ(listing.Image->ShownHeight(), 528);
  SCROLLINFO range{};
  range.cbSize = sizeof range;
  range.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(Handle(*listing.Image), SB_VERT, &range));
  EXPECT_EQ(range.nMax + 1, listing.Image->PictureHeight() * vcl::TImage::kPixelSize);
  EXPECT_EQ(range.nPage, 528u);
  SendMessageA(Handle(*listing.Image), WM_VSCROLL, SB_BOTTOM, 0);
  RECT picture{};
  GetWindowRect(GetWindow(Handle(*listing.Image), GW_CHILD), &picture);
  RECT shown{};
  GetWindowRect(Handle(*listing.Image), &shown);
  EXPECT_EQ(picture.bottom, shown.bottom);  // scrolled to the end of the picture

  // Escape, as the message loop hands it over, closes the Listing window.
  EXPECT_TRUE(
      vcl::win32::RunShortcut(MSG{Handle(*listing.Image), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}}));
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_TRUE(IsWindowVisible(Handle(*dlg_)));
}

}  // namespace

int main(int argc, char** argv) {
  // Made before the tests, which create windows, and alive until the last of them has run.
  vcl::TApplication application(argc, argv);
  // The messages that the tests expect begin with this title, as in "ZUVImage: Image saved!".
  application.SetTitle("ZUVImage");
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// A key pressed with Ctrl held, as the message loop hands it over first.
bool PressWithControl(HWND to, WPARAM key) {
  BYTE keys[256];
  GetKeyboardState(keys);
  const BYTE was = keys[VK_CONTROL];
  keys[VK_CONTROL] = 0x80;
  SetKeyboardState(keys);
  const bool ran = vcl::win32::RunShortcut(MSG{to, WM_KEYDOWN, key, 0, 0, {}});
  keys[VK_CONTROL] = was;
  SetKeyboardState(keys);
  return ran;
}

HWND escapeTo = nullptr;
std::atomic<bool> cardWriting{false};
int ticksWriting = 0;
void CALLBACK EscapeWhileWriting(HWND, UINT, UINT_PTR, DWORD) {
  if (cardWriting && ++ticksWriting == 30) PostMessageA(escapeTo, WM_KEYDOWN, VK_ESCAPE, 0);
}

}  // namespace

// With the keyboard alone: files added with Ctrl+O and Insert (the dialog opens where files were
// last added from), the list emptied and put back with Ctrl+Z, the image saved with Ctrl+S, and
// a slow card's write stopped with Escape, saying what the card holds.
TEST_F(MainDlgWinTest, KeyboardAloneAddsSavesAndCancelsAWrite) {
  TempFolder dir;
  const std::string card = dir.File("card.img", 3 << 20);
  volumes_ = {{"E:\\", 3 << 20, "HOLIDAY", "E:\\"}};
  dlg_ = NewDlg();
  dlg_->Show();
  HWND list = Handle(*dlg_->SourceList);
  const std::string small = dir.File("a.prg", 100);
  const std::string big = dir.File("b.prg", 2 << 20);
  dialogs_.openNames = {small};
  EXPECT_TRUE(PressWithControl(Handle(*dlg_->Header), 'O'));
  dialogs_.openNames = {big};
  SendMessageA(list, WM_KEYDOWN, VK_INSERT, 0);
  Settle(*dlg_);
  std::string folder = dir / "";
  folder.pop_back();
  EXPECT_EQ(dialogs_.openFolders, (std::vector<std::string>{"", folder}));
  const std::vector<std::string> both = {small, big};
  EXPECT_EQ(dlg_->SourceList->Items(), both);
  SendMessageA(list, WM_CHAR, VK_BACK, 0);
  EXPECT_TRUE(dlg_->SourceList->Items().empty());
  SendMessageA(list, WM_CHAR, 0x1A, 0);  // Ctrl+Z
  EXPECT_EQ(dlg_->SourceList->Items(), both);

  dialogs_.saveName = dir / "out.zuv";
  EXPECT_TRUE(PressWithControl(list, 'S'));
  EXPECT_EQ(dialogs_.messages, std::vector<std::string>{"ZUVImage: Image saved!"});
  dialogs_.messages.clear();

  int cardOpens = 0;
  FakeDrives::card = [&](const zuv::TargetRequest& request) {
    zuv::TargetRequest onFile = request;
    onFile.path = card;
    return Opener(cardOpens, {}, 1 << 20)(onFile);
  };
  dlg_->MMCList->SetItemIndex(0);
  dialogs_.answerYes = true;
  escapeTo = list;
  ticksWriting = 0;
  cardWriting = true;
  const UINT_PTR timer = SetTimer(nullptr, 0, 50, &EscapeWhileWriting);
  const DWORD started = GetTickCount();
  Click(*dlg_->Button2);
  KillTimer(nullptr, timer);
  cardWriting = false;
  FakeDrives::card = nullptr;
  EXPECT_GE(ticksWriting, 30);
  EXPECT_LT(GetTickCount() - started, 1500u + 5000u);  // stopped within 5 s of the Escape
  EXPECT_EQ(cardOpens, 1);
  // The question, then what the card holds (the catalogue's notes may follow).
  ASSERT_GE(dialogs_.messages.size(), 2u) << ::testing::PrintToString(dialogs_.messages);
  EXPECT_EQ(dialogs_.messages[1],
            "ZUVImage: The write was cancelled.\nHOLIDAY now holds part of the image: write it "
            "again.");
  EXPECT_FALSE(IsWindowEnabled(Handle(*dlg_->CancelButton)));
}

namespace {

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The source list's command of this caption, run as its context menu runs it.
void RunMenuItem(const vcl::TListBox& list, const std::string& caption) {
  for (const vcl::TListBox::MenuItem& item : list.MenuItems()) {
    if (item.caption == caption) return item.onClick();
  }
  ADD_FAILURE() << "no " << caption;
}

}  // namespace

// "Open card..." on Windows: the card's image is copied into the user's cache folder
// (%LOCALAPPDATA%\ZUVImage\Cache, the copy named after the drive's letter) and its entries
// become rows that name the card by its volume (\\.\E:, as `zuvimage set` does, never the
// drive's root folder), read from the copy. Written back as it was opened, the card holds its
// image again; the copy goes with the window. The set saved, dropped on a window that never
// opened the card, reads a copy of the card made then, gone with that window too.
TEST_F(MainDlgWinTest, ACardIsOpenedThroughACopyInTheCacheFolder) {
  TempFolder dir;
  const std::string a = dir.File("a.prg", 3000);
  const std::string b = dir.File("b.prg", 500);
  dlg_->FormDropFiles({a, b});
  Settle(*dlg_);
  dialogs_.saveName = dir / "card.zuv";
  Click(*dlg_->Button1);
  const Bytes image = ReadAll(dir / "card.zuv");
  Bytes card = image;
  card.resize(1 << 20, 0x5A);
  WriteBytes(dir / "card.img", card);
  FakeDrives::cardFile = dir / "card.img";
  volumes_ = {{"E:\\", 1 << 20, "GAMES", "E:\\"}};
  dlg_ = NewDlg();
  dialogs_.messages.clear();
  dlg_->MMCList->SetItemIndex(0);
  dlg_->MMCListOpenCard();
  Settle(*dlg_);
  EXPECT_TRUE(dialogs_.messages.empty()) << ::testing::PrintToString(dialogs_.messages);
  const std::vector<std::string> rows = {"\\\\.\\E:: A as A", "\\\\.\\E:: B as B"};
  EXPECT_EQ(Shown(Handle(*dlg_->SourceList)), rows);
  dialogs_.saveName = dir / "card.zuvset";
  dlg_->SourceListSaveSet();
  const zuv::Result<zuv::jobs::CardSet> saved = zuv::jobs::LoadCardSet(dir / "card.zuvset");
  ASSERT_TRUE(saved) << saved.Reason();
  ASSERT_EQ(saved->rows.size(), 2u);
  EXPECT_EQ(saved->rows[0].source, "\\\\.\\E:");
  EXPECT_EQ(saved->rows[1].source, "\\\\.\\E:");
  const zuv::Result<std::string> cache = zuv::platform::UserCacheFolder();
  ASSERT_TRUE(cache);
  EXPECT_EQ(*cache, std::string(std::getenv("LOCALAPPDATA")) + "\\ZUVImage\\Cache");
  const auto copiesOfE = [&] {
    std::vector<std::filesystem::path> copies;
    for (const auto& file : std::filesystem::directory_iterator(*cache)) {
      if (file.path().filename().string().rfind("card-E-", 0) == 0) copies.push_back(file.path());
    }
    return copies;
  };
  const std::vector<std::filesystem::path> copies = copiesOfE();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(ReadAll(copies.front().string()) == image);

  WriteBytes(dir / "card.img", Bytes(1 << 20, 0x5A));
  FakeDrives::card = [&](const zuv::TargetRequest& request) {
    zuv::TargetRequest onFile = request;
    onFile.path = dir / "card.img";
    return zuv::platform::OpenFileTarget(onFile);
  };
  dialogs_.answerYes = true;
  dlg_->MMCList->SetItemIndex(0);
  Click(*dlg_->Button2);
  FakeDrives::card = nullptr;
  FakeDrives::cardFile.clear();
  const Bytes written = ReadAll(dir / "card.img");
  EXPECT_TRUE(Bytes(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(image.size())) ==
              image);
  dlg_.reset();
  EXPECT_FALSE(std::filesystem::exists(copies.front()));

  FakeDrives::cardFile = dir / "card.img";
  dlg_ = NewDlg();
  dialogs_.messages.clear();
  dlg_->FormDropFiles({dir / "card.zuvset"});
  Settle(*dlg_);
  EXPECT_TRUE(dialogs_.messages.empty()) << ::testing::PrintToString(dialogs_.messages);
  EXPECT_EQ(Shown(Handle(*dlg_->SourceList)), rows);
  EXPECT_EQ(copiesOfE().size(), 1u);
  dlg_.reset();
  FakeDrives::cardFile.clear();
  EXPECT_TRUE(copiesOfE().empty());
}

// Choosing a row, by a key as the system hands it over, says in the line below the list what
// the row gives the image; "Show program..." draws its BASIC program in the Listing window, or
// says why there is none.
TEST_F(MainDlgWinTest, ChosenRowIsDescribedAndItsProgramShown) {
  TempFolder dir;
  WriteBytes(dir / "hello.prg", {0x01, 0x08, 0x0A, 0x08, 0x0A, 0x00, '\x80', 0x00, 0x00, 0x00});
  WriteBytes(dir / "code.prg", {0x00, '\xC0', 0x60});
  dlg_->Show();
  SendMessageA(Handle(*dlg_), WM_DROPFILES,
               reinterpret_cast<WPARAM>(MakeDrop({dir / "hello.prg", dir / "code.prg"})), 0);
  Settle(*dlg_);
  HWND list = Handle(*dlg_->SourceList);
  HWND line = Handle(*dlg_->EntryLine);
  EXPECT_EQ(Text(line), "");
  SendMessageA(list, LB_SETSEL, TRUE, 0);
  SendMessageA(Handle(*dlg_), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(Text(line), "\"HELLO\": 10 bytes, 1 block, loads at $0801");

  RunMenuItem(*dlg_->SourceList, "Show program...");
  ASSERT_TRUE(dlg_->ListingDlg);
  const TListingDlg& listing = *dlg_->ListingDlg;
  EXPECT_TRUE(IsWindowVisible(Handle(listing)));
  EXPECT_EQ(listing.NoteText(), "the BASIC program \"HELLO\" as LIST shows it");
  EXPECT_EQ(ShownPixels(listing),
            zuv::listing::DrawScreen(zuv::listing::ScreenRows({{0, 10, "\x80"}}),
                                     *zuv::listing::LoadCharacterSet(), 1)
                .rgba);

  SendMessageA(list, LB_SETSEL, FALSE, 0);
  SendMessageA(list, LB_SETSEL, TRUE, 1);
  SendMessageA(Handle(*dlg_), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE),
               reinterpret_cast<LPARAM>(list));
  EXPECT_EQ(Text(line), "\"CODE\": 3 bytes, 1 block, loads at $C000");
  RunMenuItem(*dlg_->SourceList, "Show program...");
  EXPECT_EQ(listing.NoteText(),
            "\"CODE\" is no BASIC program: it loads at $C000, not at $0801 or $0401");
}

// The drive list's check boxes: Space checks the item with the focus, a click on the box checks
// or clears it, and a screen reader is told in the item's name; the list is drawn with them.
TEST_F(MainDlgWinTest, SpaceAndClicksCheckCardsInTheDriveList) {
  volumes_ = {{"D:\\", 2000000000ull, "HOLIDAY", "D:\\"}, {"E:\\", 64000000, "", "E:\\"}};
  dlg_ = NewDlg();
  dlg_->Show();
  HWND list = Handle(*dlg_->MMCList);
  SetFocus(list);
  SendMessageA(list, LB_SETCARETINDEX, 1, FALSE);
  SendMessageA(list, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(dlg_->MMCList->Checked(), std::vector<int>{1});
  RECT first;
  SendMessageA(list, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
  const LPARAM onBox = MAKELPARAM(first.left + 3, (first.top + first.bottom) / 2);
  SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, onBox);
  SendMessageA(list, WM_LBUTTONUP, 0, onBox);
  EXPECT_EQ(dlg_->MMCList->Checked(), (std::vector<int>{0, 1}));
  SendMessageA(list, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(dlg_->MMCList->Checked(), std::vector<int>{0});
  // The items' texts stay as they were; the check is drawn before them.
  EXPECT_EQ(Shown(list),
            (std::vector<std::string>{"D:\\  HOLIDAY  2.0 GB", "E:\\  no label  64.0 MB"}));
  EXPECT_EQ(dlg_->MMCList->ShownText(0), "D:\\  HOLIDAY  2.0 GB");

  // What a screen reader reads of the first item: its text and its check.
  // IAccessible's id, written here: two of the system's libraries define it.
  const GUID accessibleId = {
      0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  IAccessible* accessible = nullptr;
  ASSERT_TRUE(
      SUCCEEDED(AccessibleObjectFromWindow(list, static_cast<DWORD>(OBJID_CLIENT), accessibleId,
                                           reinterpret_cast<void**>(&accessible))));
  VARIANT child;
  VariantInit(&child);
  child.vt = VT_I4;
  child.lVal = 1;
  BSTR name = nullptr;
  if (accessible->get_accName(child, &name) != S_OK) {
    accessible->Release();
    GTEST_SKIP() << "this system's list box names no item to a screen reader (Wine)";
  }
  EXPECT_EQ(std::wstring(name ? name : L""), L"D:\\  HOLIDAY  2.0 GB, checked");
  SysFreeString(name);
  child.lVal = 2;
  name = nullptr;
  EXPECT_EQ(accessible->get_accName(child, &name), S_OK);
  EXPECT_EQ(std::wstring(name ? name : L""), L"E:\\  no label  64.0 MB, not checked");
  SysFreeString(name);
  accessible->Release();
}

// Ctrl+F opens "Find on cards" beside the window, its field taking what is typed for the
// search; Escape closes it.
TEST_F(MainDlgWinTest, ControlFOpensFindOnCards) {
  dlg_->Show();
  ASSERT_TRUE(PressWithControl(Handle(*dlg_->SourceList), 'F'));
  ASSERT_TRUE(dlg_->FindDlg);
  TFindCardsDlg& find = *dlg_->FindDlg;
  EXPECT_TRUE(find.Visible());
  EXPECT_EQ(Text(Handle(find)), "Find on cards");
  SetWindowTextA(Handle(*find.FindEdit), "zz\xE9");  // EN_CHANGE searches
  EXPECT_EQ(find.FindEdit->Text(), "zz\xE9");
  EXPECT_TRUE(
      vcl::win32::RunShortcut(MSG{Handle(*find.FindEdit), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}}));
  EXPECT_FALSE(find.Visible());
}
