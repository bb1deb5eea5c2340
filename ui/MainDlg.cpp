#include "MainDlg.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "FileSource.h"
#include "FileTarget.h"
#include "ListingProgram.h"
#include "VolumeTarget.h"

TMainDlg* MainDlg = nullptr;

namespace {

// The designed fonts, each followed by a metric-compatible stand-in for where it is missing.
QFont DesignedFont(const QStringList& families, int points, bool bold = false,
                   bool italic = false) {
  return QFont(families, points, bold ? QFont::Bold : QFont::Normal, italic);
}

// Shows a build on the window: the bar, repainted at most every 40 ms, and the messages.
class WindowReporter : public zuv::BuildReporter {
 public:
  explicit WindowReporter(vcl::TProgressBar& bar) : bar_(bar) { clock_.start(); }
  void SetMax(std::int64_t max) override {
    bar_.SetMax(max);
    Repaint(true);
  }
  void SetPosition(std::int64_t position) override {
    bar_.SetPosition(position);
    Repaint(position == 0);
  }
  // What the system said about a failure, if anything, goes on a second line.
  void ShowMessage(const std::string& text, const std::string& reason) override {
    Repaint(true);
    vcl::ShowMessage(reason.empty() ? text : text + "\n" + reason);
  }

 private:
  void Repaint(bool now) {
    if (!now && clock_.elapsed() < 40) return;
    bar_.repaint();
    clock_.restart();
  }
  vcl::TProgressBar& bar_;
  QElapsedTimer clock_;
};

// While a build runs, clicks and keys meant for the window wait in the system's queue; this
// drops them once the build is over, so that nothing typed or clicked meanwhile takes effect.
// Modal messages shown during the build are windows of their own and keep their input.
class InputBlocker : public QObject {
 public:
  explicit InputBlocker(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
  ~InputBlocker() override {
    QCoreApplication::processEvents();
    qApp->removeEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::Drop: {
        auto* widget = qobject_cast<QWidget*>(watched);
        return widget && (widget == &window_ || window_.isAncestorOf(widget));
      }
      default:
        return false;
    }
  }

 private:
  QWidget& window_;
};

}  // namespace

TMainDlg::TMainDlg(DriveLister listDrives, TargetOpener openFile, TargetOpener openVolume)
    : SourceList(new vcl::TListBox(this)),
      Button1(new vcl::TButton("Save as Image...", this)),
      Label1(new vcl::TLabel("Drop PRG or ZUV files here...", this)),
      Label2(new vcl::TLabel("or", this)),
      Label3(new vcl::TLabel("then", this)),
      Button2(new vcl::TButton("Write to MMC card...", this)),
      MMCList(new vcl::TListBox(this)),
      ProgressBar(new vcl::TProgressBar(this)),
      Label4(new vcl::TLabel("ZUVImage!", this)),
      Label5(new vcl::TLabel("(c) ZUVImage team", this)),
      Label6(new vcl::TLabel("Version 1.1", this)),
      Header(new vcl::TEdit(zuv::kDesignedHeaderText, this)),
      listDrives_(std::move(listDrives)),
      openFile_(std::move(openFile)),
      openVolume_(std::move(openVolume)) {
  setWindowTitle("ZUV Imager");
  // A fixed dialog frame: title bar and close box, no minimise or maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(367, 347);
  move(192, 107);
  QPalette face = palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  setPalette(face);
  setAutoFillBackground(true);
  setFont(DesignedFont({"MS Sans Serif", "Liberation Sans", "DejaVu Sans"}, 8));

  vcl::SetBounds(Label1, 8, 8, 135, 13);
  vcl::SetBounds(SourceList, 8, 24, 201, 265);
  SourceList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  SourceList->OnKeyPress = [this](char key) { SourceListKeyPress(key); };
  vcl::SetBounds(Label3, 264, 40, 21, 13);
  vcl::SetBounds(Button1, 216, 64, 137, 25);
  vcl::SetBounds(Label2, 272, 96, 9, 13);
  vcl::SetBounds(Button2, 216, 112, 137, 25);
  vcl::SetBounds(MMCList, 216, 144, 137, 65);
  MMCList->setSelectionMode(QAbstractItemView::SingleSelection);
  vcl::SetBounds(Label4, 216, 216, 144, 31);
  Label4->setFont(DesignedFont({"Courier New", "Liberation Mono"}, 20, true, true));
  vcl::SetBounds(Label5, 280, 248, 79, 12);
  Label5->setFont(DesignedFont({"Arial", "Liberation Sans"}, 7));
  vcl::SetBounds(Label6, 304, 264, 53, 13);
  vcl::SetBounds(Header, 8, 296, 353, 21);
  Header->SetMaxLength(24);
  vcl::SetBounds(ProgressBar, 8, 328, 353, 16);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->setFocusPolicy(Qt::NoFocus);
  SaveDialog.Filter = "ZUV-Images (*.zuv)";

  // Labels size themselves to their text: the designed sizes fit the designed fonts, and a
  // stand-in font may need a little more room.
  for (QWidget* label : {Label1, Label2, Label3, Label4, Label5, Label6}) {
    label->setFocusPolicy(Qt::NoFocus);
    label->resize(label->sizeHint());
  }
  QWidget::setTabOrder(SourceList, Button1);
  QWidget::setTabOrder(Button1, Button2);
  QWidget::setTabOrder(Button2, MMCList);
  QWidget::setTabOrder(MMCList, Header);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  FormCreate();
}

TMainDlg::DriveLister TMainDlg::DefaultDrives() {
  return [] { return zuv::platform::ListRemovableVolumes(); };
}
TMainDlg::TargetOpener TMainDlg::DefaultFileOpener() {
  return zuv::platform::OpenFileTarget;
}
TMainDlg::TargetOpener TMainDlg::DefaultVolumeOpener() {
  return zuv::platform::OpenVolumeTarget;
}

void TMainDlg::FormCreate() {
  // Drops anywhere on the window, its controls included, are files: every control hands them
  // here, so that none lands in the header as text.
  setAcceptDrops(true);
  installEventFilter(this);
  for (QWidget* child : findChildren<QWidget*>()) {
    child->setAcceptDrops(true);
    child->installEventFilter(this);
  }
  for (const zuv::platform::RemovableVolume& volume : listDrives_()) {
    MMCList->Add(volume.device,
                 QString::fromLocal8Bit(zuv::platform::DescribeVolume(volume).c_str()));
  }
}

void TMainDlg::FormClose() {
  setAcceptDrops(false);
  removeEventFilter(this);
  for (QWidget* child : findChildren<QWidget*>()) child->removeEventFilter(this);
}

void TMainDlg::closeEvent(QCloseEvent* event) {
  FormClose();
  QWidget::closeEvent(event);
}

bool TMainDlg::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      auto* drag = static_cast<QDragMoveEvent*>(event);
      if (drag->mimeData()->hasUrls()) {
        drag->acceptProposedAction();
      } else {
        drag->ignore();
      }
      return true;
    }
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      FormDropFiles(*drop->mimeData());
      drop->acceptProposedAction();
      return true;
    }
    default:
      return QWidget::eventFilter(watched, event);
  }
}

void TMainDlg::FormDropFiles(const QMimeData& drop) {
  for (const QUrl& url : drop.urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    SourceList->Add(QFile::encodeName(path).toStdString(), path);
  }
}

void TMainDlg::SourceListKeyPress(char key) {
  if (key == '\b') SourceList->clear();
}

void TMainDlg::Button1Click() {
  if (!SaveDialog.Execute()) return;
  BuildImage(QFile::encodeName(SaveDialog.FileName).toStdString(), zuv::BuildMode::Create,
             openFile_);
}

void TMainDlg::Button2Click() {
  const int selected = MMCList->ItemIndex();
  if (selected < 0) {
    vcl::ShowMessage("please select target drive first!");
    return;
  }
  const std::string volume = MMCList->ItemText(selected);
  if (!vcl::MessageBoxYesNo(zuv::platform::OverwriteQuestion(volume), "OVERWRITE DRIVE")) return;
  BuildImage(zuv::platform::VolumePath(volume), zuv::BuildMode::UpdateInPlace, openVolume_);
}

void TMainDlg::BuildImage(const std::string& target, zuv::BuildMode mode,
                          const TargetOpener& open) {
  InputBlocker blocker(*this);
  WindowReporter reporter(*ProgressBar);
  zuv::BuildRequest request;
  request.sources = SourceList->Items();
  request.header = Header->Text();
  request.target = target;
  request.mode = mode;
  request.openSource = zuv::platform::OpenFileSource;
  zuv::BuildImage(request, open, reporter);
}
