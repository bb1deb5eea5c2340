#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <stdexcept>

#include "FileTarget.h"
#include "MainDlg.h"
#include "TestSupport.h"

namespace {

using zuv::BuildMode;
using zuv::TargetOpening;
using zuv::platform::RemovableVolume;

// Answers every modal window as a test tells it to, and remembers what was shown.
class ScriptedDialogs : public vcl::ModalDialogs {
 public:
  void Message(const QString& caption, const QString& text) override {
    messages << caption + ": " + text;
  }
  void Error(const QString& caption, const QString& text) override {
    errors << caption + ": " + text;
  }
  bool AskYesNo(const QString& caption, const QString& question) override {
    questions << caption + ": " + question;
    return answerYes;
  }
  std::optional<QString> AskSaveFileName(const QString& filter, const QString& last) override {
    saveDialogs << filter + "|" + last;
    if (throwFromSaveDialog) throw std::runtime_error("the dialog broke");
    return saveName;
  }

  QStringList messages, errors, questions, saveDialogs;
  bool answerYes = false;
  bool throwFromSaveDialog = false;
  std::optional<QString> saveName;
};

struct Opened {
  std::string path;
  BuildMode mode;
};

class MainDlgTest : public QObject {
  Q_OBJECT

 private:
  ScriptedDialogs dialogs_;
  std::vector<Opened> fileOpens_, volumeOpens_;
  std::vector<RemovableVolume> drives_;
  std::unique_ptr<TMainDlg> dlg_;

  zuv::TargetOpener Recording(std::vector<Opened>& opens) {
    return [&opens](const zuv::TargetRequest& target) -> TargetOpening {
      opens.push_back({target.path, target.mode});
      return zuv::platform::OpenFileTarget(target);
    };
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
  }

  QStringList Shown(vcl::TListBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
    return items;
  }

 private slots:
  void init() {
    dialogs_ = ScriptedDialogs();
    vcl::SetModalDialogs(&dialogs_);
    fileOpens_.clear();
    volumeOpens_.clear();
    drives_ = {{"/dev/sdb1", 7918845952ull, "CARD", ""}, {"/dev/sdc", 2000000000ull, "", ""}};
    dlg_ = std::make_unique<TMainDlg>([this] { return drives_; }, Recording(fileOpens_),
                                      Recording(volumeOpens_));
  }
  void cleanup() {
    dlg_.reset();
    vcl::SetModalDialogs(nullptr);
  }

  void controlsAsDesigned() {
    QCOMPARE(dlg_->windowTitle(), QString("ZUV Imager"));
    QCOMPARE(dlg_->size(), QSize(367, 347));
    QCOMPARE(dlg_->minimumSize(), dlg_->maximumSize());
    QVERIFY(!(dlg_->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dlg_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(dlg_->windowFlags() & Qt::WindowCloseButtonHint);

    struct Control {
      QWidget* widget;
      QRect geometry;
      QString text;
    };
    const std::vector<Control> controls = {
        {dlg_->Label1, {8, 8, 135, 13}, "Drop PRG or ZUV files here..."},
        {dlg_->SourceList, {8, 24, 201, 265}, ""},
        {dlg_->Label3, {264, 40, 21, 13}, "then"},
        {dlg_->Button1, {216, 64, 137, 25}, "Save as Image..."},
        {dlg_->Label2, {272, 96, 9, 13}, "or"},
        {dlg_->Button2, {216, 112, 137, 25}, "Write to MMC card..."},
        {dlg_->MMCList, {216, 144, 137, 65}, ""},
        {dlg_->Label4, {216, 216, 144, 31}, "ZUVImage!"},
        {dlg_->Label5, {280, 248, 79, 12}, ""},
        {dlg_->Label6, {304, 264, 53, 13}, "Version 1.1"},
        {dlg_->Header, {8, 296, 353, 21}, "\"SIMPLE ZUV V1.0 \" AD 2A"},
        {dlg_->ProgressBar, {8, 328, 353, 16}, ""},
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
      if (auto* button = qobject_cast<QPushButton*>(c.widget)) QCOMPARE(button->text(), c.text);
    }
    QVERIFY(!dlg_->Label5->text().isEmpty());
    QCOMPARE(dlg_->Header->text(), QString("\"SIMPLE ZUV V1.0 \" AD 2A"));
    QCOMPARE(dlg_->Header->maxLength(), 24);
    QCOMPARE(dlg_->SourceList->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(dlg_->MMCList->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(dlg_->ProgressBar->minimum(), 0);
    QCOMPARE(dlg_->ProgressBar->maximum(), 100);
    QCOMPARE(dlg_->ProgressBar->value(), 0);
    QVERIFY(dlg_->Label4->font().bold() && dlg_->Label4->font().italic());
    QCOMPARE(dlg_->Label4->font().pointSize(), 20);
    QCOMPARE(dlg_->Label4->font().families().front(), QString("Courier New"));
    QCOMPARE(Shown(dlg_->MMCList), (QStringList{"/dev/sdb1  7.9 GB", "/dev/sdc  2.0 GB"}));

    // The Tab key goes through the list, both buttons, the drive list and the header.
    QList<QWidget*> order;
    QWidget* w = dlg_->SourceList;
    do {
      if (w->focusPolicy() & Qt::TabFocus) order << w;
      w = w->nextInFocusChain();
    } while (w != dlg_->SourceList && order.size() < 10);
    QCOMPARE(order, (QList<QWidget*>{dlg_->SourceList, dlg_->Button1, dlg_->Button2, dlg_->MMCList,
                                     dlg_->Header}));
  }

  void dropsAppendLocalFilesInOrder() {
    zuv::test::TempDir dir;
    const QString a = QString::fromStdString(dir.File("a.prg", 1));
    const QString b = QString::fromStdString(dir.File("b.prg", 1));
    const QString folder = QString::fromStdString(dir.Path().string());
    Drop(dlg_->SourceList, {QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)});
    Drop(dlg_.get(), {QUrl::fromLocalFile(b), QUrl("https://example.invalid/c.prg"),
                      QUrl::fromLocalFile(folder)});
    Drop(dlg_->Header, {QUrl::fromLocalFile(a)});
    QCOMPARE(Shown(dlg_->SourceList), (QStringList{b, a, b, folder, a}));
    QCOMPARE(dlg_->Header->text(), QString("\"SIMPLE ZUV V1.0 \" AD 2A"));
    QCOMPARE(dlg_->SourceList->Items().front(), b.toStdString());
  }

  void backspaceEmptiesTheWholeList_data() {
    QTest::addColumn<QList<int>>("selected");
    QTest::newRow("none") << QList<int>{};
    QTest::newRow("some") << QList<int>{1};
    QTest::newRow("all") << QList<int>{0, 1, 2};
  }
  void backspaceEmptiesTheWholeList() {
    QFETCH(QList<int>, selected);
    Drop(dlg_.get(),
         {QUrl::fromLocalFile("/x/a"), QUrl::fromLocalFile("/x/b"), QUrl::fromLocalFile("/x/c")});
    for (int row : selected) dlg_->SourceList->item(row)->setSelected(true);
    QTest::keyClick(dlg_->SourceList, Qt::Key_Backspace);
    QCOMPARE(dlg_->SourceList->count(), 0);
  }

  void headerKeysOnlyEditTheHeader() {
    Drop(dlg_.get(), {QUrl::fromLocalFile("/x/a")});
    dlg_->Header->setCursorPosition(24);
    QTest::keyClick(dlg_->Header, Qt::Key_X);  // a 25th character is refused
    QCOMPARE(dlg_->Header->text(), QString("\"SIMPLE ZUV V1.0 \" AD 2A"));
    QTest::keyClick(dlg_->Header, Qt::Key_Backspace);
    QCOMPARE(dlg_->Header->text(), QString("\"SIMPLE ZUV V1.0 \" AD 2"));
    QCOMPARE(dlg_->SourceList->count(), 1);
  }

  void cancelledSaveCallsNothing() {
    QTest::mouseClick(dlg_->Button1, Qt::LeftButton);
    QCOMPARE(dialogs_.saveDialogs, QStringList{"ZUV-Images (*.zuv)|"});
    QVERIFY(fileOpens_.empty());
    QVERIFY(dialogs_.messages.isEmpty());
  }

  void saveWritesTheImage() {
    zuv::test::TempDir dir;
    const std::string source = dir.File("game.prg", 1000);
    Drop(dlg_.get(), {QUrl::fromLocalFile(QString::fromStdString(source))});
    dialogs_.saveName = QString::fromStdString(dir / "card");
    QTest::mouseClick(dlg_->Button1, Qt::LeftButton);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: Image saved!"});
    QCOMPARE(fileOpens_.size(), 1u);
    QCOMPARE(fileOpens_[0].path, dir / "card");  // no extension added
    QCOMPARE(zuv::test::ReadAll(dir / "card").size(), 32768u + 1024);
    QCOMPARE(dlg_->ProgressBar->Position(), 0);
    QTest::mouseClick(dlg_->Button1, Qt::LeftButton);  // the last name is offered again
    QCOMPARE(dialogs_.saveDialogs.back(),
             "ZUV-Images (*.zuv)|" + QString::fromStdString(dir / "card"));
  }

  void clicksDuringABuildAreDropped() {
    zuv::test::TempDir dir;
    dialogs_.saveName = QString::fromStdString(dir / "card.zuv");
    TMainDlg dlg([] { return std::vector<RemovableVolume>{}; },
                 [&](const zuv::TargetRequest& target) {
                   // The user clicks the save button again while the image is written.
                   for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                     QCoreApplication::postEvent(
                         dlg.Button1,
                         new QMouseEvent(type, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                                         Qt::LeftButton, Qt::NoModifier));
                   }
                   return zuv::platform::OpenFileTarget(target);
                 });
    QTest::mouseClick(dlg.Button1, Qt::LeftButton);
    QCoreApplication::processEvents();
    QCOMPARE(dialogs_.saveDialogs.size(), 1);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: Image saved!"});
  }

  void failedBuildShowsTheBuildersMessage() {
    Drop(dlg_.get(), {QUrl::fromLocalFile("/no/such/file.prg")});
    dialogs_.saveName = "/tmp/never-written.zuv";
    QTest::mouseClick(dlg_->Button1, Qt::LeftButton);
    QCOMPARE(dialogs_.messages, QStringList{"ZUVImage: couldn't open /no/such/file.prg!\nNo such file or directory"});
    QVERIFY(fileOpens_.empty());
  }

  void exceptionFromAHandlerIsShownAndTheProgramGoesOn() {
    dialogs_.throwFromSaveDialog = true;
    QTest::mouseClick(dlg_->Button1, Qt::LeftButton);
    QCOMPARE(dialogs_.errors, QStringList{"ZUVImage: the dialog broke"});
    dialogs_.throwFromSaveDialog = false;
    QTest::mouseClick(dlg_->Button1, Qt::LeftButton);
    QCOMPARE(dialogs_.saveDialogs.size(), 2);
  }

  void progressBarScalesLargeRanges() {
    vcl::TProgressBar bar;
    bar.SetMax(std::int64_t{6} << 32);
    bar.SetPosition(std::int64_t{3} << 32);
    QCOMPARE(bar.Max(), std::int64_t{6} << 32);
    QCOMPARE(bar.value() * 2, bar.maximum());
  }

  void writeToCardNeedsASelectedDrive() {
    QTest::mouseClick(dlg_->Button2, Qt::LeftButton);
    drives_.clear();
    TMainDlg empty([this] { return drives_; }, Recording(fileOpens_), Recording(volumeOpens_));
    QTest::mouseClick(empty.Button2, Qt::LeftButton);
    QCOMPARE(dialogs_.messages, (QStringList{"ZUVImage: please select target drive first!",
                                             "ZUVImage: please select target drive first!"}));
    QVERIFY(dialogs_.questions.isEmpty());
    QVERIFY(volumeOpens_.empty());
  }

  void writeToCardAsksFirst() {
    dlg_->MMCList->item(1)->setSelected(true);
    QTest::mouseClick(dlg_->Button2, Qt::LeftButton);
    QCOMPARE(dialogs_.questions,
             QStringList{"OVERWRITE DRIVE: Are you sure that you want to overwrite drive "
                         "/dev/sdc with the ZUV image?"});
    QVERIFY(volumeOpens_.empty());
    QVERIFY(dialogs_.messages.isEmpty());

    zuv::test::TempDir dir;
    const std::string card = dir.File("card.img", 40000, 7);
    drives_ = {{card, 40000, "", ""}};
    TMainDlg dlg([this] { return drives_; }, Recording(fileOpens_), Recording(volumeOpens_));
    dlg.MMCList->item(0)->setSelected(true);
    dialogs_.answerYes = true;
    QTest::mouseClick(dlg.Button2, Qt::LeftButton);
    QCOMPARE(volumeOpens_.size(), 1u);
    QCOMPARE(volumeOpens_[0].path, card);
    QCOMPARE(volumeOpens_[0].mode, BuildMode::UpdateInPlace);
    QCOMPARE(dialogs_.messages.back(), QString("ZUVImage: Image saved!"));
    QCOMPARE(zuv::test::ReadAll(card).size(), 40000u);  // neither shortened nor grown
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
