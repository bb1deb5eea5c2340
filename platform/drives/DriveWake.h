// What wakes the drive watch before its next look at the list.
#pragma once

#include <memory>

namespace zuv::platform {

class DriveWake {
 public:
  enum class Outcome {
    Look,     // a block device came, went or changed, or the time is up
    Nothing,  // the system said something of no interest to a drive list: wait again
    Stop,     // Stop was called
  };

  // Linux: kernel block uevents, where this process may receive them (not in every
  // container); without them, only the time. Windows: the time alone (Timed), as the list is
  // cheap to read again.
  static std::unique_ptr<DriveWake> Open();
  // Wakes only when the time is up, or on Stop.
  static std::unique_ptr<DriveWake> Timed();

  virtual ~DriveWake() = default;
  // Waits at most `milliseconds`. Once Stop was called, returns Stop at once, every time.
  virtual Outcome Wait(int milliseconds) = 0;
  // May be called from any thread, also while another waits.
  virtual void Stop() = 0;
};

}  // namespace zuv::platform
