// The parts of the form library that no backend needs to know: the dialog seam, the messages,
// the progress bar's scaling and the hand-over between a worker and the window's thread.
#include "ui/Vcl.h"

#include <cstdint>
#include <future>
#include <tuple>

#include "ui/VclBackend.h"

namespace vcl {

namespace {

// Not owned: whoever sets it must keep it alive until another, or null, takes its place.
ModalDialogs* currentDialogs = nullptr;

}  // namespace

void SetModalDialogs(ModalDialogs* dialogs) {
  currentDialogs = dialogs;
}
ModalDialogs& Dialogs() {
  return currentDialogs ? *currentDialogs : backend::SystemDialogs();
}

void TApplication::DestroyForms() {
  // Each form leaves the list, and the main form's pointer is cleared, before the form's
  // destructor runs, so neither leads to a form half destroyed. A second call finds the list empty
  // and does nothing.
  while (!forms_.empty()) {
    std::unique_ptr<TForm> last = std::move(forms_.back());
    forms_.pop_back();
    if (last.get() == mainForm_) mainForm_ = nullptr;
    last.reset();
  }
}

void TApplication::ShowException(const std::exception* error) {
  Dialogs().Error(title_, error ? error->what() : std::string());
}

void TApplication::Guard(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(&error);
  } catch (...) {
    ShowException(nullptr);
  }
}

void ShowMessage(const std::string& text) {
  Dialogs().Message(Application() ? Application()->Title() : std::string(), text);
}

bool MessageBoxYesNo(const std::string& question, const std::string& caption) {
  return Dialogs().AskYesNo(caption, question);
}

void TProgressBar::SetMax(std::int64_t max) {
  max_ = max;
  shift_ = 0;
  while ((max >> shift_) > INT32_MAX) ++shift_;
  if (position_ > max) position_ = max;
  Show();
}

void TProgressBar::SetPosition(std::int64_t position) {
  position_ = position;
  Show();
}

void TProgressBar::Show() {
  backend::ShowProgress(*native_, static_cast<int>(max_ >> shift_),
                        static_cast<int>(position_ >> shift_));
}

void TForm::AddShortcut(Shortcut key, std::function<void()> run, WhileBusy busy) {
  shortcuts_.push_back({key, std::move(run), busy});
}

bool TForm::RunShortcut(Shortcut key, WhileBusy now) {
  for (const ShortcutItem& item : shortcuts_) {
    // While the form is busy, an item not marked Taken is passed over and the search goes on;
    // among those that may run, the first added wins.
    if (item.key != key || (now == WhileBusy::Taken && item.busy != WhileBusy::Taken)) continue;
    item.run();
    return true;
  }
  return false;
}

void TListBox::AddMenuItem(const std::string& caption, std::function<void()> onClick) {
  menu_.push_back({caption, std::move(onClick)});
}

void TImage::SetPicture(int width, int height, std::vector<std::uint8_t> rgba) {
  width_ = width;
  height_ = height;
  rgba_ = std::move(rgba);
  std::tie(shownWidth_, shownHeight_) =
      backend::ShowPicture(*native_, width_, height_, rgba_, mostHeight_);
}

bool TSaveDialog::Execute() {
  const std::optional<std::string> chosen = Dialogs().AskSaveFileName(Filter, FileName);
  if (!chosen) return false;
  FileName = *chosen;
  return true;
}

namespace backend {

// `form` and `work` are held by reference, so both must outlive the thread. The object itself must
// last until the posted task has run, since that task uses it.
BusyThread::BusyThread(TForm& form, const std::function<void()>& work, std::function<void()> done)
    : onDone_(std::move(done)) {
  thread_ = std::thread([this, &form, &work] {
    try {
      work();
    } catch (...) {
      // An exception leaving a thread's function would end the program, so it is kept for Finish;
      // `done` is still posted, or RunBusy's loop would never end.
      failure_ = std::current_exception();
    }
    form.Post([this] {
      done_ = true;
      if (onDone_) onDone_();
    });
  });
}

BusyThread::~BusyThread() {
  if (thread_.joinable()) thread_.join();
}

void BusyThread::Finish() {
  // Joining first makes `failure_` safe to read here. Call it once: a second join would throw.
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace backend

// Never call this on the form's own thread: it would block waiting for a task that only it can
// run.
void Synchronize(TForm& form, const std::function<void()>& task) {
  std::promise<void> done;
  form.Post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

}  // namespace vcl
