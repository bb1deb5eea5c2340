// What each backend of the form library provides besides the classes of Vcl.h.
#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "ui/Vcl.h"

namespace vcl::backend {

// The system's own message boxes and save dialog.
ModalDialogs& SystemDialogs();

// Shows `value` of `max` on a progress bar's native control.
void ShowProgress(TControl::Native& bar, int max, int value);

// The worker of RunBusy: runs `work` on a thread of its own, keeping what it throws, and then
// runs `done` on the form's thread. Its end waits for the thread.
class BusyThread {
 public:
  BusyThread(TForm& form, const std::function<void()>& work, std::function<void()> done);
  ~BusyThread();
  BusyThread(const BusyThread&) = delete;
  BusyThread& operator=(const BusyThread&) = delete;

  // On the form's thread: whether `done` has run.
  bool Done() const { return done_; }
  // Waits for the thread, then throws what `work` threw.
  void Finish();

 private:
  std::function<void()> onDone_;
  bool done_ = false;
  std::exception_ptr failure_;
  std::thread thread_;
};

// Shows a TImage's picture on its native control, which takes its size, or `mostHeight` (when
// not 0) with a vertical scroll bar, widened by it. Returns the control's width and height.
std::pair<int, int> ShowPicture(TControl::Native& image, int width, int height,
                                const std::vector<std::uint8_t>& rgba, int mostHeight);

}  // namespace vcl::backend
