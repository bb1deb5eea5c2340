// The form library over Qt Widgets.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QValidator>
#include <QWindow>
#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "ui/VclBackend.h"
#include "ui/VclQt.h"

namespace vcl {

namespace {

// Set first in the constructor and cleared last in the destructor of TApplication, because
// QtApplication::notify goes through it for each event it delivers.
TApplication* application = nullptr;

// Reads `text` in the system's local 8-bit encoding. It goes through c_str(), so a NUL byte inside
// the string ends what is shown.
QString Local(const std::string& text) {
  return QString::fromLocal8Bit(text.c_str());
}
// The way back from Local. Characters that the local encoding lacks don't survive it, which is why
// a list item keeps its own bytes beside its text.
std::string Bytes(const QString& text) {
  return text.toLocal8Bit().toStdString();
}

// "Description|*.ext;*.other" as Qt writes a filter: "Description (*.ext *.other)".
QString QtFilter(const std::string& filter) {
  const std::size_t bar = filter.find('|');
  if (bar == std::string::npos) return Local(filter);
  QString patterns = Local(filter.substr(bar + 1));
  patterns.replace(';', ' ');
  return Local(filter.substr(0, bar)) + " (" + patterns + ")";
}

// Accepts only text whose every character is in Latin-1, so that typing anything else is
// refused rather than stored as '?'.
class Latin1Validator : public QValidator {
 public:
  using QValidator::QValidator;
  // There is no Intermediate answer: a text is either wholly accepted, the empty one included, or
  // the edit that led to it is refused.
  State validate(QString& input, int&) const override {
    for (const QChar c : input) {
      // U+00E9 passes and U+20AC doesn't. A character beyond U+FFFF comes as two surrogates, both
      // above 0xFF, so it is refused as well.
      if (c.unicode() > 0xFF) return Invalid;
    }
    return Acceptable;
  }
};

class QtDialogs : public ModalDialogs {
 public:
  void Message(const std::string& caption, const std::string& text) override {
    QMessageBox box(QMessageBox::NoIcon, Local(caption), Local(text), QMessageBox::Ok);
    box.exec();
  }
  void Error(const std::string& caption, const std::string& text) override {
    QMessageBox box(QMessageBox::Critical, Local(caption), Local(text), QMessageBox::Ok);
    box.exec();
  }
  bool AskYesNo(const std::string& caption, const std::string& question) override {
    QMessageBox box(QMessageBox::NoIcon, Local(caption), Local(question),
                    QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  }
  std::optional<std::string> AskSaveFileName(const std::string& filter,
                                             const std::string& last) override {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtFilter(filter));
    if (!last.empty()) dialog.selectFile(QFile::decodeName(last.c_str()));
    // No default suffix: a name typed without ".zuv" is used as typed. Replacing an existing
    // file is confirmed by the dialog itself.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  }
  std::vector<std::string> AskOpenFileNames(const std::string& filter,
                                            const std::string& folder) override {
    QFileDialog dialog(nullptr, QString(), QFile::decodeName(folder.c_str()));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters({QtFilter(filter), QFileDialog::tr("All files (*)")});
    std::vector<std::string> names;
    if (dialog.exec() != QDialog::Accepted) return names;
    for (const QString& name : dialog.selectedFiles()) {
      names.push_back(QFile::encodeName(name).toStdString());
    }
    return names;
  }
  std::optional<std::string> AskFolder(const std::string& folder) override {
    QFileDialog dialog(nullptr, QString(), QFile::decodeName(folder.c_str()));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
  }
  std::optional<std::string> AskText(const std::string& caption, const std::string& prompt,
                                     const std::string& text, const TextShape& shape) override {
    QDialog dialog;
    dialog.setWindowTitle(Local(caption));
    auto* layout = new QGridLayout(&dialog);
    auto* label = new QLabel(Local(prompt), &dialog);
    auto* edit = new QLineEdit(&dialog);
    auto* count = new QLabel(&dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    label->setBuddy(edit);
    edit->setValidator(new Latin1Validator(edit));
    edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 18);
    layout->addWidget(label, 0, 0, 1, 2);
    layout->addWidget(edit, 1, 0);
    layout->addWidget(count, 1, 1);
    layout->addWidget(buttons, 2, 0, 1, 2);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const auto shapeText = [&] {
      const std::string typed = edit->text().toLatin1().toStdString();
      const std::string shaped = shape.shape ? shape.shape(typed) : typed;
      if (shaped != typed) {
        const int at = edit->cursorPosition();
        edit->setText(QString::fromLatin1(shaped.data(), static_cast<qsizetype>(shaped.size())));
        edit->setCursorPosition(at);
      }
      if (shape.count) count->setText(QString::fromLatin1(shape.count(shaped).c_str()));
    };
    QObject::connect(edit, &QLineEdit::textEdited, &dialog, shapeText);
    edit->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
    shapeText();
    edit->selectAll();
    if (dialog.exec() != QDialog::Accepted) return {};
    return edit->text().toLatin1().toStdString();
  }
};

// Holds no widget, so it can exist before the QApplication does; the boxes are made only when a
// method is called.
QtDialogs qtDialogs;

// The application: catches what escapes an event handler, shows it, and goes on.
class QtApplication : public QApplication {
 public:
  using QApplication::QApplication;
  // `result` stays false when an exception cuts the delivery short, so Qt is told that the event
  // was not handled.
  bool notify(QObject* receiver, QEvent* event) override {
    bool result = false;
    application->Guard([&] { result = QApplication::notify(receiver, event); });
    return result;
  }
};

// A path cut to `width` so that what tells one file from the next stays, the end of its name:
// where the file name fits, the folders lose their end ("/home/us\u2026/part-0417.prg"), or all
// go ("\u2026/part-0417.prg"); a name too long on its own loses its start. Other text is cut in
// the middle.
QString ElidePath(const QString& text, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(text) <= width) return text;
  const QString ellipsis(QChar(0x2026));
  const qsizetype separator = std::max(text.lastIndexOf('/'), text.lastIndexOf('\\'));
  if (separator < 0) return metrics.elidedText(text, Qt::ElideMiddle, width);
  const QString name = text.mid(separator);
  const int room = width - metrics.horizontalAdvance(name);
  if (separator > 0 && room > 0) {
    // Some of the folders' start, or none: an ellipsis alone says nothing.
    const QString folders = metrics.elidedText(text.left(separator), Qt::ElideRight, room);
    if (folders.size() > 1) return folders + name;
  }
  if (room >= metrics.horizontalAdvance(ellipsis)) return ellipsis + name;
  return metrics.elidedText(text, Qt::ElideLeft, width);
}

// The delegate's room for an item's text: the item's width less the focus frame's margins.
int TextRoom(const QListWidget& list, int itemWidth) {
  // With items 200 wide and a frame margin of 2 this gives 200 - 2 * (2 + 1) = 194. The delegate
  // and TListBox::ShownText both rely on it, so that the text reported is the text painted.
  return itemWidth -
         2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
}

// Items no wider than the list, so that their text is cut as the list asks rather than the
// list scrolling sideways; paths are cut by ElidePath.
class FittingDelegate : public QStyledItemDelegate {
 public:
  explicit FittingDelegate(QListWidget* list) : QStyledItemDelegate(list), list_(list) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A list that cuts nothing scrolls sideways instead.
    if (list_->textElideMode() != Qt::ElideNone) {
      size.setWidth(std::min(size.width(), list_->viewport()->width()));
    }
    return size;
  }

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // The other modes are left to the base class, which cuts the text itself. In middle mode the
    // text is cut beforehand to fit, so the base class has nothing more to shorten.
    if (list_->textElideMode() != Qt::ElideMiddle) return;
    option->text =
        ElidePath(option->text, option->fontMetrics, TextRoom(*list_, option->rect.width()));
  }

 private:
  QListWidget* list_;
};

class ListWidget : public QListWidget {
 public:
  explicit ListWidget(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new FittingDelegate(this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
  }
  TListBox* owner = nullptr;
  QString hint;
  bool checkBoxes = false;

  // The item a drop at `at` lands before: the one under it, or the next where it is in that
  // one's lower half; count() past the last.
  int DropBefore(QPoint at) const {
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) return count();
    const QRect item = visualRect(index);
    return index.row() + (at.y() > item.center().y() ? 1 : 0);
  }

 protected:
  // A drag of the list's own items goes to the program, which moves what they stand for; the
  // list moves nothing itself.
  void dropEvent(QDropEvent* event) override {
    if (event->source() == this && owner->OnDragWithin) {
      event->setDropAction(Qt::IgnoreAction);
      event->accept();
      owner->OnDragWithin(DropBefore(event->position().toPoint()));
      return;
    }
    QListWidget::dropEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (owner->OnKeyDown) {
      if (event->key() == Qt::Key_Delete) owner->OnKeyDown(kKeyDelete);
      if (event->key() == Qt::Key_Insert) owner->OnKeyDown(kKeyInsert);
      if (event->key() == Qt::Key_F2) owner->OnKeyDown(kKeyF2);
      if (event->key() == Qt::Key_F5) owner->OnKeyDown(kKeyF5);
      if (event->matches(QKeySequence::Undo)) {
        owner->OnKeyDown(kKeyUndo);
        return;
      }
      if (event->modifiers() == Qt::ControlModifier &&
          (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        owner->OnKeyDown(event->key() == Qt::Key_Up ? kKeyMoveUp : kKeyMoveDown);
        return;
      }
    }
    if (owner->OnKeyPress) {
      if (event->key() == Qt::Key_Backspace) {
        owner->OnKeyPress('\b');
      } else if (!event->text().isEmpty()) {
        owner->OnKeyPress(event->text().front().toLatin1());
      }
    }
    QListWidget::keyPressEvent(event);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (owner->MenuItems().empty()) return;
    QMenu menu(this);
    for (const TListBox::MenuItem& item : owner->MenuItems()) {
      QObject::connect(menu.addAction(Local(item.caption)), &QAction::triggered, item.onClick);
    }
    menu.exec(event->globalPos());
  }
  void paintEvent(QPaintEvent* event) override {
    QListWidget::paintEvent(event);
    if (count() > 0) return;
    QPainter painter(viewport());
    if (!hint.isEmpty()) {
      painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
      painter.drawText(viewport()->rect().adjusted(3, 1, -3, -1),
                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, hint);
    }
    // An empty list has no item to show the focus on: the frame goes round its inside.
    if (hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = viewport()->rect().adjusted(1, 1, -1, -1);
      focus.backgroundColor = palette().color(QPalette::Base);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }
  void focusInEvent(QFocusEvent* event) override {
    QListWidget::focusInEvent(event);
    viewport()->update();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QListWidget::focusOutEvent(event);
    viewport()->update();
  }
};

// While a form is busy, clicks, keys and drops meant for it are dropped. Modal messages shown
// meanwhile are windows of their own and keep their input.
// The shortcut a key press is, if any.
std::optional<Shortcut> ShortcutOf(const QKeyEvent& key) {
  if (key.matches(QKeySequence::Open)) return Shortcut::Open;
  if (key.matches(QKeySequence::Save)) return Shortcut::Save;
  if (key.matches(QKeySequence::Find)) return Shortcut::Find;
  if (key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier) return Shortcut::Escape;
  return std::nullopt;
}

// Whether a control takes its input while its form is busy (TButton::SetWhileBusy).
constexpr const char* kTakenWhileBusy = "vclTakenWhileBusy";

// The form's shortcuts, for key presses anywhere in the window, before the control with the
// focus sees them.
class ShortcutFilter : public QObject {
 public:
  ShortcutFilter(QWidget& window, TForm& form) : QObject(&window), window_(window), form_(form) {
    qApp->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || (widget != &window_ && !window_.isAncestorOf(widget))) return false;
    const std::optional<Shortcut> key = ShortcutOf(*static_cast<QKeyEvent*>(event));
    return key && form_.RunShortcut(*key, WhileBusy::Dropped);
  }

 private:
  QWidget& window_;
  TForm& form_;
};

class InputBlocker : public QObject {
 public:
  InputBlocker(QWidget& window, TForm& form) : window_(window), form_(form) {
    qApp->installEventFilter(this);
  }
  ~InputBlocker() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    // The form's shortcuts run here, those that may while it is busy; other keys reach only a
    // control that takes its input meanwhile.
    if (event->type() == QEvent::KeyPress && widget &&
        (widget == &window_ || window_.isAncestorOf(widget))) {
      const std::optional<Shortcut> key = ShortcutOf(*static_cast<QKeyEvent*>(event));
      if (key) {
        form_.RunShortcut(*key, WhileBusy::Taken);
        return true;
      }
      return !widget->property(kTakenWhileBusy).toBool();
    }
    if (widget && widget->property(kTakenWhileBusy).toBool()) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Wheel:
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop: {
        return widget && (widget == &window_ || window_.isAncestorOf(widget));
      }
      default:
        return false;
    }
  }

 private:
  QWidget& window_;
  TForm& form_;
};

// A push button that Enter presses too, as Space does, where it has the focus.
class PushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm& owner) : owner_(owner) { new ShortcutFilter(*this, owner); }
  bool resizable = false;

  // Runs `task` on the window's thread, from any thread. The task waits in a queue of the form's
  // own, under a lock of the C++ library's, and Qt's queue carries only an event that says tasks
  // are waiting: the hand-off between the threads is then one that ThreadSanitizer sees (Qt's
  // own locks it doesn't), and the tasks still run in the order posted. The event is made on the
  // window's thread and handed to the poster under that lock, since every filter of the
  // application reads it there; one is on its way at a time, and it runs all that wait.
  void Post(std::function<void()> task) {
    std::unique_ptr<QEvent> wake;
    {
      const std::lock_guard<std::mutex> lock(postedLock_);
      posted_.push_back(std::move(task));
      wake = std::move(spareWake_);
    }
    if (wake) QCoreApplication::postEvent(this, wake.release());
  }

  void AcceptDrops(bool accept) {
    accepting_ = accept;
    setAcceptDrops(accept);
    // Reaches the controls at every depth that exist at this moment, so it has to be called after
    // they are made. A second call doesn't filter twice: Qt keeps one entry for each filter
    // object.
    for (QWidget* child : findChildren<QWidget*>()) {
      child->setAcceptDrops(accept);
      if (accept) {
        child->installEventFilter(this);
      } else {
        child->removeEventFilter(this);
      }
    }
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (owner_.OnResize) owner_.OnResize(width(), height());
  }
  void closeEvent(QCloseEvent* event) override {
    if (owner_.OnCloseQuery && !owner_.OnCloseQuery()) {
      event->ignore();
      return;
    }
    if (owner_.OnClose) owner_.OnClose();
    event->accept();
  }
  // Drops anywhere on the form, its controls included, are files: every control hands them
  // here, so that none lands in an edit as text.
  bool event(QEvent* event) override {
    if (event->type() == kPostedTask) {
      RunPosted();
      return true;
    }
    if (Drag(event)) return true;
    return QWidget::event(event);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A list's own items dragged within it are the list's to take.
    if (IsDragWithin(watched, event)) return QWidget::eventFilter(watched, event);
    if (Drag(event)) return true;
    return QWidget::eventFilter(watched, event);
  }

 private:
  static constexpr QEvent::Type kPostedTask = static_cast<QEvent::Type>(QEvent::User + 1);

  // One task at a time off the queue's front, so that a task that runs a loop of its own (a
  // question, busy work) leaves the ones after it to the next wake, in their order.
  void RunPosted() {
    {
      const std::lock_guard<std::mutex> lock(postedLock_);
      spareWake_ = std::make_unique<QEvent>(kPostedTask);
    }
    for (;;) {
      std::function<void()> task;
      {
        const std::lock_guard<std::mutex> lock(postedLock_);
        if (posted_.empty()) return;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
  }

  static bool IsDragWithin(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::DragEnter && event->type() != QEvent::DragMove &&
        event->type() != QEvent::Drop) {
      return false;
    }
    const QObject* source = static_cast<QDropEvent*>(event)->source();
    return source && (watched == source || watched->parent() == source);
  }

  // Serves the form's own events and, through the filter, those of its controls. True means that
  // the event ends here and the control it was meant for never sees it.
  bool Drag(QEvent* event) {
    if (!accepting_) return false;
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast does for both.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (drag->mimeData()->hasUrls()) {
          drag->acceptProposedAction();
        } else {
          // Refused, but still reported as handled: otherwise an edit under the pointer could
          // accept dragged text.
          drag->ignore();
        }
        return true;
      }
      case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        std::vector<std::string> paths;
        // Only local files become paths: two files and a web address give two entries. The handler
        // is called even when the list ends up empty.
        for (const QUrl& url : drop->mimeData()->urls()) {
          if (url.isLocalFile())
            paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
        if (owner_.OnDropFiles) owner_.OnDropFiles(paths);
        drop->acceptProposedAction();
        return true;
      }
      default:
        return false;
    }
  }

  TForm& owner_;
  bool accepting_ = false;
  std::mutex postedLock_;
  std::deque<std::function<void()>> posted_;
  std::unique_ptr<QEvent> spareWake_ = std::make_unique<QEvent>(kPostedTask);
};

// The label that shows a TImage's picture; `text` is what the picture shows, as text.
class PictureLabel : public QLabel {
 public:
  explicit PictureLabel(QScrollArea* scrollArea) : area(scrollArea) {}
  QScrollArea* area;  // its scroll area, which holds the control's accessible name
  QString text;
};

// A picture's text read out as a static text's: whole, line by line, or a character at a time.
// It has no caret and no selection.
class PictureAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit PictureAccessible(PictureLabel* label)
      : QAccessibleWidget(label, QAccessible::StaticText), label_(label) {}
  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return label_->text;
    if (kind == QAccessible::Name) return label_->area->accessibleName();
    if (kind == QAccessible::Description) return label_->area->accessibleDescription();
    return QAccessibleWidget::text(kind);
  }

  void selection(int, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = 0;
  }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(int startOffset, int endOffset) const override {
    return label_->text.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(label_->text.size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = *endOffset = offset;
    return {};
  }

 private:
  PictureLabel* label_;
};

// A form is a dialog to a screen reader, not a filler; a picture's text is read.
QAccessibleInterface* FormAccessible(const QString&, QObject* object) {
  if (auto* form = dynamic_cast<FormWidget*>(object)) {
    return new QAccessibleWidget(form, QAccessible::Dialog);
  }
  if (auto* picture = dynamic_cast<PictureLabel*>(object)) return new PictureAccessible(picture);
  return nullptr;
}

// The text a label shows: without the '&' that marks a mnemonic.
QString Shown(const QString& caption) {
  QString text = caption;
  text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  text.remove('&');
  text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return text;
}

// The names stand in order of preference: Qt turns to a later one when an earlier is not
// installed.
QFont QtFont(const TFont& font) {
  QStringList families;
  for (const std::string& name : font.names) families << Local(name);
  return QFont(families, font.points, font.bold ? QFont::Bold : QFont::Normal, font.italic);
}

}  // namespace

struct TApplication::Native {
  std::unique_ptr<QtApplication> app;
};

struct TForm::Native {
  // Becomes null by itself when Qt deletes the widget, so the delete in the destructor does no
  // harm then.
  QPointer<FormWidget> widget;
};

struct TControl::Native {
  // The widget is a child of the form's widget and is deleted with it. This pointer then turns
  // null, so a control may be destroyed before or after its form.
  QPointer<QWidget> widget;
};

namespace backend {

ModalDialogs& SystemDialogs() {
  return qtDialogs;
}

// `bar` must come from a TProgressBar, as the cast isn't checked.
void ShowProgress(TControl::Native& bar, int max, int value) {
  auto* progress = static_cast<QProgressBar*>(bar.widget.data());
  // The range goes first because QProgressBar ignores a value outside it: going from a maximum of
  // 100 to 300 of 500, the 300 would be lost the other way round. A `max` of 0 shows Qt's busy
  // indicator.
  progress->setRange(0, max);
  progress->setValue(value);
}

}  // namespace backend

TApplication::TApplication(int& argc, char** argv) : native_(std::make_unique<Native>()) {
  application = this;
  native_->app = std::make_unique<QtApplication>(argc, argv);
  QAccessible::installFactory(&FormAccessible);
}

TApplication::~TApplication() {
  // The forms go first, as no widget may outlive the QApplication, and `application` is cleared
  // last, as notify needs it until then.
  DestroyForms();
  native_->app.reset();
  application = nullptr;
}

void TApplication::SetTitle(const std::string& title) {
  title_ = title;
  // The name alone: a display name would be added to every window's caption on X11.
  QApplication::setApplicationName(Local(title));
}

void TApplication::SetIcon(const std::string& name) {
  // The icon is looked up by name in the desktop's icon theme, and the same name serves as that of
  // the desktop file.
  QApplication::setWindowIcon(QIcon::fromTheme(Local(name)));
  QGuiApplication::setDesktopFileName(Local(name));
}

int TApplication::Run() {
  if (mainForm_) mainForm_->Show();
  const int code = QApplication::exec();
  // The forms go as soon as the event loop ends, while Qt is still running, and not only when this
  // object is destroyed.
  DestroyForms();
  return code;
}

TApplication* Application() {
  return application;
}

TControl::TControl(std::unique_ptr<Native> native) : native_(std::move(native)) {}

TControl::~TControl() {
  // Deleting the widget also takes it off the form. If the form's widget went first, the pointer
  // is null and nothing happens.
  delete native_->widget.data();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  native_->widget->setGeometry(left, top, width, height);
}

void TControl::SetFont(const TFont& font) {
  native_->widget->setFont(QtFont(font));
}

void TControl::SetEnabled(bool enabled) {
  native_->widget->setEnabled(enabled);
}

bool TControl::Enabled() const {
  return native_->widget->isEnabled();
}

void TControl::SetAccessibleName(const std::string& name, const std::string& description) {
  native_->widget->setAccessibleName(Local(name));
  native_->widget->setAccessibleDescription(Local(description));
}

void TControl::LabelledBy(TLabel& label) {
  label_ = &label;
  QLabel* shown = qt::Widget(label);
  shown->setBuddy(native_->widget);
  native_->widget->setAccessibleName(Shown(shown->text()));
}

namespace {

// Makes a `Widget` from `args` with the form's widget as the parent, which comes last as Qt's
// constructors expect. The parent owns it, its position counts from the form's client area, and it
// appears with the form if made before the form is shown.
template <class Widget, class... Args>
std::unique_ptr<TControl::Native> Make(TForm& owner, Args&&... args) {
  auto native = std::make_unique<TControl::Native>();
  native->widget = new Widget(std::forward<Args>(args)..., qt::Widget(owner));
  return native;
}

}  // namespace

TLabel::TLabel(TForm& owner, const std::string& caption)
    : TControl(Make<QLabel>(owner, Local(caption))) {
  native_->widget->setFocusPolicy(Qt::NoFocus);
}

void TLabel::SetCaption(const std::string& caption) {
  qt::Widget(*this)->setText(Local(caption));
}

void TLabel::AdjustSize() {
  // Uses the caption and font of this moment, so call it after setting them. The top left corner
  // stays where it is.
  native_->widget->resize(native_->widget->sizeHint());
}

TButton::TButton(TForm& owner, const std::string& caption)
    : TControl(Make<PushButton>(owner, Local(caption))) {
  QObject::connect(qt::Widget(*this), &QPushButton::clicked, [this] {
    if (OnClick) OnClick();
  });
}

void TButton::SetWhileBusy(WhileBusy busy) {
  native_->widget->setProperty(kTakenWhileBusy, busy == WhileBusy::Taken);
}

// An edit holds Latin-1, not the local encoding: each character is exactly one byte in what Text()
// returns, and SetMaxLength therefore limits bytes as well. OnChange is connected after the first
// text is in place and isn't called for it.
TEdit::TEdit(TForm& owner, const std::string& text)
    : TControl(Make<QLineEdit>(owner, QString::fromLatin1(text.c_str()))) {
  QLineEdit* edit = qt::Widget(*this);
  edit->setValidator(new Latin1Validator(edit));
  QObject::connect(edit, &QLineEdit::textChanged, [this] {
    if (OnChange) OnChange();
  });
}

void TEdit::SetMaxLength(int length) {
  qt::Widget(*this)->setMaxLength(length);
}

std::string TEdit::Text() const {
  return qt::Widget(*this)->text().toLatin1().toStdString();
}

void TEdit::SetText(const std::string& text) {
  qt::Widget(*this)->setText(QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

// A label with the picture, in a scroll area without a frame.
TImage::TImage(TForm& owner) : TControl(Make<QScrollArea>(owner)) {
  auto* area = static_cast<QScrollArea*>(native_->widget.data());
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(new PictureLabel(area));
  area->setFocusPolicy(Qt::NoFocus);
}

void TImage::SetText(const std::string& text) {
  auto* label = static_cast<PictureLabel*>(qt::Widget(*this));
  label->text = Local(text);
  // Screen readers are told that the text changed, as a whole.
  if (QAccessible::isActive()) {
    QAccessibleTextUpdateEvent update(label, 0, QString(), label->text);
    QAccessible::updateAccessibility(&update);
  }
}

namespace backend {

// Each pixel as a whole number of the screen's pixels: twice the system's scale, rounded.
std::pair<int, int> ShowPicture(TControl::Native& image, int width, int height,
                                const std::vector<std::uint8_t>& rgba, int mostHeight) {
  auto* area = static_cast<QScrollArea*>(image.widget.data());
  auto* label = static_cast<QLabel*>(area->widget());
  const int factor =
      std::max(TImage::kPixelSize,
               static_cast<int>(std::lround(TImage::kPixelSize * label->devicePixelRatioF())));
  // Each pixel repeated `factor` times each way, as the Win32 backend does, in the format a
  // pixmap keeps (the picture is opaque): the same picture as QImage::scaled and a conversion
  // would give, made on this thread, where Qt hands large pictures to a pool of its own threads.
  QImage picture(width * factor, height * factor, QImage::Format_RGB32);
  const auto pixels = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < picture.height(); ++y) {
    const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y / factor) * pixels;
    auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x = 0; x < width; ++x, in += 4) {
      for (int copy = 0; copy < factor; ++copy) *out++ = qRgb(in[0], in[1], in[2]);
    }
  }
  QPixmap pixmap = QPixmap::fromImage(picture);
  pixmap.setDevicePixelRatio(static_cast<qreal>(factor) / TImage::kPixelSize);
  label->setPixmap(pixmap);
  const QSize size(width * TImage::kPixelSize, height * TImage::kPixelSize);
  label->setFixedSize(size);
  const bool scrolls = mostHeight > 0 && size.height() > mostHeight;
  const QSize shown(size.width() + (scrolls ? area->verticalScrollBar()->sizeHint().width() : 0),
                    scrolls ? mostHeight : size.height());
  area->setFixedSize(shown);
  return {shown.width(), shown.height()};
}

}  // namespace backend

TListBox::TListBox(TForm& owner) : TControl(Make<ListWidget>(owner)) {
  static_cast<ListWidget*>(native_->widget.data())->owner = this;
  QObject::connect(qt::Widget(*this), &QListWidget::itemSelectionChanged, [this] {
    if (OnSelectionChange) OnSelectionChange();
  });
}

void TListBox::SetDragWithin(std::function<void(int before)> dropped) {
  OnDragWithin = std::move(dropped);
  QListWidget* list = qt::Widget(*this);
  list->setDragEnabled(true);
  list->setDragDropMode(QAbstractItemView::DragDrop);
  list->setDefaultDropAction(Qt::MoveAction);
  list->setDropIndicatorShown(true);
}

void TListBox::SetMultiSelect(bool on) {
  qt::Widget(*this)->setSelectionMode(on ? QAbstractItemView::ExtendedSelection
                                         : QAbstractItemView::SingleSelection);
}

void TListBox::SetEmptyHint(const std::string& hint) {
  static_cast<ListWidget*>(native_->widget.data())->hint = Local(hint);
  native_->widget->update();
}

void TListBox::SetElide(Elide elide) {
  QListWidget* list = qt::Widget(*this);
  list->setTextElideMode(elide == Elide::Middle ? Qt::ElideMiddle
                         : elide == Elide::None ? Qt::ElideNone
                                                : Qt::ElideRight);
  list->setHorizontalScrollBarPolicy(elide == Elide::None ? Qt::ScrollBarAsNeeded
                                                          : Qt::ScrollBarAlwaysOff);
  list->doItemsLayout();
}

void TListBox::Add(const std::string& bytes, const std::string& shown) {
  auto* item = new QListWidgetItem(Local(shown.empty() ? bytes : shown), qt::Widget(*this));
  item->setData(Qt::UserRole, QByteArray::fromStdString(bytes));
  if (static_cast<ListWidget*>(native_->widget.data())->checkBoxes) {
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
  }
}

void TListBox::SetCheckBoxes(bool on) {
  static_cast<ListWidget*>(native_->widget.data())->checkBoxes = on;
}

void TListBox::SetItemChecked(int index, bool checked) {
  QListWidget* list = qt::Widget(*this);
  if (index < 0 || index >= list->count()) return;
  QListWidgetItem* item = list->item(index);
  if (item->flags() & Qt::ItemIsUserCheckable) {
    item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  }
}

bool TListBox::ItemChecked(int index) const {
  QListWidget* list = qt::Widget(*this);
  if (index < 0 || index >= list->count()) return false;
  QListWidgetItem* item = list->item(index);
  return (item->flags() & Qt::ItemIsUserCheckable) && item->checkState() == Qt::Checked;
}

std::vector<int> TListBox::Checked() const {
  std::vector<int> rows;
  for (int i = 0; i < Count(); ++i) {
    if (ItemChecked(i)) rows.push_back(i);
  }
  return rows;
}

void TListBox::SetItemHint(int index, const std::string& hint) {
  QListWidgetItem* item = qt::Widget(*this)->item(index);
  item->setToolTip(Local(hint));
  item->setData(Qt::AccessibleDescriptionRole, Local(hint));
}

void TListBox::SetItemGreyed(int index, bool greyed) {
  QListWidget* list = qt::Widget(*this);
  QListWidgetItem* item = list->item(index);
  // The state is kept in a role of its own, so ItemGreyed needn't compare colours. Greying changes
  // only the colour; the item can still be selected.
  item->setData(Qt::UserRole + 1, greyed);
  if (greyed) {
    item->setForeground(list->palette().color(QPalette::Disabled, QPalette::Text));
  } else {
    // An empty value removes the item's own colour, and the list's normal text colour applies
    // again.
    item->setData(Qt::ForegroundRole, QVariant());
  }
}

bool TListBox::ItemGreyed(int index) const {
  return qt::Widget(*this)->item(index)->data(Qt::UserRole + 1).toBool();
}

// Works out again what the delegate paints, from the same room and elide mode, so it depends on
// the list's present width and font.
std::string TListBox::ShownText(int index) const {
  QListWidget* list = qt::Widget(*this);
  QListWidgetItem* item = list->item(index);
  const int width = TextRoom(*list, list->visualItemRect(item).width());
  if (list->textElideMode() == Qt::ElideMiddle) {
    return Bytes(ElidePath(item->text(), list->fontMetrics(), width));
  }
  return Bytes(list->fontMetrics().elidedText(item->text(), list->textElideMode(), width));
}

int TListBox::WidestItem() const {
  QListWidget* list = qt::Widget(*this);
  int widest = 0;
  for (int i = 0; i < list->count(); ++i) {
    widest = std::max(widest, list->sizeHintForIndex(list->model()->index(i, 0)).width());
  }
  const QScrollBar* bar = list->verticalScrollBar();
  return widest + 2 * list->frameWidth() + (bar->isVisible() ? bar->sizeHint().width() : 0);
}

void TListBox::Clear() {
  qt::Widget(*this)->clear();
}

void TListBox::Delete(std::vector<int> indices) {
  // Highest first, since each removal moves the later rows up: for 1 and 3, taking 1 first would
  // leave the old row 3 at 2. The indices must be distinct, as a repeated one would take the row
  // that moved into its place.
  std::sort(indices.rbegin(), indices.rend());
  // takeItem hands the item over to the caller, who has to delete it.
  for (int index : indices) delete qt::Widget(*this)->takeItem(index);
}

int TListBox::Count() const {
  return qt::Widget(*this)->count();
}

std::string TListBox::ItemText(int index) const {
  return qt::Widget(*this)->item(index)->data(Qt::UserRole).toByteArray().toStdString();
}

std::vector<std::string> TListBox::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < Count(); ++i) items.push_back(ItemText(i));
  return items;
}

// The topmost selected row, which need not be the one with the keyboard focus, or -1 when nothing
// is selected.
int TListBox::ItemIndex() const {
  const std::vector<int> selected = Selected();
  return selected.empty() ? -1 : selected.front();
}

void TListBox::SetItemIndex(int index) {
  QListWidget* list = qt::Widget(*this);
  // An index outside the list, such as -1, does no more than clear the selection.
  list->clearSelection();
  if (index >= 0 && index < list->count()) {
    list->setCurrentRow(index);
    // Selects the row explicitly, because making a row current and selecting it are separate
    // things in Qt.
    list->item(index)->setSelected(true);
  }
}

void TListBox::SetItemSelected(int index, bool selected) {
  QListWidget* list = qt::Widget(*this);
  if (index < 0 || index >= list->count()) return;
  if (list->selectionMode() == QAbstractItemView::SingleSelection) {
    SetItemIndex(selected ? index : -1);
    return;
  }
  list->item(index)->setSelected(selected);
}

std::vector<int> TListBox::Selected() const {
  QListWidget* list = qt::Widget(*this);
  std::vector<int> rows;
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->isSelected()) rows.push_back(i);
  }
  return rows;
}

TProgressBar::TProgressBar(TForm& owner) : TControl(Make<QProgressBar>(owner)) {
  QProgressBar* bar = qt::Widget(*this);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  bar->setFocusPolicy(Qt::NoFocus);
}

TForm::TForm() : native_(std::make_unique<Native>()) {
  native_->widget = new FormWidget(*this);
  FormWidget* form = native_->widget;
  // A fixed dialog frame: title bar and close box, no minimise or maximise box.
  form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // The form's background takes the colour of buttons, as a dialog's face, and not the style's
  // window colour.
  QPalette face = form->palette();
  face.setColor(QPalette::Window, face.color(QPalette::Button));
  form->setPalette(face);
  form->setAutoFillBackground(true);
}

TForm::~TForm() {
  // Takes the widgets of all controls on the form with it.
  delete native_->widget.data();
}

void TForm::SetCaption(const std::string& caption) {
  native_->widget->setWindowTitle(Local(caption));
}

std::string TForm::Caption() const {
  return Bytes(native_->widget->windowTitle());
}

void TForm::SetClientSize(int width, int height) {
  if (native_->widget->resizable) {
    native_->widget->resize(width, height);
  } else {
    native_->widget->setFixedSize(width, height);
  }
}

void TForm::SetResizable(int width, int height) {
  FormWidget* form = native_->widget;
  const QSize size = form->size();
  form->resizable = true;
  form->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint);
  form->setMinimumSize(width, height);
  form->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  form->resize(size);
}

void TForm::WidenTo(int width) {
  QWidget* form = native_->widget;
  if (form->width() >= width) return;
  const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect();
  const int frame = form->frameGeometry().width() - form->width();
  if (screen) width = std::min(width, area.width() - frame);
  if (form->width() >= width) return;
  // The frame stays where it was, but for its right edge: a window manager may keep the client
  // area's corner instead.
  const QPoint corner = form->frameGeometry().topLeft();
  form->resize(width, form->height());
  const int over = screen ? corner.x() + frame + width - 1 - area.right() : 0;
  const QPoint framed(over > 0 ? std::max(area.left(), corner.x() - over) : corner.x(), corner.y());
  // The frame's corner, whether the window manager has framed the window yet or not.
  if (QWindow* window = form->windowHandle()) {
    window->setFramePosition(framed);
  } else {
    form->move(framed);
  }
}

void TForm::SetPosition(int left, int top) {
  native_->widget->move(left, top);
}

void TForm::CenterOnScreen() {
  QWidget* form = native_->widget;
  const QScreen* screen = form->screen() ? form->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  if (native_->widget->resizable) {
    // The frame's own size once the window manager has framed the window; before, the style's
    // title bar and frame stand in for it.
    QSize margins = form->frameGeometry().size() - form->size();
    if (margins.isNull()) {
      const int border = form->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 2;
      margins = QSize(2 * border, form->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border);
    }
    const QSize room = area.size() - margins;
    form->resize(form->size().boundedTo(room).expandedTo(form->minimumSize()));
    const QSize frame = form->size() + margins;
    form->move(area.x() + std::max(0, (area.width() - frame.width()) / 2),
               area.y() + std::max(0, (area.height() - frame.height()) / 2));
    return;
  }
  const QSize frame = form->frameGeometry().size();
  form->move(area.x() + std::max(0, (area.width() - frame.width()) / 2),
             area.y() + std::max(0, (area.height() - frame.height()) / 2));
}

bool TForm::Visible() const {
  return native_->widget->isVisible();
}

void TForm::PlaceBeside(const TForm& other) {
  constexpr int kGap = 8;
  const QRect frame = other.native_->widget->frameGeometry();
  // right() is the last column inside the frame, hence the 1: a frame from 100 that is 300 wide
  // ends at 399, and this form starts at 408. Qt knows the frame's size only once the other window
  // has been shown.
  native_->widget->move(frame.right() + 1 + kGap, frame.top());
}

void TForm::SetFont(const TFont& font) {
  native_->widget->setFont(QtFont(font));
}

void TForm::SetTabOrder(const std::vector<TControl*>& controls) {
  for (QWidget* child : native_->widget->findChildren<QWidget*>()) {
    // Controls that aren't listed leave the Tab order but still take the focus when clicked.
    if (child->focusPolicy() & Qt::TabFocus) child->setFocusPolicy(Qt::ClickFocus);
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    QWidget* widget = qt::Widget(*controls[i]);
    widget->setFocusPolicy(Qt::StrongFocus);
    // Each call links one pair: for A, B, C first A to B, then B to C. The pairs must be set from
    // front to back for the chain to hold.
    if (i > 0) QWidget::setTabOrder(qt::Widget(*controls[i - 1]), widget);
  }
}

void TForm::Show() {
  native_->widget->show();
}

void TForm::Close() {
  // Goes through closeEvent, so OnCloseQuery can still keep the form open.
  native_->widget->close();
}

void TForm::DragAcceptFiles(bool accept) {
  native_->widget->AcceptDrops(accept);
}

void TForm::Post(std::function<void()> task) {
  // Queued on the form's widget: dropped with it when the form goes first.
  if (FormWidget* widget = native_->widget.data()) widget->Post(std::move(task));
}

void TForm::RunBusy(const std::function<void()>& work) {
  InputBlocker blocker(*native_->widget, *this);
  QEventLoop loop;
  backend::BusyThread worker(*this, work, [&loop] { loop.quit(); });
  while (!worker.Done()) loop.exec();
  // Input that reached the queue during the work is dropped too.
  QCoreApplication::processEvents();
  worker.Finish();
}

namespace qt {

// The casts in these functions aren't checked; they hold because each control's constructor makes
// just that kind of widget.
QWidget* Widget(const TForm& form) {
  return form.Handle().widget;
}
QWidget* Widget(const TControl& control) {
  return control.Handle().widget;
}
QListWidget* Widget(const TListBox& list) {
  return static_cast<QListWidget*>(list.Handle().widget.data());
}
QPushButton* Widget(const TButton& button) {
  return static_cast<QPushButton*>(button.Handle().widget.data());
}
QLabel* Widget(const TImage& image) {
  // The control's own widget is the scroll area, which the TControl overload returns; this one
  // gives the label with the picture inside it.
  return static_cast<QLabel*>(static_cast<QScrollArea*>(image.Handle().widget.data())->widget());
}
QLabel* Widget(const TLabel& label) {
  return static_cast<QLabel*>(label.Handle().widget.data());
}
QLineEdit* Widget(const TEdit& edit) {
  return static_cast<QLineEdit*>(edit.Handle().widget.data());
}
QProgressBar* Widget(const TProgressBar& bar) {
  return static_cast<QProgressBar*>(bar.Handle().widget.data());
}

}  // namespace qt

}  // namespace vcl
