/*
 * Keeps a thread that lists the volumes after a wake and reports when they differ from the last
 * list seen. Once the thread runs, it alone touches last_, so no lock is needed.
 */
#include "platform/drives/DriveWatch.h"

#include <thread>

#include "platform/drives/DriveWake.h"
#include "platform/drives/VolumeChanges.h"

namespace zuv::platform {

namespace {

constexpr int kRescanMilliseconds = 2000;

class RescanWatch : public DriveService::Watch {
 public:
  RescanWatch(std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed)
      : list_(std::move(list)),
        changed_(std::move(changed)),
        last_(list_()),
        wake_(DriveWake::Open()),
        thread_([this] { Run(); }) {}
  ~RescanWatch() override {
    // Must come before join, or the thread would keep looping and join would never return. The
    // destructor can't run inside `changed_`, since a thread can't join itself.
    wake_->Stop();
    thread_.join();
  }
  RescanWatch(const RescanWatch&) = delete;
  RescanWatch& operator=(const RescanWatch&) = delete;

 private:
  void Run() {
    for (;;) {
      switch (wake_->Wait(kRescanMilliseconds)) {
        case DriveWake::Outcome::Stop:
          return;
        case DriveWake::Outcome::Nothing:
          // Goes on with the outer loop, skipping the listing below.
          continue;
        case DriveWake::Outcome::Look:
          break;
      }
      std::vector<RemovableVolume> now = list_();
      if (CompareVolumes(last_, now).Empty()) continue;
      last_ = std::move(now);
      changed_();
    }
  }

  // Members are initialized in this order: list_ has to be there before last_, whose first value
  // comes from calling it.
  std::function<std::vector<RemovableVolume>()> list_;
  std::function<void()> changed_;
  std::vector<RemovableVolume> last_;
  std::unique_ptr<DriveWake> wake_;
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace

std::unique_ptr<DriveService::Watch> WatchByRescan(
    std::function<std::vector<RemovableVolume>()> list, std::function<void()> changed) {
  return std::make_unique<RescanWatch>(std::move(list), std::move(changed));
}

}  // namespace zuv::platform
