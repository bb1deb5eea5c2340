// Asks the drive service for its volumes off the window's thread, so that a slow or stalled
// bus never holds up the window; the list fills in when the answer comes.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/drives/DriveService.h"
#include "ui/Vcl.h"

class DriveLister {
 public:
  using Answer = std::function<void(std::vector<zuv::platform::RemovableVolume>)>;

  // `answer` gets each list on `form`'s thread. The service is asked on the lister's thread
  // alone.
  DriveLister(zuv::platform::DriveService& service, vcl::TForm& form, Answer answer);
  // Waits for a question under way (at most the service's own timeout), then stops.
  ~DriveLister();
  DriveLister(const DriveLister&) = delete;
  DriveLister& operator=(const DriveLister&) = delete;

  // From any thread: the service is asked again. Questions that come while one is under way
  // are answered by one more list.
  void Ask();

 private:
  void Run();

  zuv::platform::DriveService& service_;
  vcl::TForm& form_;
  Answer answer_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
