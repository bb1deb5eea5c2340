/*
 * Reads the drive list on its own thread after each timed wait and calls back when it differs from
 * the last one. The thread sleeps on a condition variable, so the destructor can end the wait
 * early by setting the flag and notifying. The mutex guards only the flag; the list kept belongs
 * to the thread once that runs.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "DriveWatch.h"

namespace zuv::platform {

namespace {

bool SameVolumes(const std::vector<RemovableVolume>& a, const std::vector<RemovableVolume>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].device != b[i].device || a[i].size != b[i].size || a[i].label != b[i].label) {
      return false;
    }
  }
  return true;
}

// Looks at the list every two seconds.
class RescanWatch : public DriveService::Watch {
 public:
  RescanWatch(std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed)
      : list_(std::move(list)), changed_(std::move(changed)), last_(list_()) {
    thread_ = std::thread([this] { Run(); });
  }
  ~RescanWatch() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the lock, so it can't fall between the thread's test and its sleep, where the
      // notification would be lost.
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(2), [this] { return stopping_; })) {
      // Unlocked while the list is read and the callback runs, so the destructor can set the flag
      // meanwhile. wait_for needs the lock held again.
      lock.unlock();
      std::vector<RemovableVolume> now = list_();
      if (!SameVolumes(now, last_)) {
        last_ = std::move(now);
        changed_();
      }
      lock.lock();
    }
  }

  std::function<std::vector<RemovableVolume>()> list_;
  std::function<void()> changed_;
  std::vector<RemovableVolume> last_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<DriveService::Watch> WatchByRescan(
    std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed) {
  return std::make_unique<RescanWatch>(std::move(list), std::move(changed));
}

}  // namespace zuv::platform
