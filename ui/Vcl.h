// A small layer over Qt Widgets that speaks the form library's vocabulary: the application
// object, the controls with the properties the window uses, and the modal windows.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QValidator>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vcl {

// Every modal window the program opens goes through one of these, so that tests can answer
// them without a window ever waiting for a person.
class ModalDialogs {
 public:
  virtual ~ModalDialogs() = default;
  // One OK button, no icon.
  virtual void Message(const QString& caption, const QString& text) = 0;
  // The standard error box: one OK button and the stop icon.
  virtual void Error(const QString& caption, const QString& text) = 0;
  // Yes and No, Yes the default, no icon, no owner window. True for Yes.
  virtual bool AskYesNo(const QString& caption, const QString& question) = 0;
  // The save dialog; nothing when it was cancelled.
  virtual std::optional<QString> AskSaveFileName(const QString& filter, const QString& last) = 0;
};

// Null puts the real Qt windows back.
void SetModalDialogs(ModalDialogs* dialogs);
ModalDialogs& Dialogs();

// The application object. Construct it first: it is the QApplication of the process.
class TApplication : public QApplication {
 public:
  TApplication(int& argc, char** argv);

  void Initialize() {}
  void SetTitle(const QString& title);
  const QString& Title() const { return title_; }

  // Creates the main form; the first form created is the main one.
  template <class Form>
  void CreateForm(Form*& instance) {
    instance = new Form();
    if (!mainForm_) mainForm_ = instance;
  }

  // Shows the main form and runs the message loop until it closes.
  int Run();

  // The standard error box for an exception; without one, the box has no text.
  void ShowException(const std::exception* error);

  // Catches what escapes an event handler, shows it, and goes on.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  QString title_;
  QWidget* mainForm_ = nullptr;
};

TApplication* Application();

// A one-button message captioned with the application's title.
void ShowMessage(const std::string& text);

// The yes/no question box.
bool MessageBoxYesNo(const std::string& question, const std::string& caption);

// Geometry as the form description gives it: left, top, width, height.
void SetBounds(QWidget* control, int left, int top, int width, int height);

using TButton = QPushButton;
using TLabel = QLabel;

// Accepts only text whose every character is in Latin-1, so that typing anything else is
// refused rather than stored as '?'.
class Latin1Validator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int&) const override {
    for (const QChar c : input) {
      if (c.unicode() > 0xFF) return Invalid;
    }
    return Acceptable;
  }
};

class TEdit : public QLineEdit {
 public:
  explicit TEdit(QWidget* parent = nullptr) : QLineEdit(parent) {
    setValidator(new Latin1Validator(this));
  }
  TEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    setValidator(new Latin1Validator(this));
  }
  void SetMaxLength(int length) { setMaxLength(length); }
  // The text as the 8-bit machine's bytes: Latin-1, one byte a character.
  std::string Text() const { return text().toLatin1().toStdString(); }
};

class TListBox : public QListWidget {
 public:
  using QListWidget::QListWidget;

  // Called with the character of each typed key before the list's own handling.
  std::function<void(char key)> OnKeyPress;

  // An item holds its text as bytes; `shown` is how it is displayed.
  void Add(const std::string& bytes, const QString& shown);
  std::string ItemText(int index) const;
  std::vector<std::string> Items() const;
  // The selected item, or -1.
  int ItemIndex() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A progress bar whose range is 64-bit: values that don't fit an int are scaled down.
class TProgressBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  void SetMax(std::int64_t max);
  void SetPosition(std::int64_t position);
  std::int64_t Max() const { return max_; }
  std::int64_t Position() const { return position_; }

 private:
  std::int64_t max_ = 100;
  std::int64_t position_ = 0;
  int shift_ = 0;
};

class TSaveDialog {
 public:
  QString Filter;    // "Name (*.ext)"
  QString FileName;  // the name chosen last, offered again next time

  // True when a name was chosen; FileName then holds it, exactly as chosen or typed.
  bool Execute();
};

}  // namespace vcl
