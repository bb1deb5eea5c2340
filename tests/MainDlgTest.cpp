#include <QAccessible>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>

#include "jobs/CardSet.h"
#include "jobs/CardSource.h"
#include "jobs/SourceExpanders.h"
#include "platform/drives/DirectDriveService.h"
#include "platform/drives/DriveService.h"
#include "platform/files/FileSource.h"
#include "platform/files/FileTarget.h"
#include "platform/volumes/VerifyTarget.h"
#include "tests/CollectionsSupport.h"
#include "tests/FakeUDisks.h"
#include "tests/SlowFiles.h"
#include "tests/TestSupport.h"
#include "ui/MainDlg.h"
#include "ui/VclQt.h"

namespace {

using vcl::qt::Widget;
using zuv::BuildMode;
using zuv::TargetOpening;
using zuv::platform::RemovableVolume;

constexpr const char* kHeader = "\"SIMPLE ZUV V1.0 \" AD 2A";

// Answers every modal window as a test tells it to, and remembers what was shown.
class ScriptedDialogs : public vcl::ModalDialogs {
 public:
  void Message(const std::string& caption, const std::string& text) override {
    messages << QString::fromStdString(caption + ": " + text);
  }
  void Error(const std::string& caption, const std::string& text) override {
    errors << QString::fromStdString(caption + ": " + text);
  }
  bool AskYesNo(const std::string& caption, const std::string& question) override {
    questions << QString::fromStdString(caption + ": " + question);
    if (whileAsking) whileAsking(caption);
    if (answers.empty()) return answerYes;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::optional<std::string> AskSaveFileName(const std::string& filter,
                                             const std::string& last) override {
    saveDialogs << QString::fromStdString(filter + " / " + last);
    if (throwFromSaveDialog) throw std::runtime_error("the dialog broke");
    return saveName;
  }
  std::vector<std::string> AskOpenFileNames(const std::string& filter,
                                            const std::string& folder) override {
    openDialogs << QString::fromStdString(filter + " / " + folder);
    return openNames;
  }
  std::optional<std::string> AskFolder(const std::string& folder) override {
    openDialogs << QString::fromStdString("folder / " + folder);
    return folderName;
  }

  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& text, const TextShape& shape) override {
    textBoxes << QString::fromStdString(caption + ": " + prompt + " [" + text + "]");
    lastShape = shape;
    return textAnswer;
  }

  QStringList messages, errors, questions, saveDialogs, openDialogs, textBoxes;
  std::optional<std::string> textAnswer;
  TextShape lastShape;
  std::vector<std::string> openNames;
  std::optional<std::string> folderName;
  bool answerYes = false;
  std::deque<bool> answers;  // taken first, one a question, before answerYes
  // Run while a question is shown, as the loop of a modal dialog runs what is posted meanwhile.
  std::function<void(const std::string& caption)> whileAsking;
  bool throwFromSaveDialog = false;
  std::optional<std::string> saveName;
};

struct Opened {
  std::string path;
  BuildMode mode;
};

// Settings kept in a map the test holds, as the user's configuration keeps them between runs.
class FakeSettings : public vcl::WindowSettings {
 public:
  explicit FakeSettings(std::map<std::string, std::string>& kept) : kept_(kept) {}
  std::optional<std::string> Value(const std::string& name) const override {
    const auto found = kept_.find(name);
    if (found == kept_.end()) return {};
    return found->second;
  }
  void SetValue(const std::string& name, const std::string& bytes) override { kept_[name] = bytes; }

 private:
  std::map<std::string, std::string>& kept_;
};

// What a fake opener does besides opening the file at the path it is given.
struct OpenerOptions {
  std::function<void()> onOpen;          // called as the target is opened
  int bytesPerSecond = 0;                // the target's writes take that long; 0: at once
  std::atomic<bool>* writing = nullptr;  // true from the first write until the commit
  std::function<void()> afterCommit;     // called once the target has committed
  int failingWrite = 0;                  // the write that fails, counted from 1; 0: none
};

// A target that takes its time over each write, as a slow card does.
class SlowTarget : public zuv::ImageTarget {
 public:
  SlowTarget(std::unique_ptr<zuv::ImageTarget> inner, const OpenerOptions& options)
      : inner_(std::move(inner)), options_(options) {}
  zuv::Status Write(std::span<const std::uint8_t> bytes) override {
    if (++writes_ == options_.failingWrite) {
      return zuv::Status::Failure(zuv::ErrorKind::Other, "Input/output error");
    }
    if (options_.writing) *options_.writing = true;
    if (options_.bytesPerSecond > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(
          static_cast<std::int64_t>(bytes.size()) * 1000000 / options_.bytesPerSecond));
    }
    return inner_->Write(bytes);
  }
  zuv::Status Commit() override {
    zuv::Status status = inner_->Commit();
    if (options_.writing) *options_.writing = false;
    if (options_.afterCommit) options_.afterCommit();
    return status;
  }

 private:
  std::unique_ptr<zuv::ImageTarget> inner_;
  OpenerOptions options_;
  int writes_ = 0;
};

// The one fake opener of this file: records each open, then opens the file at the path.
zuv::TargetOpener Opener(std::vector<Opened>& opens, OpenerOptions options = {}) {
  return [&opens, options](const zuv::TargetRequest& request) -> TargetOpening {
    opens.push_back({request.path, request.mode});
    if (options.onOpen) options.onOpen();
    TargetOpening opening = zuv::platform::OpenFileTarget(request);
    if (opening) {
      *opening = std::make_unique<SlowTarget>(std::move(*opening), options);
    }
    return opening;
  };
}

// Drives as a test sets them; news of a change comes from a thread of its own, as a real
// service's may.
class FakeDrives : public zuv::platform::DriveService {
 public:
  struct State {
    std::vector<RemovableVolume> volumes;
    std::function<void()> changed;
    zuv::TargetOpener opener;
    std::vector<std::string> calls;  // "verify /dev/sdc", "eject /dev/sdc", in order
    std::shared_future<void> stall;  // where valid, the list waits for it, as a stalled bus
    std::string card;                // a test's own device (a loop device), read as its card
    // A list may be under way as a test changes the volumes (the one after a write): volumes
    // are changed and read under the lock, and the lists of the newest service counted.
    std::mutex mutex;
    int lists = 0;
  };
  explicit FakeDrives(State& state) : state_(state) {
    const std::lock_guard<std::mutex> lock(state_.mutex);
    state_.lists = 0;
  }
  std::string Name() const override { return "fake"; }
  std::vector<RemovableVolume> List() override {
    if (state_.stall.valid()) state_.stall.wait();
    const std::lock_guard<std::mutex> lock(state_.mutex);
    ++state_.lists;
    return state_.volumes;
  }
  std::unique_ptr<Watch> WatchChanges(std::function<void()> changed) override {
    state_.changed = std::move(changed);
    struct Stop : Watch {
      explicit Stop(State& state) : state_(state) {}
      ~Stop() override { state_.changed = nullptr; }
      State& state_;
    };
    return std::make_unique<Stop>(state_);
  }
  zuv::TargetOpener VolumeOpener() override { return state_.opener; }
  // Reads the file back, as the real service reads a card.
  zuv::TargetOpener VerifyOpener() override {
    return [this](const zuv::TargetRequest& request) {
      state_.calls.push_back("verify " + request.path);
      return zuv::platform::OpenVerifyTarget(request);
    };
  }
  zuv::Result<bool> Eject(const std::string& device) override {
    state_.calls.push_back("eject " + device);
    return false;
  }
  // The cards of a test are its files: the machine's own devices are never read.
  zuv::Result<std::vector<std::uint8_t>> ReadStart(const std::string& volume, std::size_t length,
                                                   zuv::platform::AskUser ask) override {
    if (volume.rfind("/dev/", 0) == 0 && volume != state_.card) {
      return zuv::Status::Failure(zuv::ErrorKind::NotFound, "not a test's card").About(volume);
    }
    return DriveService::ReadStart(volume, length, ask);
  }

 private:
  State& state_;
};

class MainDlgTest : public QObject {
  Q_OBJECT

 private:
  ScriptedDialogs dialogs_;
  std::vector<Opened> fileOpens_, volumeOpens_;
  FakeDrives::State drives_;
  std::unique_ptr<TMainDlg> dlg_;

  // A window whose drive list has been filled.
  std::unique_ptr<TMainDlg> NewDlg(OpenerOptions fileOptions = {}) {
    drives_.opener = Opener(volumeOpens_);
    auto dlg = std::make_unique<TMainDlg>(std::make_unique<FakeDrives>(drives_),
                                          Opener(fileOpens_, std::move(fileOptions)));
    TMainDlg* shown = dlg.get();
    if (!QTest::qWaitFor([shown] { return shown->DriveAnswers() > 0; })) return nullptr;
    return dlg;
  }

  // The window's list shows `volumes` once this returns: each list asked for is answered, in
  // order, so the answer to the first list made after the change shows them.
  void ChangeDrives(std::vector<RemovableVolume> volumes) {
    int showing = 0;
    {
      const std::lock_guard<std::mutex> lock(drives_.mutex);
      drives_.volumes = std::move(volumes);
      showing = drives_.lists + 1;
    }
    std::thread([this] { drives_.changed(); }).join();
    QVERIFY(QTest::qWaitFor([&] { return dlg_->DriveAnswers() >= showing; }));
  }

  void Drop(QWidget* on, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    QVERIFY(drop.isAccepted());
    Settle(*dlg_);
  }

  static QStringList Shown(const vcl::TListBox& list) {
    QStringList items;
    for (int i = 0; i < list.Count(); ++i) items << Widget(list)->item(i)->text();
    return items;
  }

  void Click(const vcl::TButton& button) { QTest::mouseClick(Widget(button), Qt::LeftButton); }
  // A file in the list, which the save and write buttons wait for; it need not exist.
  static void GiveAFile(TMainDlg& dlg) {
    dlg.FormDropFiles({"/x/a.prg"});
    Settle(dlg);
  }
  // Waits until what was dropped or opened has been read and its rows shown.
  static void Settle(const TMainDlg& dlg) {
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Reading(); }));
  }

  // Runs the command `caption` of `list`'s context menu.
  static void Menu(const vcl::TListBox& list, const std::string& caption) {
    for (const vcl::TListBox::MenuItem& item : list.MenuItems()) {
      if (item.caption == caption) return item.onClick();
    }
    QFAIL(("no menu item " + caption).c_str());
  }

 private slots:
  void init() {
    dialogs_ = ScriptedDialogs();
    vcl::SetModalDialogs(&dialogs_);
    fileOpens_.clear();
    volumeOpens_.clear();
    drives_.calls.clear();
    drives_.card.clear();
    drives_.volumes = {{"/dev/sdb1", 7918845952ull, "CARD", ""},
                       {"/dev/sdc", 2000000000ull, "", ""}};
    dlg_ = NewDlg();
  }
  void cleanup() {
    dlg_.reset();
    vcl::SetModalDialogs(nullptr);
  }

  void controlsAsDesigned() {
    QWidget* form = Widget(*dlg_);
    QCOMPARE(form->windowTitle(), QString("ZUV Imager"));
    QCOMPARE(form->size(), QSize(367, 443));
    // Resizable (windowGrowsWithItsLists), down to the least size.
    QCOMPARE(form->minimumSize(), QSize(367, 431));
    QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(form->windowFlags() & Qt::WindowCloseButtonHint);

    struct Control {
      QWidget* widget;
      QRect geometry;
      QString text;
    };
    const std::vector<Control> controls = {
        {Widget(*dlg_->Label1), {8, 8, 135, 13}, "Drop PRG or ZUV files here..."},
        {Widget(*dlg_->SourceList), {8, 24, 201, 250}, ""},
        {Widget(*dlg_->Label3), {264, 40, 21, 13}, "then"},
        {Widget(*dlg_->Button1), {216, 64, 137, 25}, "Save as Image..."},
        {Widget(*dlg_->Label2), {272, 96, 9, 13}, "or"},
        {Widget(*dlg_->Button2), {216, 112, 137, 25}, "Write to MMC card..."},
        {Widget(*dlg_->MMCList), {8, 338, 353, 52}, ""},
        {Widget(*dlg_->Label4), {216, 216, 144, 31}, "ZUVImage!"},
        {Widget(*dlg_->Label5), {280, 248, 79, 12}, ""},
        {Widget(*dlg_->Label6), {304, 264, 53, 13}, "Version 1.1"},
        {Widget(*dlg_->Header), {56, 296, 305, 21}, kHeader},
        {Widget(*dlg_->ProgressBar), {8, 396, 353, 16}, ""},
        {Widget(*dlg_->AddFilesButton), {216, 144, 137, 25}, "Add files..."},
        {Widget(*dlg_->AddFolderButton), {216, 176, 137, 25}, "Add folder..."},
        {Widget(*dlg_->HeaderLabel), {8, 299, 0, 0}, "Header:"},
        {Widget(*dlg_->DrivesLabel), {8, 323, 0, 0}, "Cards:"},
        {Widget(*dlg_->CancelButton), {288, 416, 73, 21}, "Cancel"},
    };
    for (const Control& c : controls) {
      if (auto* label = qobject_cast<QLabel*>(c.widget)) {
        // Labels size themselves to their text.
        QCOMPARE(label->pos(), c.geometry.topLeft());
        QCOMPARE(label->size(), label->sizeHint());
        if (!c.text.isEmpty()) QCOMPARE(label->text(), c.text);
        continue;
      }
      QCOMPARE(c.widget->geometry(), c.geometry);
      // The mnemonic's '&' is not shown.
      if (auto* button = qobject_cast<QPushButton*>(c.widget)) {
        QCOMPARE(button->text().remove('&'), c.text);
      }
    }
    QVERIFY(!Widget(*dlg_->Label5)->text().isEmpty());
    QCOMPARE(Widget(*dlg_->Header)->text(), QString(kHeader));
    QCOMPARE(Widget(*dlg_->Header)->maxLength(), 24);
    QCOMPARE(Widget(*dlg_->SourceList)->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Several cards are selected to be written at once.
    QCOMPARE(Widget(*dlg_->MMCList)->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(Widget(*dlg_->ProgressBar)->minimum(), 0);
    QCOMPARE(Widget(*dlg_->ProgressBar)->maximum(), 100);
    QCOMPARE(Widget(*dlg_->ProgressBar)->value(), 0);
    const QFont logo = Widget(*dlg_->Label4)->font();
    QVERIFY(logo.bold() && logo.italic());
    QCOMPARE(logo.pointSize(), 20);
    QCOMPARE(logo.families().front(), QString("Courier New"));
    QCOMPARE(Shown(*dlg_->MMCList),
             (QStringList{"/dev/sdb1  CARD  7.9 GB", "/dev/sdc  no label  2.0 GB"}));

    // The Tab key goes through the list, the buttons, the header and the drive list; Cancel
    // only while a save or a write runs.
    QList<QWidget*> order;
    QWidget* w = Widget(*dlg_->SourceList);
    do {
      if (w->focusPolicy() & Qt::TabFocus) order << w;
      w = w->nextInFocusChain();
    } while (w != Widget(*dlg_->SourceList) && order.size() < 10);
    QCOMPARE(order, (QList<QWidget*>{Widget(*dlg_->SourceList), Widget(*dlg_->Button1),
                                     Widget(*dlg_->Button2), Widget(*dlg_->AddFilesButton),
                                     Widget(*dlg_->AddFolderButton), Widget(*dlg_->Header),
                                     Widget(*dlg_->MMCList), Widget(*dlg_->CancelButton)}));
    QVERIFY(!Widget(*dlg_->CancelButton)->isEnabled());
  }

  void dropsAppendLocalFilesInOrder() {
    zuv::test::TempDir dir;
    const QString a = QString::fromStdString(dir.File("tools/a.prg", 1));
    const QString b = QString::fromStdString(dir.File("tools/b.prg", 1));
    const QString folder = QString::fromStdString(dir / "tools");
    Drop(Widget(*dlg_->SourceList), {QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    Drop(Widget(*dlg_), {QUrl::fromLocalFile(b), QUrl("https://example.invalid/c.prg"),
                         QUrl::fromLocalFile(folder)});
    Drop(Widget(*dlg_->Header), {QUrl::fromLocalFile(a)});
    // The folder is a nested image of its files; a path listed again is no second name.
    QCOMPARE(Shown(*dlg_->SourceList),
             (QStringList{b, a, b, folder + " (2 files, nested image)", a}));
    QCOMPARE(dlg_->Header->Text(), std::string(kHeader));
    QCOMPARE(dlg_->SourceList->Items().front(), b.toStdString());
  }

  // A dropped card set fills the list with its rows and the header with its own; the image saved
  // is the one its build gives, less a row deleted; saved as a set again, a new window opens the
  // same rows. A set that can't be read is said, and the list stays as it was.
  void cardSetsOpenAndSave() {
    zuv::test::TempDir dir;
    const QString b = QString::fromStdString(dir.File("games/b.prg", 300, 1));
    const QString a = QString::fromStdString(dir.File("games/a.prg", 600, 2));
    const QString c = QString::fromStdString(dir.File("c.prg", 10, 3));
    dir.Write("my.zuvset", zuv::test::Text(R"({"version": 1, "header": "MINE",
      "order": "as listed", "rows": [{"source": "games/b.prg", "name": "BOULDER DASH"},
      {"source": "games/a.prg"}, {"source": "c.prg"}]})"));
    dlg_->FormDropFiles({dir / "my.zuvset"});
    Settle(*dlg_);
    const QStringList rows{b + " as BOULDER DASH", a, c};
    QCOMPARE(Shown(*dlg_->SourceList), rows);
    QCOMPARE(dlg_->Header->Text(), std::string("MINE"));

    dlg_->SourceList->SetItemIndex(2);
    dlg_->SourceListKeyDown(vcl::kKeyDelete);
    dialogs_.saveName = dir / "card.zuv";
    Click(*dlg_->Button1);
    zuv::Result<zuv::jobs::CardSet> set = zuv::jobs::LoadCardSet(dir / "my.zuvset");
    QVERIFY(set);
    set->rows.pop_back();
    zuv::BuildRequest request;
    zuv::jobs::UseCardSet(*set, request);
    request.target = dir / "expected.zuv";
    request.openSource = zuv::platform::OpenFileSource;
    request.expander = zuv::jobs::SourceExpanderFor(zuv::jobs::Containers::Unpacked);
    zuv::test::RecordingReporter reporter;
    QCOMPARE(zuv::BuildImage(request, zuv::platform::OpenFileTarget, reporter).outcome,
             zuv::BuildOutcome::Saved);
    QCOMPARE(zuv::test::ReadAll(dir / "card.zuv"), zuv::test::ReadAll(dir / "expected.zuv"));

    dialogs_.saveName = dir / "again.zuvset";
    dlg_->SourceListSaveSet();
    QCOMPARE(dialogs_.messages.back(), QString("ZUVImage: Card set saved!"));
    std::unique_ptr<TMainDlg> reopened = NewDlg();
    QVERIFY(reopened);
    reopened->FormDropFiles({dir / "again.zuvset"});
    Settle(*reopened);
    QCOMPARE(Shown(*reopened->SourceList), rows.mid(0, 2));
    QCOMPARE(reopened->Header->Text(), std::string("MINE"));

    dir.Write("bad.zuvset", zuv::test::Text("{"));
    reopened->FormDropFiles({dir / "bad.zuvset"});
    Settle(*reopened);
    QVERIFY2(dialogs_.messages.back().startsWith("ZUVImage: couldn't read the card set "),
             qPrintable(dialogs_.messages.back()));
    QCOMPARE(Shown(*reopened->SourceList), rows.mid(0, 2));
  }

  // F2 renames the selected row's entry, typed in the machine's capitals, the count against the
  // listing's 16 said as it is typed; Ctrl+Up and Ctrl+Down move the selected rows, the order
  // then "as listed"; the listing follows each change, and a set saved keeps them.
  void rowsRenamedAndMoved() {
    zuv::test::TempDir dir;
    const std::string a = dir.File("a.prg", 300, 1);
    const std::string b = dir.File("boulder-dash-v2-final.prg", 600, 2);
    const std::string c = dir.File("c.prg", 10, 3);
    dlg_->FormDropFiles({a, b, c});
    Settle(*dlg_);
    QListWidget* list = Widget(*dlg_->SourceList);
    QTest::keyClick(list, Qt::Key_F5);
    const auto picture = [&] { return dlg_->ListingDlg->Image->Pixels(); };
    std::vector<std::uint8_t> shown = picture();

    dlg_->SourceList->SetItemIndex(1);
    QTest::keyClick(list, Qt::Key_F2);  // cancelled: nothing changes
    QCOMPARE(dialogs_.textBoxes, QStringList{"Rename: The entry's name in the listing (empty: its "
                                             "own): [BOULDER-DASH-V2-FINAL]"});
    QCOMPARE(dialogs_.lastShape.shape("boulder dash é"), std::string("BOULDER DASH é"));
    QCOMPARE(dialogs_.lastShape.count("BOULDER DASH"), std::string("12/16"));
    QCOMPARE(dlg_->SourceList->Items(), (std::vector<std::string>{a, b, c}));
    dialogs_.textAnswer = "boulder dash";
    Menu(*dlg_->SourceList, "Rename...");
    QCOMPARE(Shown(*dlg_->SourceList).at(1), QString::fromStdString(b + " as BOULDER DASH"));
    QVERIFY(picture() != shown);
    shown = picture();

    struct Move {
      Qt::Key key;
      std::vector<int> selected;
      std::vector<std::string> rows;
      std::vector<int> after;  // selected after the move
    };
    for (const Move& move :
         {Move{Qt::Key_Up, {1}, {b, a, c}, {0}}, Move{Qt::Key_Up, {0, 2}, {b, c, a}, {0, 1}},
          Move{Qt::Key_Down, {0, 1}, {a, b, c}, {1, 2}}, Move{Qt::Key_Down, {2}, {a, b, c}, {2}}}) {
      list->clearSelection();
      for (const int row : move.selected) dlg_->SourceList->SetItemSelected(row, true);
      const std::vector<std::string> before = dlg_->SourceList->Items();
      shown = picture();
      QTest::keyClick(list, move.key, Qt::ControlModifier);
      QCOMPARE(dlg_->SourceList->Items(), move.rows);
      QCOMPARE(dlg_->SourceList->Selected(), move.after);
      QCOMPARE(picture() != shown, before != move.rows);
    }
    QCOMPARE(Shown(*dlg_->SourceList).at(1), QString::fromStdString(b + " as BOULDER DASH"));

    dialogs_.saveName = dir / "kept.zuvset";
    dlg_->SourceListSaveSet();
    const zuv::Result<zuv::jobs::CardSet> set = zuv::jobs::LoadCardSet(dir / "kept.zuvset");
    QVERIFY(set);
    QCOMPARE(set->order, zuv::SourceOrder::AsListed);
    QCOMPARE(set->rows.size(), 3u);
    QCOMPARE(set->rows[1].name, std::string("BOULDER DASH"));
  }

  // The selected rows dragged within the list land before the row they are dropped on, in their
  // order, the order then "as listed"; dropped where they are, nothing changes.
  void rowsDraggedWithinTheList() {
    const std::vector<std::string> files = {"/x/a", "/x/b", "/x/c", "/x/d"};
    struct Drag {
      std::vector<int> selected;
      int before;
      std::vector<std::string> rows;
    };
    for (const Drag& drag : {Drag{{1}, 1, {"/x/a", "/x/b", "/x/c", "/x/d"}},
                             Drag{{0, 2}, 4, {"/x/b", "/x/d", "/x/a", "/x/c"}},
                             Drag{{3}, 0, {"/x/d", "/x/a", "/x/b", "/x/c"}},
                             Drag{{0}, 2, {"/x/b", "/x/a", "/x/c", "/x/d"}}}) {
      dlg_ = NewDlg();
      dlg_->FormDropFiles(files);
      Settle(*dlg_);
      for (const int row : drag.selected) dlg_->SourceList->SetItemSelected(row, true);
      dlg_->SourceList->OnDragWithin(drag.before);
      QCOMPARE(dlg_->SourceList->Items(), drag.rows);
      QCOMPARE(dlg_->CurrentSet().order,
               drag.rows == files ? zuv::SourceOrder::ByPath : zuv::SourceOrder::AsListed);
    }
    QVERIFY(Widget(*dlg_->SourceList)->dragEnabled());
  }

  // Closed, the window keeps its set (rows with their names, the order, the header) and its size;
  // the next run takes them up again, but not where files are named on its command line. A kept
  // set that can't be read is left out.
  void reopenedAfterARestartWithItsSet() {
    zuv::test::TempDir dir;
    const std::string a = dir.File("a.prg", 300, 1);
    const std::string b = dir.File("b.prg", 600, 2);
    std::map<std::string, std::string> kept;
    dlg_->KeepSettingsIn(std::make_unique<FakeSettings>(kept), LastSet::Restore);
    Settle(*dlg_);
    dlg_->FormDropFiles({a, b});
    Settle(*dlg_);
    dlg_->SourceList->SetItemIndex(1);
    dialogs_.textAnswer = "BOULDER DASH";
    dlg_->SourceListKeyDown(vcl::kKeyF2);
    dlg_->SourceListKeyDown(vcl::kKeyMoveUp);
    dlg_->SourceList->SetItemIndex(1);
    dlg_->SourceListKeyDown(vcl::kKeyDelete);
    dlg_->Header->SetText("MY GAMES");
    dlg_->FormClose();
    QCOMPARE(kept["size"], std::string("367x443"));

    for (const LastSet last : {LastSet::Restore, LastSet::Leave}) {
      std::unique_ptr<TMainDlg> again = NewDlg();
      QVERIFY(again);
      again->KeepSettingsIn(std::make_unique<FakeSettings>(kept), last);
      Settle(*again);
      const bool restored = last == LastSet::Restore;
      QCOMPARE(
          Shown(*again->SourceList),
          restored ? QStringList{QString::fromStdString(b + " as BOULDER DASH")} : QStringList{});
      QCOMPARE(again->Header->Text(), std::string(restored ? "MY GAMES" : kHeader));
      QCOMPARE(again->CurrentSet().order,
               restored ? zuv::SourceOrder::AsListed : zuv::SourceOrder::ByPath);
      QCOMPARE(Widget(*again)->size(), QSize(367, 443));
    }

    kept["size"] = "500x600";
    std::unique_ptr<TMainDlg> larger = NewDlg();
    larger->KeepSettingsIn(std::make_unique<FakeSettings>(kept), LastSet::Leave);
    Settle(*larger);
    QCOMPARE(Widget(*larger)->size(), QSize(500, 600));

    kept["set"] = "{\"version\": 2}";
    kept["size"] = "10x10";
    std::unique_ptr<TMainDlg> broken = NewDlg();
    broken->KeepSettingsIn(std::make_unique<FakeSettings>(kept), LastSet::Restore);
    Settle(*broken);
    QCOMPARE(broken->SourceList->Count(), 0);
    QCOMPARE(Widget(*broken)->size(), QSize(367, 443));
    QVERIFY(dialogs_.messages.isEmpty());
  }

  // The system's box for a name: what is typed shows shaped, the count beside it following.
  void textBoxShapesAsTyped() {
    vcl::SetModalDialogs(nullptr);
    QString count;
    QTimer::singleShot(0, [&] {
      QWidget* box = QApplication::activeModalWidget();
      QVERIFY(box);
      auto* edit = box->findChild<QLineEdit*>();
      QTest::keyClicks(edit, "ab c");
      for (QLabel* label : box->findChildren<QLabel*>()) {
        if (label->text().contains('/')) count = label->text();
      }
      QTest::keyClick(edit, Qt::Key_Return);
    });
    const std::optional<std::string> typed = vcl::Dialogs().AskText(
        "Rename", "Name:", "X",
        {[](const std::string& t) { return zuv::FoldCase(t, zuv::CaseFold::Ascii); },
         [](const std::string& t) { return std::to_string(t.size()) + "/16"; }});
    QCOMPARE(typed, std::optional<std::string>("AB C"));
    QCOMPARE(count, QString("4/16"));
  }

  // A dropped disk image (written by cc1541) stands as one row with its programs beneath it;
  // "Keep as one file" stores it whole, as the command line does without --unpack, and "Unpack"
  // gives its programs again. Each time the rows, their marks, the status line, the listing and
  // the image saved follow. A name the disk shares with a loose file, and one longer than the
  // listing shows, are marked, in the text and in the description.
  void droppedDiskIsUnpackedKeptAndBack() {
    zuv::test::TempDir dir;
    dir.File("first.prg", 300, 1);
    dir.File("two.prg", 700, 2);
    if (!zuv::test::RunIn(dir, "cc1541 -q -f hello -w first.prg -f second -w two.prg games.d64")) {
      QSKIP("cc1541 is not installed");
    }
    const std::string games = dir / "games.d64";
    const std::string hello = dir.File("hello.prg", 100, 3);
    const std::string longName = dir.File("a very long program name.prg", 50, 4);
    dlg_->FormDropFiles({longName, games, hello});
    Settle(*dlg_);
    dlg_->SourceListShowListing();
    const QString shared = "  [shared name]";
    const QString g = QString::fromStdString(games);
    const QStringList unpacked{QString::fromStdString(longName) + "  [long name]",
                               g + " (2 programs)", "    HELLO" + shared, "    SECOND",
                               QString::fromStdString(hello) + shared};
    const QStringList kept{QString::fromStdString(longName) + "  [long name]",
                           g + " (kept as one file)", QString::fromStdString(hello)};
    const std::function<void()> keep = [&] { Menu(*dlg_->SourceList, "Keep as one file"); };
    const std::function<void()> unpack = [&] { Menu(*dlg_->SourceList, "Unpack"); };
    struct Step {
      const char* what;
      int select;  // the item selected before `act`
      std::function<void()> act;
      QStringList rows;
      zuv::jobs::Containers containers;
      QString entries;
    };
    const std::vector<Step> steps{
        {"dropped", -1, [] {}, unpacked, zuv::jobs::Containers::Unpacked, "4 entries"},
        // The disk's first program selected: the disk's row is taken.
        {"kept", 2, keep, kept, zuv::jobs::Containers::StoredWhole, "3 entries"},
        {"unpacked again", 1, unpack, unpacked, zuv::jobs::Containers::Unpacked, "4 entries"},
    };
    std::vector<std::vector<std::uint8_t>> listings;
    for (const Step& step : steps) {
      dlg_->SourceList->SetItemIndex(step.select);
      step.act();
      QCOMPARE(Shown(*dlg_->SourceList), step.rows);
      QVERIFY2(Widget(*dlg_->StatusLine)->text().startsWith(step.entries + ", "), step.what);
      listings.push_back(dlg_->ListingDlg->Image->Pixels());
      dialogs_.saveName = dir / (std::string(step.what) + ".zuv");
      dialogs_.messages.clear();
      Click(*dlg_->Button1);
      QVERIFY2(dialogs_.messages.contains("ZUVImage: Image saved!"), step.what);
      zuv::BuildRequest request;
      request.sources = {longName, games, hello};
      request.header = kHeader;
      request.target = dir / "expected.zuv";
      request.expander = zuv::jobs::SourceExpanderFor(step.containers);
      request.openSource = zuv::platform::OpenFileSource;
      zuv::test::RecordingReporter reporter;
      QCOMPARE(zuv::BuildImage(request, zuv::platform::OpenFileTarget, reporter).outcome,
               zuv::BuildOutcome::Saved);
      QVERIFY2(zuv::test::ReadAll(*dialogs_.saveName) == zuv::test::ReadAll(dir / "expected.zuv"),
               step.what);
    }
    QVERIFY(listings[0] != listings[1]);
    QVERIFY(listings[0] == listings[2]);
    const QListWidgetItem* first = Widget(*dlg_->SourceList)->item(2);
    QCOMPARE(first->data(Qt::AccessibleDescriptionRole).toString(),
             QString::fromStdString(games + ": HELLO\n2 entries are named HELLO: the machine "
                                            "loads the first of them"));
    QVERIFY(Widget(*dlg_->SourceList)
                ->item(0)
                ->toolTip()
                .endsWith("its name A VERY LONG PROGRAM NAME is longer than the 16 characters "
                          "the listing shows"));

    // Delete takes a row with its programs, and Ctrl+Z puts them back; a program selected alone
    // stays with its disk.
    dlg_->SourceList->SetItemIndex(3);
    dlg_->SourceListKeyDown(vcl::kKeyDelete);
    QCOMPARE(Shown(*dlg_->SourceList), unpacked);
    dlg_->SourceList->SetItemIndex(1);
    dlg_->SourceListKeyDown(vcl::kKeyDelete);
    QCOMPARE(Shown(*dlg_->SourceList),
             (QStringList{unpacked.front(), QString::fromStdString(hello)}));
    dlg_->SourceListKeyDown(vcl::kKeyUndo);
    QCOMPARE(Shown(*dlg_->SourceList), unpacked);
  }

  // A dropped card image goes in as it stands, a nested image, as the command line takes it
  // without --unpack; "Unpack" gives its entries instead.
  void droppedCardImageIsNestedUntilUnpacked() {
    zuv::test::TempDir dir;
    zuv::BuildRequest request;
    request.sources = {dir.File("one.prg", 100, 1), dir.File("two.prg", 200, 2)};
    request.target = dir / "tools.zuv";
    request.openSource = zuv::platform::OpenFileSource;
    zuv::test::RecordingReporter reporter;
    QCOMPARE(zuv::BuildImage(request, zuv::platform::OpenFileTarget, reporter).outcome,
             zuv::BuildOutcome::Saved);
    dlg_->FormDropFiles({request.target});
    Settle(*dlg_);
    const QString tools = QString::fromStdString(request.target);
    QCOMPARE(Shown(*dlg_->SourceList), QStringList{tools + " (nested image)"});
    dlg_->SourceList->SetItemIndex(0);
    Menu(*dlg_->SourceList, "Unpack");
    QCOMPARE(Shown(*dlg_->SourceList), (QStringList{tools + " (2 entries)", "    ONE", "    TWO"}));
    QVERIFY(Widget(*dlg_->StatusLine)->text().startsWith("2 entries, "));

    // Dropped again it is nested beside its entries; unpacked too, the image holds them once.
    dlg_->FormDropFiles({request.target});
    Settle(*dlg_);
    QCOMPARE(Shown(*dlg_->SourceList).back(), tools + " (nested image)");
    QVERIFY(Widget(*dlg_->StatusLine)->text().startsWith("3 entries, "));
    dlg_->SourceList->SetItemIndex(3);
    Menu(*dlg_->SourceList, "Unpack");
    QCOMPARE(Shown(*dlg_->SourceList).back(), tools + " (listed above)");
    QVERIFY(Widget(*dlg_->StatusLine)->text().startsWith("2 entries, "));
  }

  // A folder's row is marked where names inside it are shared at one level, its tooltip saying
  // them as the command line does.
  void folderRowMarksTheNamesInside() {
    zuv::test::TempDir dir;
    dir.File("tools/hello.prg", 10, 1);
    dir.File("tools/HELLO.prg", 20, 2);
    dir.File("tools/more/other.prg", 30, 3);
    dlg_->FormDropFiles({dir / "tools"});
    Settle(*dlg_);
    QCOMPARE(Shown(*dlg_->SourceList), QStringList{QString::fromStdString(dir / "tools") +
                                                   " (3 files, nested image)  [names inside]"});
    const QString hint = Widget(*dlg_->SourceList)->item(0)->toolTip();
    QVERIFY2(hint.contains("\n2 entries are named HELLO: "), qPrintable(hint));
  }

  // Backspace empties the list whatever is selected; Delete takes only the selected items.
  // "Open with" names files on the command line: they are taken as a drop, made absolute.
  void namedFilesAreTakenAsADrop() {
    zuv::test::TempDir dir;
    const std::string a = dir.File("a.zuv", 1);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    dlg_->OpenNamedFiles({"a.zuv", "./sub/../a.zuv", a});
    Settle(*dlg_);
    std::filesystem::current_path(before);
    QCOMPARE(dlg_->SourceList->Items(), (std::vector<std::string>{a, dir / "sub/../a.zuv", a}));
  }

  void keysInTheSourceList_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("left");
    const QStringList none;
    QTest::newRow("backspace, none selected") << int(Qt::Key_Backspace) << QList<int>{} << none;
    QTest::newRow("backspace, some") << int(Qt::Key_Backspace) << QList<int>{1} << none;
    QTest::newRow("backspace, all") << int(Qt::Key_Backspace) << QList<int>{0, 1, 2} << none;
    QTest::newRow("delete, none selected")
        << int(Qt::Key_Delete) << QList<int>{} << QStringList{"/x/a", "/x/b", "/x/c"};
    QTest::newRow("delete, first and last")
        << int(Qt::Key_Delete) << QList<int>{2, 0} << QStringList{"/x/b"};
    QTest::newRow("delete, all") << int(Qt::Key_Delete) << QList<int>{0, 1, 2} << none;
  }
  void keysInTheSourceList() {
    QFETCH(int, key);
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, left);
    Drop(Widget(*dlg_),
         {QUrl::fromLocalFile("/x/a"), QUrl::fromLocalFile("/x/b"), QUrl::fromLocalFile("/x/c")});
    QListWidget* list = Widget(*dlg_->SourceList);
    list->clearSelection();
    for (int row : selected) list->item(row)->setSelected(true);
    QTest::keyClick(list, Qt::Key(key));
    QCOMPARE(Shown(*dlg_->SourceList), left);
  }

  // Choosing a row, by the keyboard or as the program sets it, says in a line a screen reader
  // reads what the row gives the image: the name as the listing shows it, the size in bytes
  // and blocks, the load address, what a nested image holds; for several rows, how many.
  void chosenRowIsDescribed() {
    zuv::test::TempDir dir;
    const zuv::test::Bytes helloBytes = zuv::test::BasicFile({{10, "\x80"}});
    const std::string hello = dir.Write("hello.prg", helloBytes);
    const std::string code = dir.Write("code.prg", {0x00, 0xC0, 0x60});
    zuv::BuildRequest card;
    card.sources = {hello};
    card.target = dir / "card.zuv";
    card.openSource = zuv::platform::OpenFileSource;
    zuv::test::RecordingReporter reporter;
    QCOMPARE(zuv::BuildImage(card, zuv::platform::OpenFileTarget, reporter).outcome,
             zuv::BuildOutcome::Saved);
    // A PC64 file, unpacked: its row, then its program beneath it.
    const std::string wrapped = dir.Write("wrapped.p00", zuv::test::Pc64File("INSIDE", helloBytes));
    dlg_->FormDropFiles({hello, code, card.target, dir / "gone.prg", wrapped});
    Settle(*dlg_);
    QLabel* line = Widget(*dlg_->EntryLine);
    QCOMPARE(line->accessibleName(), QString("Chosen file"));
    QCOMPARE(line->text(), QString());

    QListWidget* list = Widget(*dlg_->SourceList);
    dlg_->SourceList->SetItemIndex(0);
    QCOMPARE(line->text(), QString("\"HELLO\": 10 bytes, 1 block, loads at $0801"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(line->text(), QString("\"CODE\": 3 bytes, 1 block, loads at $C000"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(line->text(), QString("\"CARD\" (DIR): 33280 bytes, 132 blocks, holds 1 program"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(line->text(), QString::fromStdString("couldn't open " + (dir / "gone.prg") + "!"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(line->text(), QString("\"INSIDE\": 10 bytes, 1 block, loads at $0801"));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(line->text(), QString("\"INSIDE\": 10 bytes, 1 block, loads at $0801"));
    QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(line->text(), QString("2 files chosen"));
    // The line stands below the list, left of the version's label.
    QCOMPARE(line->geometry(), QRect(8, 278, 290, 13));
  }

  void headerKeysOnlyEditTheHeader() {
    Drop(Widget(*dlg_), {QUrl::fromLocalFile("/x/a")});
    QLineEdit* header = Widget(*dlg_->Header);
    header->setCursorPosition(24);
    QTest::keyClick(header, Qt::Key_X);  // a 25th character is refused
    QCOMPARE(header->text(), QString(kHeader));
    QTest::keyClick(header, Qt::Key_Backspace);
    QCOMPARE(header->text(), QString("\"SIMPLE ZUV V1.0 \" AD 2"));
    QTest::keyClick(header, Qt::Key_Delete);
    QCOMPARE(dlg_->SourceList->Count(), 1);
  }

  // The image holds the header as Latin-1: typing anything else is refused, not stored as '?'.
  void headerRefusesCharactersOutsideLatin1() {
    QLineEdit* header = Widget(*dlg_->Header);
    header->clear();
    for (const char* typed : {"A", "\xc3\xa9", "\xe2\x82\xac", "\xc3\xbf", "B"}) {
      QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(typed));
      QApplication::sendEvent(header, &key);
    }
    QCOMPARE(header->text(), QString::fromUtf8("A\xc3\xa9\xc3\xbf"
                                               "B"));
    QCOMPARE(dlg_->Header->Text(), std::string("A\xe9\xff"
                                               "B"));
  }

  void cancelledSaveCallsNothing() {
    GiveAFile(*dlg_);
    Click(*dlg_->Button1);
    QCOMPARE(dialogs_.saveDialogs, QStringList{"ZUV-Images|*.zuv / "});
    QVERIFY(fileOpens_.empty());
    QVERIFY(dialogs_.messages.isEmpty());
  }

  void saveWritesTheImage() {
    zuv::test::TempDir dir;
    const std::string source = dir.File("game.prg", 1000);
    Drop(Widget(*dlg_), {QUrl::fromLocalFile(QString::fromStdString(source))});
    dialogs_.saveName = dir / "card";
    Click(*dlg_->Button1);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: Image saved!"});
    QCOMPARE(fileOpens_.size(), 1u);
    QCOMPARE(fileOpens_[0].path, dir / "card");  // no extension added
    QCOMPARE(zuv::test::ReadAll(dir / "card").size(), 32768u + 1024);
    QCOMPARE(dlg_->ProgressBar->Position(), 0);
    QCOMPARE(Widget(*dlg_->ProgressBar)->value(), 0);
    Click(*dlg_->Button1);  // the last name is offered again
    QCOMPARE(dialogs_.saveDialogs.back(),
             QString::fromStdString("ZUV-Images|*.zuv / " + dir / "card"));
  }

  void clicksDuringABuildAreDropped() {
    zuv::test::TempDir dir;
    dialogs_.saveName = dir / "card.zuv";
    QWidget* button = nullptr;
    OpenerOptions options;
    options.onOpen = [&button] {
      // The user clicks the save button again while the image is written.
      for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QCoreApplication::postEvent(
            button, new QMouseEvent(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                                    Qt::LeftButton, Qt::NoModifier));
      }
    };
    std::unique_ptr<TMainDlg> dlg = NewDlg(options);
    button = Widget(*dlg->Button1);
    dlg->FormDropFiles({dir.File("a.prg", 10)});
    Settle(*dlg);
    Click(*dlg->Button1);
    QCoreApplication::processEvents();
    QCOMPARE(dialogs_.saveDialogs.size(), 1);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: Image saved!"});
  }

  // The build runs off the window's thread: the window's timers go on firing while a slow card
  // is written, and a close asked for meanwhile waits until the image is written.
  void windowStaysAliveDuringASlowBuild() {
    zuv::test::TempDir dir;
    const std::string source = dir.File("big.prg", 1 << 20);
    std::atomic<bool> writing{false};
    OpenerOptions options;
    options.bytesPerSecond = 1 << 20;
    options.writing = &writing;
    std::unique_ptr<TMainDlg> dlg = NewDlg(options);
    dlg->Show();
    dlg->FormDropFiles({source});
    Settle(*dlg);
    dialogs_.saveName = dir / "card.zuv";

    int ticksWhileWriting = 0;
    bool closeAsked = false;
    QStringList seenDuringClose;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (!writing) return;
      ++ticksWhileWriting;
      if (ticksWhileWriting == 5 && !closeAsked) {
        closeAsked = true;
        dlg->Close();
        seenDuringClose << QString::fromStdString(dlg->Caption())
                        << (Widget(*dlg)->isVisible() ? "visible" : "hidden");
      }
    });
    timer.start();
    Click(*dlg->Button1);
    timer.stop();

    QVERIFY2(ticksWhileWriting >= 10, qPrintable(QString::number(ticksWhileWriting)));
    QCOMPARE(seenDuringClose, (QStringList{"ZUV Imager (closing when done)", "visible"}));
    // The close asks whether to cancel the save; answered No, the save goes on.
    QCOMPARE(dialogs_.questions, QStringList{QString::fromStdString("ZUV Imager: Cancel saving " +
                                                                    (dir / "card.zuv") + "?")});
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: Image saved!"});
    QCOMPARE(zuv::test::ReadAll(dir / "card.zuv").size(), 32768u + (1u << 20));
    QCoreApplication::processEvents();
    QVERIFY(!Widget(*dlg)->isVisible());  // closed once the build was over
  }

  // With the keyboard alone: files added with Ctrl+O and Insert (the dialog opens where files
  // were last added from), the list emptied and put back, the image saved with Ctrl+S, the card
  // chosen with the arrow keys and written with Enter on the focused button.
  void keyboardAloneMakesSavesAndWritesAnImage() {
    zuv::test::TempDir dir;
    const std::string card = dir.File("card.img", 100000, 7);
    drives_.volumes = {{card, 100000, "HOLIDAY", ""}};
    dlg_ = NewDlg();
    dlg_->Show();
    QListWidget* list = Widget(*dlg_->SourceList);
    const std::vector<std::string> files = {dir.File("a.prg", 100), dir.File("b.prg", 200),
                                            dir.File("c.prg", 300)};
    dialogs_.openNames = {files[0], files[1]};
    QTest::keyClick(Widget(*dlg_->Header), Qt::Key_O, Qt::ControlModifier);
    dialogs_.openNames = {files[2]};
    QTest::keyClick(list, Qt::Key_Insert);
    Settle(*dlg_);
    const QString filter =
        "Programs, images and archives|*.prg;*.zuv;*.img;*.d64;*.d71;*.d81;*.t64;*.p??;*.lnx;"
        "*.zip;*.tar;*.tgz;*.gz;*.lha;*.lzh / ";
    QCOMPARE(dialogs_.openDialogs,
             (QStringList{filter, filter + QString::fromStdString(dir.Path().string())}));
    QCOMPARE(dlg_->SourceList->Items(), files);
    QCOMPARE(Widget(*dlg_->StatusLine)->text(), QString("3 entries, 34 kB"));

    QTest::keyClick(list, Qt::Key_Backspace);
    QCOMPARE(dlg_->SourceList->Count(), 0);
    QTest::keyClick(list, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(dlg_->SourceList->Items(), files);

    dialogs_.saveName = dir / "out.zuv";
    QTest::keyClick(list, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: Image saved!"});

    QTest::keyClick(Widget(*dlg_->MMCList), Qt::Key_Down);
    QCOMPARE(dlg_->MMCList->ItemIndex(), 0);
    QCOMPARE(Widget(*dlg_->StatusLine)->text(), QString("3 entries, 34 kB; 65 kB left on HOLIDAY"));
    dialogs_.answerYes = true;
    QTest::keyClick(Widget(*dlg_->Button2), Qt::Key_Return);
    // The question before the write, then the offer of another card.
    QCOMPARE(dialogs_.questions.size(), 2);
    QVERIFY(dialogs_.questions[1].startsWith("Write another card: "));
    QCOMPARE(
        dialogs_.messages.back(),
        QString("ZUVImage: Image saved!\nThe card was checked; remove it when its light is off."));
    const zuv::test::Bytes image = zuv::test::ReadAll(dir / "out.zuv");
    QVERIFY(zuv::test::Slice(zuv::test::ReadAll(card), 0, image.size()) == image);
  }

  // A slow write says its phase, the card, the speed and the time left, the bar in percent;
  // Escape stops it at the next piece, and the card is said to hold part of the image.
  void escapeCancelsASlowWriteAndSaysWhatTheCardHolds() {
    zuv::test::TempDir dir;
    const std::string card = dir.File("card.img", 3 << 20, 7);
    drives_.volumes = {{card, 3 << 20, "HOLIDAY", ""}};
    dlg_ = NewDlg();
    dlg_->Show();
    std::atomic<bool> writing{false};
    OpenerOptions options;
    options.bytesPerSecond = 1 << 20;
    options.writing = &writing;
    drives_.opener = Opener(volumeOpens_, options);
    dlg_->FormDropFiles({dir.File("big.prg", 2 << 20)});
    Settle(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answerYes = true;

    QStringList lines;
    int ticks = 0;
    std::chrono::steady_clock::time_point cancelled;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (!writing) return;
      QCOMPARE(Widget(*dlg_->ProgressBar)->maximum(), 100);
      lines << Widget(*dlg_->StatusLine)->text();
      if (++ticks == 30) {
        QVERIFY(Widget(*dlg_->CancelButton)->isEnabled());
        cancelled = std::chrono::steady_clock::now();
        QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Escape);
      }
    });
    timer.start();
    Click(*dlg_->Button2);
    timer.stop();

    QVERIFY(ticks >= 30);
    QVERIFY(std::chrono::steady_clock::now() - cancelled < std::chrono::seconds(5));
    QVERIFY2(
        lines.filter(QRegularExpression("^Writing HOLIDAY\\.\\.\\. \\d\\.\\d MB/s, \\d s left$"))
                .size() > 0,
        qPrintable(lines.join(" | ")));
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: The write was cancelled.\nHOLIDAY now holds "
                                            "part of the image: write it again."});
    QVERIFY(drives_.calls.empty());  // neither read back nor released
    QVERIFY(!Widget(*dlg_->CancelButton)->isEnabled());
    QCOMPARE(Widget(*dlg_->ProgressBar)->maximum(), 100);
  }

  // Cancel stops every card of a write to several at its next piece; the one message names each
  // card and what it now holds, and none is read back or released.
  void cancelStopsEveryCardOfSeveral() {
    zuv::test::TempDir dir;
    const std::string first = dir.File("first.img", 3 << 20, 7);
    const std::string second = dir.File("second.img", 3 << 20, 7);
    drives_.volumes = {{first, 3 << 20, "", ""}, {second, 3 << 20, "", ""}};
    dlg_ = NewDlg();
    std::atomic<bool> writing{false};
    OpenerOptions options;
    options.bytesPerSecond = 1 << 20;
    options.writing = &writing;
    drives_.opener = Opener(volumeOpens_, options);
    dlg_->FormDropFiles({dir.File("big.prg", 2 << 20)});
    Settle(*dlg_);
    dlg_->MMCList->SetItemChecked(0, true);
    dlg_->MMCList->SetItemChecked(1, true);
    dialogs_.answerYes = true;
    std::chrono::steady_clock::time_point cancelled;
    QTimer timer;
    timer.setInterval(50);
    int ticks = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (!writing || ++ticks != 10) return;
      cancelled = std::chrono::steady_clock::now();
      Click(*dlg_->CancelButton);
    });
    timer.start();
    Click(*dlg_->Button2);
    timer.stop();

    QVERIFY(ticks >= 10);
    QVERIFY(std::chrono::steady_clock::now() - cancelled < std::chrono::seconds(3));
    QCOMPARE(volumeOpens_.size(), 2u);
    QCOMPARE(dialogs_.messages, QStringList{QString::fromStdString(
                                    "ZUVImage: The write was cancelled.\n" + first +
                                    ": it now holds part of the image: write it again.\n" + second +
                                    ": it now holds part of the image: write it again.")});
    QVERIFY(drives_.calls.empty());
    QVERIFY(!Widget(*dlg_->CancelButton)->isEnabled());
  }

  // A write that fails part of the way names the card and what it now holds.
  void failedWriteSaysWhatTheCardHolds() {
    zuv::test::TempDir dir;
    const std::string card = dir.File("card.img", 3 << 20, 7);
    drives_.volumes = {{card, 3 << 20, "HOLIDAY", ""}};
    dlg_ = NewDlg();
    OpenerOptions options;
    options.failingWrite = 2;
    drives_.opener = Opener(volumeOpens_, options);
    dlg_->FormDropFiles({dir.File("big.prg", 2 << 20)});
    Settle(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answerYes = true;
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.messages,
             QStringList{"ZUVImage: couldn't write output file!\nInput/output error\nHOLIDAY now "
                         "holds part of the image: write it again."});
  }

  // A save cancelled with its button leaves the old file as it was.
  void cancelledSaveLeavesTheOldFile() {
    zuv::test::TempDir dir;
    const std::string old = dir.File("card.zuv", 5000, 3);
    std::atomic<bool> writing{false};
    OpenerOptions options;
    options.bytesPerSecond = 1 << 20;
    options.writing = &writing;
    dlg_ = NewDlg(options);
    dlg_->Show();
    dlg_->FormDropFiles({dir.File("big.prg", 3 << 20)});
    Settle(*dlg_);
    dialogs_.saveName = old;
    QTimer timer;
    timer.setInterval(50);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (writing) Click(*dlg_->CancelButton);
    });
    timer.start();
    Click(*dlg_->Button1);
    timer.stop();
    QCOMPARE(dialogs_.messages,
             QStringList{QString::fromStdString("ZUVImage: The save was cancelled; " + old +
                                                " was left as it was.")});
    QVERIFY(zuv::test::ReadAll(old) == zuv::test::Pattern(5000, 3));
  }

  void failedBuildShowsTheBuildersMessage() {
    dlg_->FormDropFiles({"/no/such/file.prg"});
    Settle(*dlg_);
    dialogs_.saveName = "/tmp/never-written.zuv";
    Click(*dlg_->Button1);
    QCOMPARE(dialogs_.messages,
             QStringList{"ZUVImage: couldn't open /no/such/file.prg!\nNo such file or directory"});
    QVERIFY(fileOpens_.empty());
  }

  void exceptionFromAHandlerIsShownAndTheProgramGoesOn() {
    dialogs_.throwFromSaveDialog = true;
    GiveAFile(*dlg_);
    Click(*dlg_->Button1);
    QCOMPARE(dialogs_.errors, QStringList{"ZUVImage: the dialog broke"});
    dialogs_.throwFromSaveDialog = false;
    Click(*dlg_->Button1);
    QCOMPARE(dialogs_.saveDialogs.size(), 2);
  }

  void progressBarScalesLargeRanges() {
    dlg_->ProgressBar->SetMax(std::int64_t{6} << 32);
    dlg_->ProgressBar->SetPosition(std::int64_t{3} << 32);
    QCOMPARE(dlg_->ProgressBar->Max(), std::int64_t{6} << 32);
    QProgressBar* bar = Widget(*dlg_->ProgressBar);
    QCOMPARE(bar->value() * 2, bar->maximum());
  }

  // Cards come and go while the window is open; the selected one stays selected while it is
  // there. An empty list shows its hint, which is not an item.
  void driveListFollowsTheDrives() {
    QVERIFY(drives_.changed);
    dlg_->MMCList->SetItemIndex(1);
    ChangeDrives({{"/dev/sdd1", 64000000, "", ""}, {"/dev/sdc", 2000000000ull, "", ""}});
    QCOMPARE(Shown(*dlg_->MMCList),
             (QStringList{"/dev/sdd1  no label  64.0 MB", "/dev/sdc  no label  2.0 GB"}));
    QCOMPARE(dlg_->MMCList->ItemIndex(), 1);
    ChangeDrives({{"/dev/sdd1", 64000000, "", ""}});
    QCOMPARE(dlg_->MMCList->ItemIndex(), -1);
    ChangeDrives({});
    QCOMPARE(dlg_->MMCList->Count(), 0);
    QTest::mouseClick(Widget(*dlg_->MMCList)->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    GiveAFile(*dlg_);
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: please select target drive first!"});
    dlg_.reset();
    QVERIFY(!drives_.changed);  // the window stopped watching
  }

  // The same through the UDisks2 service, as ConnectDriveService finds it: a fake one on a
  // private bus, which announces each card as the real one does, from a thread of the watch's.
  void driveListFollowsUDisks2() {
    using zuv::test::Block;
    using zuv::test::Drive;
    constexpr int kPatience = 20000;  // ms; the fake answers from a Python process
    zuv::test::TempDir dir;
    zuv::test::FakeUDisks fake(dir);
    if (!fake.WhyUnavailable().empty()) QSKIP(fake.WhyUnavailable().c_str());
    QVERIFY(fake.Add(Drive("sd", R"("ConnectionBus": "sdio", "Removable": true)")));
    QVERIFY(fake.Add(Block("mmcblk7", "sd", 2000000000)));
    std::unique_ptr<zuv::platform::DriveService> service = zuv::platform::ConnectDriveService();
    QCOMPARE(service->Name(), std::string("udisks2"));
    // Declared after the fake: the window and its watch go before the bus does.
    const auto dlg = std::make_unique<TMainDlg>(std::move(service));
    QTRY_COMPARE_WITH_TIMEOUT(Shown(*dlg->MMCList), QStringList{"/dev/mmcblk7  no label  2.0 GB"},
                              kPatience);

    QVERIFY(fake.Add(Drive("stick", R"("ConnectionBus": "usb", "Removable": true)")));
    QVERIFY(fake.Add(Block("sdx1", "stick", 64000000, R"("IdLabel": "CARD")")));
    QTRY_COMPARE_WITH_TIMEOUT(
        Shown(*dlg->MMCList),
        (QStringList{"/dev/mmcblk7  no label  2.0 GB", "/dev/sdx1  CARD  64.0 MB"}), kPatience);
    QListWidget* list = Widget(*dlg->MMCList);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(1)).center());
    QCOMPARE(dlg->MMCList->ItemIndex(), 1);

    QVERIFY(fake.Remove("block_devices/mmcblk7"));
    QVERIFY(fake.Remove("drives/sd"));
    QTRY_COMPARE_WITH_TIMEOUT(Shown(*dlg->MMCList), QStringList{"/dev/sdx1  CARD  64.0 MB"},
                              kPatience);
    QCOMPARE(dlg->MMCList->ItemIndex(), 0);
    QCOMPARE(dlg->MMCList->ItemText(0), std::string("/dev/sdx1"));

    QVERIFY(fake.Remove("block_devices/sdx1"));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->MMCList->Count(), 0, kPatience);
    QCOMPARE(list->count(), 0);
    QCOMPARE(dlg->MMCList->ItemIndex(), -1);
    GiveAFile(*dlg);
    Click(*dlg->Button2);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: please select target drive first!"});
    QVERIFY(dialogs_.questions.isEmpty());
  }

  // "Open as set" on a dropped image turns its row into a row for each entry, with the image's
  // header; left as it is, it is saved as it stands; a file that is no image is said, the list
  // as it was. "Open set..." opens the set files chosen.
  void imagesAndSetsOpenedFromTheMenus() {
    zuv::test::TempDir dir;
    const std::string a = dir.File("a.prg", 3000, 1);
    const std::string b = dir.File("b.prg", 300, 2);
    BuildSet({"GAMES", zuv::SourceOrder::AsListed, {{b}, {a}}}, {}, {}, dir / "games.zuv");
    dlg_->FormDropFiles({dir / "games.zuv", a});
    Settle(*dlg_);
    dlg_->SourceList->SetItemIndex(1);
    Menu(*dlg_->SourceList, "Open as set");
    Settle(*dlg_);
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY2(dialogs_.messages.front().startsWith(
                 QString::fromStdString("ZUVImage: " + a + " holds no card image!\n")),
             qPrintable(dialogs_.messages.front()));
    QCOMPARE(dlg_->SourceList->Count(), 2);
    dlg_->SourceList->SetItemIndex(1);
    dlg_->SourceListKeyDown(vcl::kKeyDelete);
    dlg_->SourceList->SetItemIndex(0);
    Menu(*dlg_->SourceList, "Open as set");
    Settle(*dlg_);
    const QString image = QString::fromStdString(dir / "games.zuv");
    QCOMPARE(Shown(*dlg_->SourceList), (QStringList{image + ": B as B", image + ": A as A"}));
    QCOMPARE(dlg_->Header->Text(), std::string("GAMES").append(19, ' '));
    dialogs_.saveName = dir / "again.zuv";
    Click(*dlg_->Button1);
    QCOMPARE(zuv::test::ReadAll(dir / "again.zuv"), zuv::test::ReadAll(dir / "games.zuv"));

    dialogs_.saveName = dir / "games.zuvset";
    dlg_->SourceListSaveSet();
    dlg_ = NewDlg();
    dialogs_.openNames = {dir / "games.zuvset"};
    Menu(*dlg_->SourceList, "Open set...");
    Settle(*dlg_);
    QCOMPARE(Shown(*dlg_->SourceList), (QStringList{image + ": B as B", image + ": A as A"}));
  }

  // Sectors written to `device` since it appeared, as the kernel counts them.
  static std::uint64_t SectorsWritten(const std::string& device) {
    std::ifstream stat("/sys/class/block/" + device.substr(5) + "/stat");
    std::uint64_t field = 0;
    for (int i = 0; i < 7; ++i) stat >> field;
    return field;
  }

  // Builds `set` into `path`, its rows that read `device` reading `image` instead.
  static void BuildSet(zuv::jobs::CardSet set, const std::string& device, const std::string& image,
                       const std::string& path) {
    for (zuv::jobs::SetRow& row : set.rows) {
      if (row.source == device) row.source = image;
    }
    zuv::BuildRequest request;
    zuv::jobs::UseCardSet(set, request);
    request.target = path;
    request.openSource = zuv::platform::OpenFileSource;
    request.expander = zuv::jobs::SourceExpanderFor(zuv::jobs::Containers::Unpacked);
    zuv::test::RecordingReporter reporter;
    QCOMPARE(zuv::BuildImage(request, zuv::platform::OpenFileTarget, reporter).outcome,
             zuv::BuildOutcome::Saved);
  }

  // A card opened as a set ("Open card..." in the drive list's menu): a row for each entry,
  // naming the card, and the card's header. Written back unchanged, nothing is written; with an
  // entry renamed and a program added, only the pieces they touch are, and the card then holds
  // what a full build of the set gives. Saved as it stands, the image is the card's. A write that
  // fails leaves the card's copy in the cache folder past the window, and says where.
  void aCardOpenedChangedAndWrittenBack() {
    zuv::test::TempDir dir;
    const std::string a = dir.File("a.prg", 2500000, 1);
    const std::string b = dir.File("b.prg", 3000, 2);
    const std::string c = dir.File("c.prg", 500, 3);
    BuildSet({"MY CARD", zuv::SourceOrder::AsListed, {{a}, {b}}}, {}, {}, dir / "card.zuv");
    const zuv::test::Bytes image = zuv::test::ReadAll(dir / "card.zuv");
    zuv::test::Bytes bytes = image;
    bytes.resize(8 << 20, 0x5A);
    dir.Write("card", bytes);
    const zuv::test::LoopFile card(dir / "card");
    if (!card.WhyUnavailable().empty()) QSKIP(card.WhyUnavailable().c_str());
    const std::string& device = card.Device();
    drives_.volumes = {{device, 8 << 20, "CARD", ""}};
    drives_.card = device;
    dlg_ = NewDlg();
    const std::unique_ptr<zuv::platform::DriveService> direct =
        zuv::platform::MakeDirectDriveService();
    const zuv::TargetOpener volume = direct->VolumeOpener();
    OpenerOptions failing;
    drives_.opener = [&](const zuv::TargetRequest& request) {
      TargetOpening opening = volume(request);
      if (opening) *opening = std::make_unique<SlowTarget>(std::move(*opening), failing);
      return opening;
    };
    dlg_->MMCList->SetItemIndex(0);
    Menu(*dlg_->MMCList, "Open card...");
    Settle(*dlg_);
    QVERIFY2(dialogs_.messages.isEmpty(), qPrintable(dialogs_.messages.join("\n")));
    QCOMPARE(Shown(*dlg_->SourceList), (QStringList{QString::fromStdString(device + ": A as A"),
                                                    QString::fromStdString(device + ": B as B")}));
    QCOMPARE(dlg_->Header->Text(), std::string("MY CARD").append(17, ' '));
    dialogs_.saveName = dir / "saved.zuv";
    Click(*dlg_->Button1);
    QCOMPARE(zuv::test::ReadAll(dir / "saved.zuv"), image);

    const auto write = [&] {
      dialogs_.answers = {true, false};  // the card overwritten; no other card after it
      dialogs_.messages.clear();
      const std::uint64_t before = SectorsWritten(device);
      dlg_->MMCList->SetItemIndex(0);
      Click(*dlg_->Button2);
      return SectorsWritten(device) - before;
    };
    QCOMPARE(write(), 0u);
    QCOMPARE(dialogs_.messages,
             QStringList{"ZUVImage: Image saved!\nThe card was checked; remove it when its light "
                         "is off."});

    dlg_->SourceList->SetItemIndex(1);
    dialogs_.textAnswer = "BOULDER DASH";
    dlg_->SourceListRename();
    dlg_->FormDropFiles({c});
    Settle(*dlg_);
    const std::uint64_t written = write();
    QVERIFY(written > 0);
    QVERIFY2(written * 512 < image.size(), "only the pieces that changed are written");
    BuildSet(dlg_->CurrentSet(), device, dir / "card.zuv", dir / "full.zuv");
    const zuv::test::Bytes full = zuv::test::ReadAll(dir / "full.zuv");
    const zuv::test::Bytes now = zuv::test::ReadAll(dir / "card");
    QVERIFY(now.size() > full.size());
    QVERIFY(zuv::test::Bytes(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(full.size())) ==
            full);

    // The copy the rows read stays where the write fails, and the message says where.
    failing.failingWrite = 1;
    dlg_->SourceList->SetItemIndex(0);
    dialogs_.textAnswer = "ASTRO";
    dlg_->SourceListRename();
    write();
    QCOMPARE(dialogs_.messages.size(), 1);
    const QRegularExpression kept("kept in (.*card-loop[0-9]+-[0-9-]+\\.zuv)\\.$");
    const QRegularExpressionMatch found = kept.match(dialogs_.messages.front());
    QVERIFY2(found.hasMatch(), qPrintable(dialogs_.messages.front()));
    const std::string copy = found.captured(1).toStdString();
    dlg_.reset();
    QCOMPARE(zuv::test::ReadAll(copy), image);
    std::filesystem::remove(copy);
  }

  // A set whose rows name a card, dropped on a window that never opened the card: the card is
  // read once, through the drive service, into a copy in the cache folder that the rows read
  // (saved, the image is the one the set gives over the card's image), and the copy goes with
  // the window. A card off the removable-drive list is refused, the list left as it was.
  void aSetOfACardDroppedReadsACopyOfIt() {
    zuv::test::TempDir dir;
    const zuv::test::Environment cache("XDG_CACHE_HOME", dir / "cache");
    const std::string a = dir.File("a.prg", 2500, 1);
    const std::string b = dir.File("b.prg", 3000, 2);
    BuildSet({"MY CARD", zuv::SourceOrder::AsListed, {{a}, {b}}}, {}, {}, dir / "card.zuv");
    zuv::test::Bytes bytes = zuv::test::ReadAll(dir / "card.zuv");
    bytes.resize(1 << 20, 0x5A);
    dir.Write("card", bytes);
    const zuv::test::LoopFile card(dir / "card");
    if (!card.WhyUnavailable().empty()) QSKIP(card.WhyUnavailable().c_str());
    const std::string& device = card.Device();
    drives_.card = device;
    const zuv::jobs::CardSet set{
        "MY SET", zuv::SourceOrder::AsListed, {{device, "B", "BOULDER"}, {device, "A", "A"}}};
    const std::string file = dir / "card.zuvset";
    QVERIFY(zuv::jobs::SaveCardSet(set, file).IsOk());
    const auto copies = [&] {
      std::size_t count = 0;
      std::error_code error;
      for (auto it = std::filesystem::directory_iterator(dir / "cache/zuvimage", error);
           !error && it != std::filesystem::directory_iterator(); ++it) {
        ++count;
      }
      return count;
    };

    dlg_ = NewDlg();
    dlg_->FormDropFiles({file});
    Settle(*dlg_);
    QCOMPARE(dialogs_.messages, QStringList{QString::fromStdString(
                                    "ZUVImage: couldn't read the card " + device +
                                    ":\nit is not on the list of removable drives, and no other "
                                    "drive is read.")});
    QVERIFY(dlg_->Rows().empty());
    QCOMPARE(copies(), 0u);

    dlg_.reset();
    dialogs_.messages.clear();
    drives_.volumes = {{device, 1 << 20, "CARD", ""}};
    dlg_ = NewDlg();
    dlg_->FormDropFiles({file});
    Settle(*dlg_);
    QVERIFY2(dialogs_.messages.isEmpty(), qPrintable(dialogs_.messages.join("\n")));
    QCOMPARE(Shown(*dlg_->SourceList),
             (QStringList{QString::fromStdString(device + ": B as BOULDER"),
                          QString::fromStdString(device + ": A as A")}));
    QCOMPARE(copies(), 1u);
    dialogs_.saveName = dir / "saved.zuv";
    Click(*dlg_->Button1);
    BuildSet(set, device, dir / "card.zuv", dir / "expected.zuv");
    QCOMPARE(zuv::test::ReadAll(dir / "saved.zuv"), zuv::test::ReadAll(dir / "expected.zuv"));
    dlg_.reset();
    QCOMPARE(copies(), 0u);
  }

  // Through UDisks2: the card is written, read back, then its drive powered off, in that order;
  // it stays in the list for as long as the service lists it.
  void writtenCardIsPoweredOffThroughUDisks2() {
    using zuv::test::Block;
    using zuv::test::Drive;
    zuv::test::TempDir dir;
    zuv::test::FakeUDisks fake(dir);
    if (!fake.WhyUnavailable().empty()) QSKIP(fake.WhyUnavailable().c_str());
    QVERIFY(fake.Add(Drive("sd", R"("ConnectionBus": "usb", "Removable": true,
                                "CanPowerOff": true, "Vendor": "Generic", "Model": "SD reader")")));
    // The service hands out the device it names: a loop device over the card's bytes.
    const zuv::test::LoopFile card(dir.File("card", 4000000, 0x5A));
    if (!card.WhyUnavailable().empty()) QSKIP(card.WhyUnavailable().c_str());
    QVERIFY(fake.Add(Block("sdx1", "sd", 4000000, card.Number() + R"(, "IdLabel": "HOLIDAY")", "",
                           card.Device())));
    const auto dlg = std::make_unique<TMainDlg>(zuv::platform::ConnectDriveService());
    const QStringList listed = {"/dev/sdx1  HOLIDAY  4.0 MB  Generic SD reader"};
    QTRY_COMPARE_WITH_TIMEOUT(Shown(*dlg->MMCList), listed, 20000);
    dlg->FormDropFiles({dir.File("game.prg", 3000)});
    Settle(*dlg);
    dlg->MMCList->SetItemIndex(0);
    dialogs_.answerYes = true;
    Click(*dlg->Button2);
    QCOMPARE(dialogs_.messages,
             QStringList{"ZUVImage: Image saved!\nThe card was checked and can be removed."});
    const std::string block = std::string(zuv::test::kBlocks) + "sdx1";
    // Its start read for the catalogue to keep what it holds, opened to be read and written
    // (only what changed is written), read back, powered off. The drive list reads each card's
    // start too, to name a card the catalogue knows, and never has a password asked for that.
    QStringList asked;
    for (const QString& line : QString::fromStdString(fake.Log()).split('\n', Qt::SkipEmptyParts)) {
      if (line == QString::fromStdString("OpenForBackup " + block + " silent")) continue;
      asked << line + "\n";
    }
    QVERIFY(QString::fromStdString(fake.Log()).contains(" silent"));
    QCOMPARE(asked.join("").toStdString(),
             "OpenForBackup " + block + " asks\nOpenDevice " + block + " rw asks\nOpenForBackup " +
                 block + " asks\nPowerOff " + zuv::test::kDrives + "sd asks\n");
    QCoreApplication::processEvents();
    QCOMPARE(Shown(*dlg->MMCList), listed);
  }

  // A service that leaves the bus is said so in the list, below what the machine itself lists;
  // that line is no drive.
  void driveListSaysWhenTheServiceIsLost() {
    zuv::test::TempDir dir;
    zuv::test::FakeUDisks fake(dir);
    if (!fake.WhyUnavailable().empty()) QSKIP(fake.WhyUnavailable().c_str());
    const auto dlg = std::make_unique<TMainDlg>(zuv::platform::ConnectDriveService());
    QTRY_VERIFY_WITH_TIMEOUT(dlg->DriveAnswers() > 0, 20000);
    fake.StopService();
    const QString lost = "the disk service went away (it left the bus)";
    QTRY_VERIFY_WITH_TIMEOUT(!Shown(*dlg->MMCList).isEmpty() && Shown(*dlg->MMCList).back() == lost,
                             20000);
    const int last = dlg->MMCList->Count() - 1;
    QVERIFY(dlg->MMCList->ItemGreyed(last));
    dlg->MMCList->SetItemIndex(last);
    GiveAFile(*dlg);
    Click(*dlg->Button2);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: please select target drive first!"});
  }

  // The list is asked for off the window's thread: however long the service takes, the window
  // goes on, and the list fills in when the answer comes.
  void windowStaysAliveWhileTheServiceStalls() {
    std::promise<void> answer;
    drives_.stall = answer.get_future().share();
    auto dlg = std::make_unique<TMainDlg>(std::make_unique<FakeDrives>(drives_));
    dlg->Show();
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    QTest::qWait(200);
    QVERIFY(ticks >= 5);
    QCOMPARE(dlg->MMCList->Count(), 0);
    answer.set_value();
    QTRY_COMPARE(dlg->MMCList->Count(), 2);
    drives_.stall = {};
  }

  void writeToCardNeedsASelectedDrive() {
    GiveAFile(*dlg_);
    Click(*dlg_->Button2);
    drives_.volumes.clear();
    std::unique_ptr<TMainDlg> empty = NewDlg();
    GiveAFile(*empty);
    Click(*empty->Button2);
    QCOMPARE(dialogs_.messages, (QStringList{"ZUVImage: please select target drive first!",
                                             "ZUVImage: please select target drive first!"}));
    QVERIFY(dialogs_.questions.isEmpty());
    QVERIFY(volumeOpens_.empty());
  }

  // The question names the card and what happens to it; a card too small for the image is
  // greyed and refused before any question.
  void writeToCardAsksFirst() {
    drives_.volumes = {{"/dev/sdc", 256000000, "HOLIDAY", "/media/user/HOLIDAY"}};
    drives_.volumes[0].vendor = "Generic";
    drives_.volumes[0].model = "SD reader";
    dlg_ = NewDlg();
    GiveAFile(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.questions,
             QStringList{"OVERWRITE DRIVE: Are you sure that you want to overwrite drive "
                         "/dev/sdc with the ZUV image?\n\n"
                         "HOLIDAY, 256.0 MB, Generic SD reader. Everything on it will be "
                         "replaced; it is mounted at /media/user/HOLIDAY and will be unmounted "
                         "first."});
    QVERIFY(volumeOpens_.empty());
    QVERIFY(dialogs_.messages.isEmpty());
  }

  // Each drive item names the card: device or letter first, label or "no label", size, and
  // the reader's vendor and model where known.
  void driveItemsNameTheCard_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("vendor");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("shown");
    QTest::newRow("label, vendor and model") << "/dev/sdb1"
                                             << "HOLIDAY"
                                             << "Generic"
                                             << "SD reader"
                                             << "/dev/sdb1  HOLIDAY  256.0 MB  Generic SD reader";
    QTest::newRow("no label") << "/dev/sdb1"
                              << ""
                              << ""
                              << ""
                              << "/dev/sdb1  no label  256.0 MB";
    QTest::newRow("model alone") << "/dev/mmcblk0p1"
                                 << "CARD"
                                 << ""
                                 << "SD32G"
                                 << "/dev/mmcblk0p1  CARD  256.0 MB  SD32G";
    QTest::newRow("vendor alone") << "/dev/sdc"
                                  << ""
                                  << "Kingston"
                                  << ""
                                  << "/dev/sdc  no label  256.0 MB  Kingston";
    QTest::newRow("drive letter") << "E:\\"
                                  << "HOLIDAY"
                                  << ""
                                  << ""
                                  << "E:\\  HOLIDAY  256.0 MB";
  }
  void driveItemsNameTheCard() {
    QFETCH(QString, device);
    QFETCH(QString, label);
    QFETCH(QString, vendor);
    QFETCH(QString, model);
    QFETCH(QString, shown);
    RemovableVolume volume(device.toStdString(), 256000000, label.toStdString(),
                           "/media/user/CARD");
    volume.vendor = vendor.toStdString();
    volume.model = model.toStdString();
    drives_.volumes = {volume};
    dlg_ = NewDlg();
    QCOMPARE(Shown(*dlg_->MMCList), QStringList{shown});
    QCOMPARE(Widget(*dlg_->MMCList)->item(0)->toolTip(), shown + "\nmounted at /media/user/CARD");
    QCOMPARE(dlg_->MMCList->ItemText(0), device.toStdString());
  }

  // A card too small for the image says so in words, in the list's own colour, and is refused
  // at once; the drive list cuts no item, however long: it scrolls sideways.
  void cardTooSmallIsRefusedAtOnce() {
    zuv::test::TempDir dir;
    RemovableVolume reader("/dev/mmcblk0p1", 40000, "HOLIDAY2026", "");
    reader.vendor = "Generic-Multi-Card";
    reader.model = "USB3.0 SD/MMC/MS Reader Model 9";
    drives_.volumes = {{"/dev/sdc", 40000, "", ""}, reader};
    dlg_ = NewDlg();
    dlg_->FormDropFiles({dir.File("big.prg", 100000)});
    Settle(*dlg_);
    const QString longItem =
        "/dev/mmcblk0p1  HOLIDAY2026  40 kB  Generic-Multi-Card USB3.0 SD/MMC/MS Reader Model 9  "
        "too small";
    QCOMPARE(Shown(*dlg_->MMCList),
             (QStringList{"/dev/sdc  no label  40 kB  too small", longItem}));
    QVERIFY(!dlg_->MMCList->ItemGreyed(0));
    QListWidget* drives = Widget(*dlg_->MMCList);
    QVERIFY(!drives->item(0)->data(Qt::ForegroundRole).isValid());
    QCOMPARE(QString::fromStdString(dlg_->MMCList->ShownText(1)), longItem);
    // The window widened for it, as far as the screen lets it: here the whole item shows.
    dlg_->Show();
    QTRY_VERIFY(drives->viewport()->width() >= drives->visualItemRect(drives->item(1)).right());
    QVERIFY(Widget(*dlg_)->width() > 367);
    QCOMPARE(drives->horizontalScrollBar()->maximum(), 0);
    // A list narrower than its items (past the screen's width) scrolls sideways instead.
    drives->resize(200, drives->height());
    QTRY_VERIFY(drives->horizontalScrollBar()->maximum() > 0);
    drives_.volumes.pop_back();
    dlg_ = NewDlg();
    dlg_->FormDropFiles({dir.File("big.prg", 100000)});
    Settle(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.messages,
             QStringList{"ZUVImage: the image (133 kB) doesn't fit on this card (40 kB)!"});
    QVERIFY(dialogs_.questions.isEmpty());
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Backspace);  // an empty list fits
    QCOMPARE(Shown(*dlg_->MMCList), QStringList{"/dev/sdc  no label  40 kB"});
  }

  // "Save as Image..." and "Write to MMC card..." wait for files, Ctrl+S too; emptying the
  // list disables them again, undoing it enables them.
  void imageButtonsWaitForFiles() {
    QVERIFY(!dlg_->Button1->Enabled());
    QVERIFY(!dlg_->Button2->Enabled());
    dlg_->Show();
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialogs_.saveDialogs.isEmpty());
    GiveAFile(*dlg_);
    QVERIFY(dlg_->Button1->Enabled());
    QVERIFY(dlg_->Button2->Enabled());
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Backspace);
    QVERIFY(!dlg_->Button1->Enabled());
    QVERIFY(!dlg_->Button2->Enabled());
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(dlg_->Button1->Enabled());
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(dialogs_.saveDialogs.size(), 1);
  }

  // A source that is slow to read holds up no more than its own rows: meanwhile the window
  // takes keys and removes rows, the status line says what is read, and the save and write
  // buttons wait, Ctrl+S too. The drops made meanwhile come after it, in the order dropped.
  void slowSourceKeepsTheWindowAlive() {
    zuv::test::TempDir dir;
    const std::string first = dir.File("first.prg", 10);
    const std::string slow = dir.File("games.prg", 20);
    const std::string b = dir.File("b.prg", 30);
    const std::string c = dir.File("c.prg", 40);
    zuv::test::SlowFiles files(slow);
    dlg_->ReadFilesWith(files.Opener());
    dlg_->Show();
    GiveAFile(*dlg_);
    dlg_->FormDropFiles({first});
    Settle(*dlg_);
    dlg_->FormDropFiles({slow, b});
    dlg_->FormDropFiles({c});
    QVERIFY(QTest::qWaitFor([&] { return files.Waiting(); }));
    QVERIFY(dlg_->Reading());
    QCOMPARE(Widget(*dlg_->StatusLine)->text(),
             QString("Reading games.prg... (1 more waiting) Saving and writing wait until it is "
                     "read."));
    QVERIFY(!dlg_->Button1->Enabled());
    QVERIFY(!dlg_->Button2->Enabled());
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_S, Qt::ControlModifier);
    QVERIFY(dialogs_.saveDialogs.isEmpty());
    Menu(*dlg_->SourceList, "Save set...");
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: The set is saved once every file dropped "
                                            "is read: games.prg is still being read."});
    dlg_->SourceList->SetItemIndex(0);
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Delete);
    QCOMPARE(dlg_->SourceList->Items(), std::vector<std::string>{first});

    files.Release();
    Settle(*dlg_);
    QCOMPARE(dlg_->SourceList->Items(), (std::vector<std::string>{first, slow, b, c}));
    QVERIFY(dlg_->Button1->Enabled());
    QVERIFY(dlg_->Button2->Enabled());
    QCOMPARE(Widget(*dlg_->StatusLine)->text(), QString("4 entries, 34 kB"));
    // Dropped on a list left as it was, a file is read and the image laid out off the window's
    // thread alone: nothing of the drop is opened on the window's.
    const std::string d = dir.File("d.prg", 50);
    dlg_->FormDropFiles({d});
    Settle(*dlg_);
    QCOMPARE(Widget(*dlg_->StatusLine)->text(), QString("5 entries, 35 kB"));
    QVERIFY(!files.OpenedOn(d, std::this_thread::get_id()));
    QVERIFY(files.OpenedOn(slow, std::this_thread::get_id()));  // laid out again after Delete
    // A folder's row chosen is described as it was read: nothing in it is read again here.
    const std::string inside = dir.File("tools/inside.prg", 60);
    dlg_->FormDropFiles({dir / "tools"});
    Settle(*dlg_);
    dlg_->SourceList->SetItemIndex(5);
    QCOMPARE(Widget(*dlg_->EntryLine)->text(),
             QString("\"TOOLS\" (DIR): 33280 bytes, 132 blocks, holds 1 program"));
    QVERIFY(!files.OpenedOn(inside, std::this_thread::get_id()));
    dlg_.reset();  // before the files it opens with
  }

  // A dropped container is read once, off the window's thread: renaming, moving or deleting
  // another row, keeping it as one file and unpacking it again lay the image out from what the
  // read kept, opening it no more; the image saved still reads its bytes, exact.
  void changesToTheListReadNoContainerAgain() {
    zuv::test::TempDir dir;
    dir.File("first.prg", 300, 1);
    dir.File("two.prg", 700, 2);
    if (!zuv::test::RunIn(dir, "cc1541 -q -f hello -w first.prg -f second -w two.prg games.d64")) {
      QSKIP("cc1541 is not installed");
    }
    const std::string games = dir / "games.d64";
    const std::string a = dir.File("a.prg", 100, 3);
    const std::string b = dir.File("b.prg", 200, 4);
    zuv::test::SlowFiles files("");
    dlg_->ReadFilesWith(files.Opener());
    dlg_->FormDropFiles({a, games, b});
    Settle(*dlg_);
    dlg_->SourceListShowListing();
    const std::size_t read = files.Opens(games);
    QVERIFY(read > 0);
    const auto select = [&](const std::string& path) {
      const std::vector<std::string> items = dlg_->SourceList->Items();
      dlg_->SourceList->SetItemIndex(
          static_cast<int>(std::find(items.begin(), items.end(), path) - items.begin()));
    };
    struct Step {
      const char* what;
      std::string select;
      std::function<void()> act;
    };
    const std::vector<Step> steps{
        {"renamed", a,
         [&] {
           dialogs_.textAnswer = "ASTRO";
           Menu(*dlg_->SourceList, "Rename...");
         }},
        {"moved", b,
         [&] { QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Up, Qt::ControlModifier); }},
        {"kept", games, [&] { Menu(*dlg_->SourceList, "Keep as one file"); }},
        {"unpacked", games, [&] { Menu(*dlg_->SourceList, "Unpack"); }},
        {"deleted", a, [&] { QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Delete); }},
        {"header", "", [&] { dlg_->Header->SetText("CHANGED"); }},
    };
    for (const Step& step : steps) {
      if (!step.select.empty()) select(step.select);
      step.act();
      QVERIFY2(files.Opens(games) == read, step.what);
      QVERIFY2(!files.OpenedOn(games, std::this_thread::get_id()), step.what);
    }
    QCOMPARE(Shown(*dlg_->SourceList), (QStringList{QString::fromStdString(b),
                                                    QString::fromStdString(games) + " (2 programs)",
                                                    "    HELLO", "    SECOND"}));
    QVERIFY(Widget(*dlg_->StatusLine)->text().startsWith("3 entries, "));

    dialogs_.saveName = dir / "saved.zuv";
    Click(*dlg_->Button1);
    QVERIFY(dialogs_.messages.contains("ZUVImage: Image saved!"));
    zuv::BuildRequest request;
    request.sources = {b, games};
    request.header = "CHANGED";
    request.target = dir / "expected.zuv";
    request.order = zuv::SourceOrder::AsListed;
    request.expander = zuv::jobs::SourceExpanderFor(zuv::jobs::Containers::Unpacked);
    request.openSource = zuv::platform::OpenFileSource;
    zuv::test::RecordingReporter reporter;
    QCOMPARE(zuv::BuildImage(request, zuv::platform::OpenFileTarget, reporter).outcome,
             zuv::BuildOutcome::Saved);
    QVERIFY(zuv::test::ReadAll(*dialogs_.saveName) == zuv::test::ReadAll(dir / "expected.zuv"));
    QVERIFY(files.Opens(games) > read);  // the build reads the disk itself

    // Written again since, the disk is read again at the next change: one program now.
    QVERIFY(zuv::test::RunIn(dir, "rm games.d64 && cc1541 -q -f hello -w first.prg games.d64"));
    dlg_->SourceList->SetItemIndex(0);
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(Widget(*dlg_->StatusLine)->text().left(11), QString("2 entries, "));
    dlg_.reset();  // before the files it opens with
  }

  // Closed while a source is read, the window goes at once and its end waits only for the read's
  // next piece: nothing more is opened, and no row comes after it.
  void closingWhileReadingStopsTheRead() {
    zuv::test::TempDir dir;
    const std::string slow = dir.File("games.prg", 20);
    const std::string after = dir.File("after.prg", 30);
    zuv::test::SlowFiles files(slow);
    dlg_->ReadFilesWith(files.Opener());
    dlg_->Show();
    dlg_->FormDropFiles({slow, after});
    QVERIFY(QTest::qWaitFor([&] { return files.Waiting(); }));
    dlg_->Close();
    QVERIFY(!Widget(*dlg_)->isVisible());
    std::thread release([&files] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      files.Release();
    });
    dlg_.reset();
    release.join();
    QCOMPARE(files.Opened(), std::vector<std::string>{slow});
  }

  // A list reached with Tab shows it has the focus, an empty one too, with its hint or without.
  void emptyListsShowTheirFocus() {
    drives_.volumes.clear();
    dlg_ = NewDlg();
    dlg_->Show();
    QApplication::setActiveWindow(Widget(*dlg_));
    const struct {
      QListWidget* list;
      QWidget* before;  // Tab from here reaches the list
      Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {Widget(*dlg_->MMCList), Widget(*dlg_->Header), Qt::NoModifier},
        {Widget(*dlg_->SourceList), Widget(*dlg_->AddFilesButton), Qt::ShiftModifier},
    };
    for (const auto& c : cases) {
      QCOMPARE(c.list->count(), 0);
      c.before->setFocus();
      QTRY_VERIFY(c.before->hasFocus());
      const QImage unfocused = c.list->viewport()->grab().toImage();
      QTest::keyClick(c.before, Qt::Key_Tab, c.modifiers);
      QTRY_VERIFY(c.list->hasFocus());
      QVERIFY(c.list->viewport()->grab().toImage() != unfocused);
    }
  }

  // The window is resizable: the lists and the full-width rows grow with it, the buttons keep
  // to its right edge and the rows below the lists to its bottom; it gets no smaller than its
  // least size, where nothing overlaps.
  void windowGrowsWithItsLists() {
    QWidget* form = Widget(*dlg_);
    dlg_->Show();
    form->resize(367 + 200, 443 + 90);
    QCOMPARE(Widget(*dlg_->SourceList)->geometry(), QRect(8, 24, 201 + 200, 250 + 60));
    QCOMPARE(Widget(*dlg_->EntryLine)->geometry(), QRect(8, 278 + 60, 290 + 200, 13));
    QCOMPARE(Widget(*dlg_->Button1)->geometry(), QRect(216 + 200, 64, 137, 25));
    QCOMPARE(Widget(*dlg_->Header)->geometry(), QRect(56, 296 + 60, 305 + 200, 21));
    QCOMPARE(Widget(*dlg_->MMCList)->geometry(), QRect(8, 338 + 60, 353 + 200, 52 + 30));
    QCOMPARE(Widget(*dlg_->ProgressBar)->geometry(), QRect(8, 396 + 90, 353 + 200, 16));
    QCOMPARE(Widget(*dlg_->CancelButton)->geometry(), QRect(288 + 200, 416 + 90, 73, 21));
    form->resize(100, 100);
    QCOMPARE(form->size(), QSize(367, 431));
    QCOMPARE(Widget(*dlg_->SourceList)->geometry(), QRect(8, 24, 201, 250 - 12));
    const QRect entryLine = Widget(*dlg_->EntryLine)->geometry();
    QVERIFY(!entryLine.intersects(Widget(*dlg_->Label6)->geometry()));
    QVERIFY(!entryLine.intersects(Widget(*dlg_->SourceList)->geometry()));
    QVERIFY(entryLine.bottom() < Widget(*dlg_->Header)->geometry().top());
    QVERIFY(Widget(*dlg_->Label6)->geometry().bottom() < Widget(*dlg_->Header)->geometry().top());
    QVERIFY(Widget(*dlg_->AddFolderButton)->geometry().bottom() <
            Widget(*dlg_->Label4)->geometry().top());
    for (QWidget* child : form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      QVERIFY2(form->rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
  }

  // A long path is cut in the middle, so that its file name shows; the item keeps the path.
  void longPathsShowTheirFileName() {
    const std::string path =
        "/home/someuser/Downloads/collections/the-big-archive-of-games/1984/a-long-game-name.prg";
    dlg_->FormDropFiles({path});
    Settle(*dlg_);
    const std::string shown = dlg_->SourceList->ShownText(0);
    QVERIFY2(shown.size() < path.size(), shown.c_str());
    QVERIFY2(shown.rfind("/a-long-game-name.prg") == shown.size() - 21, shown.c_str());
    QVERIFY2(shown.rfind("/home", 0) == 0, shown.c_str());
    QCOMPARE(dlg_->SourceList->Items(), std::vector<std::string>{path});
    QCOMPARE(Widget(*dlg_->SourceList)->item(0)->toolTip(), QString::fromStdString(path));

    zuv::test::TempDir dir;
    const std::string game = dir.File("game.prg", 4000);
    dlg_->FormDropFiles({game});
    Settle(*dlg_);
    QCOMPARE(Widget(*dlg_->SourceList)->item(1)->toolTip(),
             QString::fromStdString(game + "\n4 kB"));
  }

  // Hundreds of names that differ only in their number stay apart: what is cut is the folders,
  // all of them where need be, and of a name too long on its own its start, never its number.
  void longNamesKeepTheirNumbers_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shownEnd");
    QTest::newRow("folders cut") << "/home/someuser/Downloads/collections/the-big-archive/1984"
                                 << "part-%1.prg"
                                 << "/part-%1.prg";
    QTest::newRow("folders gone") << "/home/someuser/Downloads"
                                  << "the-complete-collection-part-%1.prg"
                                  << "collection-part-%1.prg";
    QTest::newRow("name cut at its start")
        << "/srv"
        << "the-complete-collection-of-everything-that-was-ever-made-part-%1.prg"
        << "-part-%1.prg";
  }
  void longNamesKeepTheirNumbers() {
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, shownEnd);
    for (const char* number : {"0417", "0418"}) {
      dlg_->FormDropFiles({(folder + "/" + name.arg(number)).toStdString()});
      Settle(*dlg_);
    }
    for (int row = 0; row < 2; ++row) {
      const QString shown = QString::fromStdString(dlg_->SourceList->ShownText(row));
      QVERIFY2(shown.endsWith(shownEnd.arg(row == 0 ? "0417" : "0418")), qPrintable(shown));
      QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
      const QListWidget* list = Widget(*dlg_->SourceList);
      QVERIFY(list->fontMetrics().horizontalAdvance(shown) <=
              list->visualItemRect(list->item(row)).width());
    }
  }

  // Enter and Escape on the system's own question both answer No.
  void enterAndEscapeOnTheQuestionWriteNothing_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("enter") << int(Qt::Key_Return);
    QTest::newRow("escape") << int(Qt::Key_Escape);
  }
  void enterAndEscapeOnTheQuestionWriteNothing() {
    QFETCH(int, key);
    vcl::SetModalDialogs(nullptr);
    GiveAFile(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    QString asked;
    QTimer::singleShot(50, [&] {
      QWidget* box = QApplication::activeModalWidget();
      if (!box) return;
      asked = box->windowTitle();
      QTest::keyClick(box, Qt::Key(key));
    });
    Click(*dlg_->Button2);
    QCOMPARE(asked, QString("OVERWRITE DRIVE"));
    QVERIFY(volumeOpens_.empty());
  }

  // After the write the card is read back, then released; a card that reads back other bytes
  // is reported with the first one's offset and not called saved.
  void writtenCardIsCheckedThenReleased_data() {
    QTest::addColumn<int>("damaged");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("calls");
    QTest::newRow("as written") << -1
                                << QStringList{"ZUVImage: Image saved!\nThe card was checked; "
                                               "remove it when its light is off."}
                                << 2;
    QTest::newRow("a byte differs")
        << 33000
        << QStringList{"ZUVImage: card verification failed!\nthe bytes read back differ at "
                       "offset 33000"}
        << 1;
  }
  void writtenCardIsCheckedThenReleased() {
    QFETCH(int, damaged);
    QFETCH(QStringList, messages);
    QFETCH(int, calls);
    zuv::test::TempDir dir;
    const std::string card = dir.File("card.img", 100000, 7);
    drives_.volumes = {{card, 100000, "", ""}};
    dlg_ = NewDlg();
    OpenerOptions options;
    // The card keeps one byte other than written, as a failing card may.
    if (damaged >= 0) {
      options.afterCommit = [card, damaged] {
        std::fstream file(card, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(damaged);
        file.put('\x5A');
      };
    }
    drives_.opener = Opener(volumeOpens_, options);
    dlg_->FormDropFiles({dir.File("game.prg", 2000)});
    Settle(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answerYes = true;
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.messages, messages);
    QCOMPARE(volumeOpens_.size(), 1u);
    QCOMPARE(volumeOpens_[0].mode, BuildMode::UpdateInPlace);
    const std::vector<std::string> expected = {"verify " + card, "eject " + card};
    QCOMPARE(drives_.calls, std::vector<std::string>(expected.begin(), expected.begin() + calls));
    QCOMPARE(zuv::test::ReadAll(card).size(), 100000u);  // neither shortened nor grown
    QCOMPARE(dlg_->ProgressBar->Position(), 0);
    QCOMPARE(dlg_->MMCList->Count(), 1);
  }
  // After a card is written the window offers another: the next card that appears is named
  // in the usual question and Yes writes the same image to it; No ends the round, and a card
  // that comes after that is asked about by no one.
  void writeAnotherCardAsksForTheNextOne() {
    zuv::test::TempDir dir;
    const std::string first = dir.File("first.img", 100000, 7);
    const std::string second = dir.File("second.img", 100000, 7);
    drives_.volumes = {{first, 100000, "", ""}};
    dlg_.reset();  // its watch goes before the new window's starts
    dlg_ = NewDlg();
    dlg_->FormDropFiles({dir.File("game.prg", 2000)});
    Settle(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answers = {true, true, true, false};
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.questions.size(), 2);
    QVERIFY(dialogs_.questions[1].startsWith("Write another card: "));
    // The source list may change meanwhile: the round writes the image it began with.
    dlg_->FormDropFiles({dir.File("other.prg", 5000)});
    Settle(*dlg_);

    ChangeDrives({{first, 100000, "", ""}, {second, 100000, "", ""}});
    QTRY_COMPARE_WITH_TIMEOUT(dialogs_.questions.size(), 4, 20000);
    QVERIFY(dialogs_.questions[2].startsWith(QString::fromStdString(
        "OVERWRITE DRIVE: Are you sure that you want to overwrite drive " + second)));
    QVERIFY(dialogs_.questions[3].startsWith("Write another card: "));
    QCOMPARE(zuv::test::ReadAll(second), zuv::test::ReadAll(first));

    ChangeDrives({{first, 100000, "", ""},
                  {second, 100000, "", ""},
                  {dir.File("third.img", 100000, 7), 100000, "", ""}});
    QCoreApplication::processEvents();
    QCOMPARE(dialogs_.questions.size(), 4);
    QCOMPARE(volumeOpens_.size(), 2u);
  }

  // Several cards selected are written at once after one question naming them all, and one
  // message says what became of each; one too small stops them all before any is touched.
  void severalSelectedCardsAreWrittenAtOnce() {
    zuv::test::TempDir dir;
    const std::string first = dir.File("first.img", 100000, 7);
    const std::string second = dir.File("second.img", 100000, 7);
    const std::string small = dir.File("small.img", 1000, 7);
    drives_.volumes = {{first, 100000, "", ""}, {second, 100000, "", ""}, {small, 1000, "", ""}};
    dlg_ = NewDlg();
    dlg_->FormDropFiles({dir.File("game.prg", 2000)});
    Settle(*dlg_);
    dlg_->MMCList->SetItemSelected(0, true);
    dlg_->MMCList->SetItemSelected(2, true);
    dialogs_.answerYes = true;
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY(dialogs_.messages[0].endsWith(QString::fromStdString(
        ") doesn't fit on these cards; none was written:\n" + small + " (1 kB)")));
    QVERIFY(dialogs_.questions.isEmpty());
    QVERIFY(volumeOpens_.empty());

    dialogs_.messages.clear();
    dlg_->MMCList->SetItemSelected(2, false);
    dlg_->MMCList->SetItemSelected(1, true);
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY(dialogs_.questions[0].contains(QString::fromStdString(
        "Are you sure that you want to overwrite the drives " + first + " and " + second)));
    const QString done = "Image saved! The card was checked; remove it when its light is off.";
    QCOMPARE(dialogs_.messages,
             QStringList{QString::fromStdString("ZUVImage: " + first + ": ") + done +
                         QString::fromStdString("\n" + second + ": ") + done});
    QCOMPARE(volumeOpens_.size(), 2u);
    const zuv::test::Bytes image = zuv::test::ReadAll(first);
    QCOMPARE(zuv::test::ReadAll(second), image);
    QVERIFY(image != zuv::test::Pattern(100000, 7));
    QCOMPARE(drives_.calls, (std::vector<std::string>{"verify " + first, "verify " + second,
                                                      "eject " + first, "eject " + second}));
    // Both stay selected for the next round.
    QCOMPARE(dlg_->MMCList->Selected(), (std::vector<int>{0, 1}));
  }

  // Checked cards are written, not the selected one: Space checks the item with the focus, a
  // screen reader hears the check, and the checks stay over the list's filling again.
  void checkedCardsAreWrittenNotTheSelectedOne() {
    zuv::test::TempDir dir;
    const std::string first = dir.File("first.img", 100000, 7);
    const std::string second = dir.File("second.img", 100000, 7);
    const std::string third = dir.File("third.img", 100000, 7);
    drives_.volumes = {{first, 100000, "", ""}, {second, 100000, "", ""}, {third, 100000, "", ""}};
    dlg_.reset();  // its watch goes before the new window's starts
    dlg_ = NewDlg();
    dlg_->FormDropFiles({dir.File("game.prg", 2000)});
    Settle(*dlg_);
    QListWidget* list = Widget(*dlg_->MMCList);
    list->setFocus();
    list->setCurrentRow(0);
    QTest::keyClick(list, Qt::Key_Space);
    list->setCurrentRow(2);
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(dlg_->MMCList->Checked(), (std::vector<int>{0, 2}));
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(list)->child(2);
    QVERIFY(item && item->state().checkable && item->state().checked);
    QVERIFY(!QAccessible::queryAccessibleInterface(list)->child(1)->state().checked);
    ChangeDrives(drives_.volumes);
    QCOMPARE(dlg_->MMCList->Checked(), (std::vector<int>{0, 2}));

    dlg_->MMCList->SetItemIndex(1);
    dialogs_.answerYes = true;
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY(dialogs_.questions[0].contains(QString::fromStdString(
        "Are you sure that you want to overwrite the drives " + first + " and " + third)));
    QCOMPARE(volumeOpens_.size(), 2u);
    QCOMPARE(zuv::test::ReadAll(second), zuv::test::Pattern(100000, 7));
    QCOMPARE(zuv::test::ReadAll(first), zuv::test::ReadAll(third));

    // With the checks taken away, the selected card is the one written.
    dlg_->MMCList->SetItemChecked(0, false);
    dlg_->MMCList->SetItemChecked(2, false);
    dialogs_.questions.clear();
    dialogs_.answers = {true, false};  // the card's question, then no other card
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.questions.size(), 2);
    QVERIFY(dialogs_.questions[0].contains(QString::fromStdString("overwrite drive " + second)));
    QCOMPARE(zuv::test::ReadAll(second), zuv::test::ReadAll(first));
  }

  // A card the catalogue knows is named in the drive list by the image it holds, in whatever
  // reader it is, and the question before it is overwritten says what it holds.
  void knownCardIsNamedByWhatItHolds() {
    zuv::test::TempDir dir;
    const zuv::test::Environment data("XDG_DATA_HOME", dir / "data");
    const std::string card = dir.File("card.img", 100000, 7);
    drives_.volumes = {{card, 100000, "HOLIDAY", ""}};
    dlg_.reset();
    dlg_ = NewDlg();
    dlg_->FormDropFiles({dir.File("game.prg", 2000)});
    Settle(*dlg_);
    dlg_->Header->SetText("GAMES 7");
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answers = {true, false};
    Click(*dlg_->Button2);
    QVERIFY(dialogs_.questions.size() == 2 && !dialogs_.questions[0].contains("It holds"));

    // The same card in another reader.
    const std::string other = dir / "other.img";
    std::filesystem::copy_file(card, other);
    ChangeDrives({{other, 100000, "HOLIDAY", ""}});
    const QRegularExpression written(QString::fromStdString(
        "^" + QRegularExpression::escape(QString::fromStdString(other)).toStdString() +
        "  GAMES 7  100 kB  written \\d{4}-\\d\\d-\\d\\d, 1 program$"));
    QVERIFY2(written.match(Shown(*dlg_->MMCList).value(0)).hasMatch(),
             qPrintable(Shown(*dlg_->MMCList).value(0)));
    dialogs_.questions.clear();
    dialogs_.answers = {false};
    dlg_->MMCList->SetItemIndex(0);
    Click(*dlg_->Button2);
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY2(dialogs_.questions[0].contains(
                 QRegularExpression("It holds the card image GAMES 7 with 1 program, written "
                                    "\\d{4}-\\d\\d-\\d\\d\\.$")),
             qPrintable(dialogs_.questions[0]));
  }

  // A card just written is named by what it holds now, after a write and after a restore,
  // without the drives changing. The new list, shown while "Write another card" is asked,
  // asks for no card over that question.
  void writtenCardIsNamedByWhatItHoldsNow() {
    zuv::test::TempDir dir;
    const zuv::test::Environment data("XDG_DATA_HOME", dir / "data");
    const std::string card = dir.File("card.img", 100000, 7);
    const std::string other = dir.File("other.img", 100000, 7);
    drives_.volumes = {{card, 100000, "HOLIDAY", ""}, {other, 100000, "", ""}};
    dlg_.reset();
    dlg_ = NewDlg();
    const auto named = [this](const std::string& header) {
      return QTest::qWaitFor([&] {
        return Shown(*dlg_->MMCList)
            .value(0)
            .contains(QString::fromStdString("  " + header + "  "));
      });
    };
    bool namedWhileAsked = false;
    dialogs_.whileAsking = [&](const std::string& caption) {
      if (caption != "Write another card") return;
      namedWhileAsked = named("GAMES 7");
      QCoreApplication::processEvents();
    };
    dlg_->FormDropFiles({dir.File("game.prg", 2000, 1)});
    Settle(*dlg_);
    dlg_->Header->SetText("GAMES 7");
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answers = {true, false};
    Click(*dlg_->Button2);
    QVERIFY(namedWhileAsked);
    QCOMPARE(dialogs_.questions.size(), 2);
    QCOMPARE(Shown(*dlg_->MMCList).value(1), QString::fromStdString(other + "  no label  100 kB"));

    dialogs_.whileAsking = nullptr;
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Backspace);
    dlg_->FormDropFiles({dir.File("tools.prg", 3000, 2)});
    Settle(*dlg_);
    dlg_->Header->SetText("TOOLS");
    dialogs_.answers = {true, false};
    Click(*dlg_->Button2);
    QVERIFY2(named("TOOLS"), qPrintable(Shown(*dlg_->MMCList).value(0)));

    QTest::keyClick(Widget(*dlg_), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(dlg_->FindDlg);
    QTest::keyClicks(Widget(*dlg_->FindDlg->FindEdit), "game");
    QCOMPARE(dlg_->FindDlg->Results->Count(), 1);
    dialogs_.answers = {true};
    Click(*dlg_->FindDlg->RestoreButton);
    QVERIFY2(named("GAMES 7"), qPrintable(Shown(*dlg_->MMCList).value(0)));
  }

  // Ctrl+F finds the cards holding an entry by part of its name, each with the card and when it
  // was written; Restore gives the card chosen in the drive list the image that write put on
  // its card, byte for byte, after the question a write asks.
  void findOnCardsAndRestore() {
    zuv::test::TempDir dir;
    const zuv::test::Environment data("XDG_DATA_HOME", dir / "data");
    const std::string card = dir.File("card.img", 100000, 7);
    drives_.volumes = {{card, 100000, "HOLIDAY", ""}};
    dlg_.reset();
    dlg_ = NewDlg();
    dlg_->FormDropFiles({dir.File("game.prg", 2000, 1)});
    Settle(*dlg_);
    dlg_->Header->SetText("GAMES 7");
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answers = {true, false};
    Click(*dlg_->Button2);
    const zuv::test::Bytes first = zuv::test::ReadAll(card);
    // Overwritten with another image: the first is kept.
    QTest::keyClick(Widget(*dlg_->SourceList), Qt::Key_Backspace);
    dlg_->FormDropFiles({dir.File("tools.prg", 3000, 2)});
    Settle(*dlg_);
    dlg_->Header->SetText("TOOLS");
    dialogs_.answers = {true, false};
    Click(*dlg_->Button2);
    QVERIFY(zuv::test::ReadAll(card) != first);

    QTest::keyClick(Widget(*dlg_), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(dlg_->FindDlg && dlg_->FindDlg->Visible());
    TFindCardsDlg& find = *dlg_->FindDlg;
    QCOMPARE(find.Results->Count(), 2);  // every card written, newest first
    QVERIFY(Shown(*find.Results)[0].startsWith("TOOLS, 1 program, written "));
    QTest::keyClicks(Widget(*find.FindEdit), "aM");
    QCOMPARE(find.Results->Count(), 1);
    const QRegularExpression row(QString::fromStdString(
        "^\"GAME\"  PRG  2000 bytes  in GAMES 7, written \\d{4}-\\d\\d-\\d\\d "
        "\\d\\d:\\d\\d to " +
        QRegularExpression::escape(QString::fromStdString(card)).toStdString() +
        " \\(HOLIDAY\\), kept$"));
    QVERIFY2(row.match(Shown(*find.Results)[0]).hasMatch(), qPrintable(Shown(*find.Results)[0]));
    QCOMPARE(Widget(*find.StatusLine)->text(), QString("1 card or image holds it."));

    dialogs_.questions.clear();
    dialogs_.messages.clear();
    dialogs_.answers = {false};
    Click(*find.RestoreButton);
    QCOMPARE(dialogs_.questions.size(), 1);
    QVERIFY2(dialogs_.questions[0].startsWith(QString::fromStdString(
                 "RESTORE DRIVE: Are you sure that you want to overwrite drive " + card)),
             qPrintable(dialogs_.questions[0]));
    QVERIFY(dialogs_.questions[0].contains(
        QRegularExpression("It will hold again what write \\d+ put on its card: the card image "
                           "GAMES 7 with 1 program, written \\d{4}-\\d\\d-\\d\\d\\.$")));
    QVERIFY(zuv::test::ReadAll(card) != first);  // No writes nothing
    // The card holds the image as it was, up to the end of its last slot.
    const std::size_t length = static_cast<std::size_t>(find.RecordOf(0).image.length);
    QVERIFY(length > 0 && length < first.size());
    dialogs_.answers = {true};
    Click(*find.RestoreButton);
    QCOMPARE(zuv::test::Slice(zuv::test::ReadAll(card), 0, length),
             zuv::test::Slice(first, 0, length));
    QVERIFY2(dialogs_.messages.join("|").contains("Image saved!"),
             qPrintable(dialogs_.messages.join("|")));

    // A write whose image was never kept can't be given back.
    find.FindEdit->SetText("");
    QCOMPARE(find.Results->Count(), 3);
    find.Results->SetItemIndex(0);
    dialogs_.messages.clear();
    dialogs_.questions.clear();
    Click(*find.RestoreButton);
    QVERIFY(dialogs_.questions.isEmpty());
    QCOMPARE(dialogs_.messages.size(), 1);
    QVERIFY(dialogs_.messages[0].contains("was kept"));
  }

  // The read-back compares the card with the files the write read, from the same open files:
  // one replaced under its name after the write leaves the card checked, as written. One that
  // shrank before its bytes were read leaves zeros, which the card holds: checked, never
  // called saved.
  void readBackReadsTheFilesItWrote_data() {
    QTest::addColumn<bool>("beforeTheWrite");
    QTest::addColumn<QStringList>("messages");
    QTest::newRow("replaced after the write")
        << false
        << QStringList{
               "ZUVImage: Image saved!\nThe card was checked; remove it when its light "
               "is off."};
    QTest::newRow("shrunk before its bytes were read")
        << true
        << QStringList{
               "ZUVImage: couldn't re-read an input file!\nGAME: it ended before the "
               "length it was measured at",
               "ZUVImage: The card was checked; remove it when its light is off."};
  }
  void readBackReadsTheFilesItWrote() {
    QFETCH(bool, beforeTheWrite);
    QFETCH(QStringList, messages);
    zuv::test::TempDir dir;
    const std::string card = dir.File("card.img", 100000, 7);
    drives_.volumes = {{card, 100000, "", ""}};
    dlg_ = NewDlg();
    const std::string game = dir.File("game.prg", 2000, 1);
    OpenerOptions options;
    const auto change = [&dir, game, beforeTheWrite] {
      if (beforeTheWrite) {
        std::filesystem::resize_file(game, 700);
      } else {
        std::filesystem::rename(dir.File("other.prg", 3000, 9), game);
      }
    };
    (beforeTheWrite ? options.onOpen : options.afterCommit) = change;
    drives_.opener = Opener(volumeOpens_, options);
    dlg_->FormDropFiles({game});
    Settle(*dlg_);
    dlg_->MMCList->SetItemIndex(0);
    dialogs_.answerYes = true;
    Click(*dlg_->Button2);
    for (QString& message : dialogs_.messages) {
      message.replace(QString::fromStdString(game), "GAME");
    }
    QCOMPARE(dialogs_.messages, messages);
    QCOMPARE(drives_.calls, (std::vector<std::string>{"verify " + card, "eject " + card}));
  }

  // The application destroys the main form once its loop has ended: the window stops watching
  // the drives. Last: the application's main form is taken by it.
  void mainFormIsDestroyedAtExit() {
    zuv::test::TempDir dir;
    zuv::test::FakeUDisks fake(dir);
    if (!fake.WhyUnavailable().empty()) QSKIP(fake.WhyUnavailable().c_str());
    vcl::Application()->CreateForm(MainDlg);
    QVERIFY(MainDlg);
    QTimer::singleShot(100, [] { MainDlg->Close(); });
    vcl::Application()->Run();
    QVERIFY(!MainDlg);
    QVERIFY(!vcl::Application()->MainForm());
  }
};

}  // namespace

int main(int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  application.SetTitle("ZUVImage");
  MainDlgTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "MainDlgTest.moc"
