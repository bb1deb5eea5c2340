/*
 * Provides a wake source driven by time alone: a waiting thread sleeps on a condition variable
 * until its time is up or another thread calls Stop.
 */
#include "platform/drives/DriveWake.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zuv::platform {

namespace {

class TimedWake : public DriveWake {
 public:
  Outcome Wait(int milliseconds) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping and after each wake-up, so an earlier Stop returns
    // at once and a spurious wake-up doesn't end the wait.
    const bool stopped =
        wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stopping_; });
    return stopped ? Outcome::Stop : Outcome::Look;
  }
  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_ and never reset, so a stopped wake stays stopped.
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<DriveWake> DriveWake::Timed() {
  return std::make_unique<TimedWake>();
}

}  // namespace zuv::platform
