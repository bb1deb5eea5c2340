#include "Vcl.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>

namespace vcl {

namespace {

class QtDialogs : public ModalDialogs {
 public:
  void Message(const QString& caption, const QString& text) override {
    QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok);
    box.exec();
  }
  void Error(const QString& caption, const QString& text) override {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.exec();
  }
  bool AskYesNo(const QString& caption, const QString& question) override {
    QMessageBox box(QMessageBox::NoIcon, caption, question, QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
  }
  std::optional<QString> AskSaveFileName(const QString& filter, const QString& last) override {
    QFileDialog dialog;
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(filter);
    if (!last.isEmpty()) dialog.selectFile(last);
    // No default suffix: a name typed without ".zuv" is used as typed. Replacing an existing
    // file is confirmed by the dialog itself.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
  }
};

QtDialogs qtDialogs;
ModalDialogs* currentDialogs = &qtDialogs;
TApplication* application = nullptr;

}  // namespace

void SetModalDialogs(ModalDialogs* dialogs) {
  currentDialogs = dialogs ? dialogs : &qtDialogs;
}
ModalDialogs& Dialogs() {
  return *currentDialogs;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  application = this;
}

void TApplication::SetTitle(const QString& title) {
  title_ = title;
  setApplicationName(title);
  setApplicationDisplayName(title);
}

int TApplication::Run() {
  if (mainForm_) mainForm_->show();
  return exec();
}

void TApplication::ShowException(const std::exception* error) {
  Dialogs().Error(title_, error ? QString::fromLocal8Bit(error->what()) : QString());
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(&error);
  } catch (...) {
    ShowException(nullptr);
  }
  return false;
}

TApplication* Application() {
  return application;
}

void ShowMessage(const std::string& text) {
  Dialogs().Message(application ? application->Title() : QString(),
                    QString::fromLocal8Bit(text.c_str()));
}

bool MessageBoxYesNo(const std::string& question, const std::string& caption) {
  return Dialogs().AskYesNo(QString::fromLocal8Bit(caption.c_str()),
                            QString::fromLocal8Bit(question.c_str()));
}

void SetBounds(QWidget* control, int left, int top, int width, int height) {
  control->setGeometry(left, top, width, height);
}

void TListBox::Add(const std::string& bytes, const QString& shown) {
  auto* item = new QListWidgetItem(shown, this);
  item->setData(Qt::UserRole, QByteArray::fromStdString(bytes));
}

std::string TListBox::ItemText(int index) const {
  return item(index)->data(Qt::UserRole).toByteArray().toStdString();
}

std::vector<std::string> TListBox::Items() const {
  std::vector<std::string> items;
  for (int i = 0; i < count(); ++i) items.push_back(ItemText(i));
  return items;
}

int TListBox::ItemIndex() const {
  const QList<QListWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? -1 : row(selected.front());
}

void TListBox::keyPressEvent(QKeyEvent* event) {
  if (OnKeyPress) {
    if (event->key() == Qt::Key_Backspace) {
      OnKeyPress('\b');
    } else if (!event->text().isEmpty()) {
      OnKeyPress(event->text().front().toLatin1());
    }
  }
  QListWidget::keyPressEvent(event);
}

void TProgressBar::SetMax(std::int64_t max) {
  max_ = max;
  shift_ = 0;
  while ((max >> shift_) > INT32_MAX) ++shift_;
  setMaximum(static_cast<int>(max >> shift_));
  SetPosition(position_ > max ? max : position_);
}

void TProgressBar::SetPosition(std::int64_t position) {
  position_ = position;
  setValue(static_cast<int>(position >> shift_));
}

bool TSaveDialog::Execute() {
  const std::optional<QString> chosen = Dialogs().AskSaveFileName(Filter, FileName);
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

}  // namespace vcl
