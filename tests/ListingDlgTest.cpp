// The "Listing" window over the Qt backend: what it shows against the pictures looked at once
// (tests/listing), as the main window's sources, header and cards change.
#include <QAccessible>
#include <QMimeData>
#include <QTest>
#include <QUrl>

#include "listing/FontCharacterSet.h"
#include "listing/ListingScreen.h"
#include "listing/PngFile.h"
#include "platform/files/FileSource.h"
#include "platform/files/FileTarget.h"
#include "tests/TestSupport.h"
#include "ui/MainDlg.h"
#include "ui/VclQt.h"

namespace {

using vcl::qt::Widget;
using zuv::platform::RemovableVolume;

// The drives a test names; nothing comes or goes.
class FixedDrives : public zuv::platform::DriveService {
 public:
  explicit FixedDrives(std::vector<RemovableVolume> volumes) : volumes_(std::move(volumes)) {}
  std::string Name() const override { return "fixed"; }
  std::vector<RemovableVolume> List() override { return volumes_; }
  // The callback is dropped, so the window is never told of a change and sees just what List
  // gives.
  std::unique_ptr<Watch> WatchChanges(std::function<void()>) override {
    return std::make_unique<Watch>();
  }
  // Left empty, as no test here writes a card or verifies one.
  zuv::TargetOpener VolumeOpener() override { return {}; }
  zuv::TargetOpener VerifyOpener() override { return {}; }
  // The test's cards are files: a real device of a name the test gives is never read.
  zuv::Result<std::vector<std::uint8_t>> ReadStart(const std::string& volume, std::size_t length,
                                                   zuv::platform::AskUser ask) override {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // Other names go on to the base class, which reads the test's file.
    if (volume.rfind("/dev/", 0) == 0) {
      return zuv::Status::Failure(zuv::ErrorKind::NotFound, "not a test's card").About(volume);
    }
    return DriveService::ReadStart(volume, length, ask);
  }

 private:
  std::vector<RemovableVolume> volumes_;
};

// Compares decoded pixels, so a picture packed anew into a different PNG still matches. The sizes
// are compared as well, since the pixel bytes alone don't tell the width. A picture that can't be
// decoded counts as not shown.
bool ShowsGolden(const TListingDlg& window, const char* name) {
  const auto golden =
      zuv::listing::DecodePng(zuv::test::ReadAll(std::string(ZUV_GOLDEN_DIR "/") + name));
  return golden.IsOk() && window.Image->PictureWidth() == golden->width &&
         window.Image->PictureHeight() == golden->height && window.Image->Pixels() == golden->rgba;
}

// Qt Test runs each private slot as one test, all on a single object. The folder is therefore
// shared, and each test makes the files it needs instead of counting on an earlier one.
class ListingDlgTest : public QObject {
  Q_OBJECT

 private:
  zuv::test::TempDir dir_;

  // Sends the events straight to the widget, with no mouse or window system. sendEvent returns
  // only after the handlers have run, so `mime` may live on the stack. The files are still being
  // read after that, so callers wait until Reading() is false before they look at the list.
  void Drop(QWidget* on, const QList<QUrl>& urls) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
  }

  // An image of hello.prg and collection.zuv under the header "GAMES 1986".
  std::string MakeCard() {
    zuv::BuildRequest request;
    // 40 * 254 bytes fill exactly 40 blocks. These names and sizes, and the header below, are the
    // same as in previewFollowsDropsAndTheHeader: both tests expect header.png, so a change here
    // needs the same change there and a new picture.
    request.sources = {dir_.File("hello.prg", 1), dir_.File("collection.zuv", 40 * 254)};
    request.header = "GAMES 1986";
    request.target = dir_ / "card.zuv";
    request.openSource = zuv::platform::OpenFileSource;
    zuv::test::RecordingReporter reporter;
    zuv::BuildImage(request, zuv::platform::OpenFileTarget, reporter);
    return request.target;
  }

 private slots:
  void menusOfTheLists() {
    TMainDlg dlg(std::make_unique<FixedDrives>(std::vector<RemovableVolume>{}));
    const auto captions = [](const vcl::TListBox& list) {
      std::vector<std::string> shown;
      for (const vcl::TListBox::MenuItem& item : list.MenuItems()) shown.push_back(item.caption);
      return shown;
    };
    // The order counts too: cardsListingIsReadFromTheCard picks its item by position, and
    // showProgramDrawsTheChosenProgram finds its own by caption.
    QCOMPARE(
        captions(*dlg.SourceList),
        (std::vector<std::string>{"Show listing...", "Save set...", "Add files...", "Add folder...",
                                  "Keep as one file", "Unpack", "Show program...", "Rename...",
                                  "Open set...", "Open as set"}));
    QCOMPARE(
        captions(*dlg.MMCList),
        (std::vector<std::string>{"Show card's listing...", "Open card...", "Find on cards..."}));
  }

  void previewFollowsDropsAndTheHeader() {
    TMainDlg dlg(std::make_unique<FixedDrives>(std::vector<RemovableVolume>{}));
    dlg.Show();
    // The Listing window is made on first use, so the pointer is null until F5 asks for it.
    QVERIFY(!dlg.ListingDlg);
    QTest::keyClick(Widget(*dlg.SourceList), Qt::Key_F5);
    QVERIFY(dlg.ListingDlg && dlg.ListingDlg->Visible());
    TListingDlg& listing = *dlg.ListingDlg;
    QCOMPARE(Widget(listing)->windowTitle(), QString("Listing"));
    QVERIFY(ShowsGolden(listing, "empty.png"));

    Drop(Widget(*dlg.SourceList),
         {QUrl::fromLocalFile(QString::fromStdString(dir_.File("hello.prg", 1))),
          QUrl::fromLocalFile(QString::fromStdString(dir_.File("collection.zuv", 40 * 254)))});
    // Runs the event loop until the reading is over, and gives false if that takes longer than the
    // default timeout.
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Reading(); }));
    QCOMPARE(dlg.SourceList->Count(), 2);
    // Nothing asked for a new picture: a window that is already open has to follow the list by
    // itself.
    QVERIFY(!ShowsGolden(listing, "empty.png"));
    QLineEdit* header = Widget(*dlg.Header);
    // Selects what the field holds, so that typing replaces it. The picture is then checked
    // without a wait, so the preview must be redrawn within the key events.
    header->selectAll();
    QTest::keyClicks(header, "GAMES 1986");
    QVERIFY(ShowsGolden(listing, "header.png"));
    QCOMPARE(listing.NoteText(), std::string("the image these files and this header make"));
    // Screen readers read the picture's lines as text.
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(Widget(*listing.Image));
    QVERIFY(picture && picture->textInterface());
    QCOMPARE(picture->text(QAccessible::Name), QString("Listing"));
    const QString lines =
        picture->textInterface()->text(0, picture->textInterface()->characterCount());
    QVERIFY2(lines.startsWith("31337 GAMES 1986") && lines.contains("\"HELLO\""),
             qPrintable(lines));
    // Twice the picture's pixels, beside the main window, whose size stays as designed.
    QCOMPARE(Widget(*listing.Image)->size(), QSize(768, 528));
    QCOMPARE(Widget(dlg)->size(), QSize(367, 443));
    QVERIFY(Widget(listing)->x() > Widget(dlg)->frameGeometry().right());

    // A source that can't be opened: the builder's message instead.
    Drop(Widget(*dlg.SourceList), {QUrl::fromLocalFile(QString::fromStdString(dir_ / "gone"))});
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Reading(); }));
    // Only the start of the note is compared, as more text may follow the exclamation mark.
    QCOMPARE(listing.NoteText().rfind("couldn't open " + (dir_ / "gone") + "!", 0), 0u);
    // Takes the failed source off the list without the test choosing a row first; the two good
    // files then make an image again.
    QTest::keyClick(Widget(*dlg.SourceList), Qt::Key_Backspace);
    QCOMPARE(listing.NoteText(), std::string("the image these files and this header make"));

    // Escape closes the Listing window, F5 opens it again.
    QTest::keyClick(Widget(listing), Qt::Key_Escape);
    QVERIFY(!listing.Visible());
    QVERIFY(Widget(dlg)->isVisible());
    QTest::keyClick(Widget(*dlg.SourceList), Qt::Key_F5);
    QVERIFY(listing.Visible());
  }

  // More lines than one screen holds: the window stays one screen high and the picture scrolls.
  void aLongListingScrolls() {
    TMainDlg dlg(std::make_unique<FixedDrives>(std::vector<RemovableVolume>{}));
    dlg.Show();
    QList<QUrl> files;
    for (int i = 0; i < 30; ++i) {
      files << QUrl::fromLocalFile(
          QString::fromStdString(dir_.File("p" + std::to_string(i) + ".prg", 1)));
    }
    Drop(Widget(*dlg.SourceList), files);
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Reading(); }));
    dlg.SourceListShowListing();
    const TListingDlg& listing = *dlg.ListingDlg;
    // 32 lines and 8 more rows make 40 rows of 8 pixels, 320 in all. The short listing's picture
    // is 264 high, or 33 rows, which with the same 8 leaves room for 25 lines.
    QCOMPARE(listing.Image->PictureHeight(), (32 + 8) * 8);  // header, 30 entries, trailer
    // Doubled, 320 pixels become 640. Only 528 of them show at a time, so the last 112 are reached
    // by scrolling.
    QCOMPARE(Widget(*listing.Image)->size(), QSize(768, 640));
    QCOMPARE(listing.Image->ShownHeight(), 528);
    // Wider than the picture, so that the scroll bar covers none of it.
    QVERIFY(listing.Image->ShownWidth() > 768);
    QCOMPARE(Widget(listing)->size(), QSize(listing.Image->ShownWidth(), 528 + 21));
  }

  // "Show program..." draws the chosen row's BASIC program as LIST shows it, and stays with it
  // while the sources change; a row that gives no BASIC program says why; F5 goes back to the
  // sources' listing.
  void showProgramDrawsTheChosenProgram() {
    const zuv::test::Bytes hello = zuv::test::BasicFile({{10, "\x99 \"HELLO\""}, {20, "\x89 10"}});
    const std::string program = dir_.Write("hello.prg", hello);
    const std::string broken = dir_.Write("broken.prg", {hello.begin(), hello.end() - 5});
    // The first two bytes are the load address, low byte first: 00 C0 is $C000, where no BASIC
    // program is expected.
    const std::string code = dir_.Write("code.prg", {0x00, 0xC0, 0x60});
    TMainDlg dlg(std::make_unique<FixedDrives>(std::vector<RemovableVolume>{}));
    dlg.Show();
    dlg.FormDropFiles({program, broken, code});
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Reading(); }));
    // Chooses the row first, as the menu item acts on the chosen one, then finds the item by its
    // caption, so a reordered menu doesn't break this test.
    const auto showProgram = [&dlg](int row) {
      dlg.SourceList->SetItemIndex(row);
      for (const vcl::TListBox::MenuItem& item : dlg.SourceList->MenuItems()) {
        if (item.caption == "Show program...") item.onClick();
      }
      QVERIFY(dlg.ListingDlg && dlg.ListingDlg->Visible());
    };
    // The expected picture comes from the program's own drawing code, so these checks tell which
    // lines are shown, not whether they are drawn well; the stored pictures cover that.
    const auto drawn = [](const std::vector<zuv::ListingLine>& lines) {
      return zuv::listing::DrawScreen(zuv::listing::ScreenRows(lines),
                                      *zuv::listing::LoadCharacterSet(), 1)
          .rgba;
    };
    const std::vector<zuv::ListingLine> listed = {{0, 10, "\x99 \"HELLO\""}, {0, 20, "\x89 10"}};

    showProgram(0);
    // Can be taken only now, since the first "Show program..." creates the window. The later calls
    // reuse it.
    TListingDlg& listing = *dlg.ListingDlg;
    QVERIFY(listing.Image->Pixels() == drawn(listed));
    QCOMPARE(listing.NoteText(), std::string("the BASIC program \"HELLO\" as LIST shows it"));
    dlg.FormDropFiles({dir_.File("more.prg", 10)});
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Reading(); }));
    QVERIFY(listing.Image->Pixels() == drawn(listed));

    showProgram(1);
    QVERIFY(listing.Image->Pixels() == drawn({listed.front()}));
    QCOMPARE(listing.NoteText(),
             std::string("\"BROKEN\": the listing stops here, as the file ends inside line 20"));
    showProgram(2);
    // No lines at all: the picture of the program shown before must not stay beside a note about
    // another file.
    QVERIFY(listing.Image->Pixels() == drawn({}));
    QCOMPARE(listing.NoteText(),
             std::string("\"CODE\" is no BASIC program: it loads at $C000, not at $0801 or $0401"));

    QTest::keyClick(Widget(*dlg.SourceList), Qt::Key_F5);
    QCOMPARE(listing.NoteText(), std::string("the image these files and this header make"));
    QTest::keyClick(Widget(listing), Qt::Key_Escape);
    QVERIFY(!listing.Visible());
  }

  void cardsListingIsReadFromTheCard() {
    const std::string card = MakeCard();
    // Blank in name only: File fills it with a test pattern, so its start can be read but is no
    // card image.
    const std::string blank = dir_.File("blank.img", 40000);
    TMainDlg dlg(std::make_unique<FixedDrives>(
        std::vector<RemovableVolume>{{card, 40000, "CARD", ""}, {blank, 40000, "", ""}}));
    dlg.Show();
    QTRY_COMPARE(dlg.MMCList->Count(), 2);  // the drives are listed off the window's thread
    dlg.MMCList->SetItemIndex(0);
    // The first item is "Show card's listing...", as menusOfTheLists checks. It acts on the chosen
    // card, so the row is set before it.
    dlg.MMCList->MenuItems()[0].onClick();
    QVERIFY(dlg.ListingDlg && dlg.ListingDlg->Visible());
    // The same picture as the preview of these sources: what is read back from a card must look
    // just like what was promised before writing.
    QVERIFY(ShowsGolden(*dlg.ListingDlg, "header.png"));
    // The card's listing stays while the sources change.
    Drop(Widget(*dlg.SourceList), {QUrl::fromLocalFile(QString::fromStdString(card))});
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Reading(); }));
    QVERIFY(ShowsGolden(*dlg.ListingDlg, "header.png"));

    dlg.MMCList->SetItemIndex(1);
    dlg.MMCList->MenuItems()[0].onClick();
    // Checked right after the click, so the start of the card must have been read and judged
    // before onClick returns.
    QCOMPARE(dlg.ListingDlg->NoteText(), std::string("this card holds no card image"));
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Widgets need an application object, so it is made before the test object and, as locals go in
  // reverse order, destroyed after it.
  vcl::TApplication application(argc, argv);
  application.SetTitle("ZUVImage");
  ListingDlgTest test;
  // Gives the number of failed tests, so the program's exit code is 0 only when they all pass.
  return QTest::qExec(&test, argc, argv);
}

#include "ListingDlgTest.moc"
