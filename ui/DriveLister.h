// Asks the drive service for its volumes off the window's thread, so that a slow or stalled
// bus never holds up the window; the list fills in when the answer comes. Each card is
// recognised there too, by what its first 32 KiB hold, where the catalogue knows it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/Catalogue.h"
#include "jobs/CardCatalogue.h"
#include "platform/drives/DriveService.h"
#include "ui/Vcl.h"

// One answer: the volumes, what the catalogue knows of each, and what the catalogue had to say
// as it was opened (a damaged database set aside), once.
struct ListedDrives {
  std::vector<zuv::platform::RemovableVolume> volumes;
  std::vector<std::optional<zuv::catalogue::Record>> known;  // one for each volume
  std::vector<std::string> notes;
};

class DriveLister {
 public:
  using Answer = std::function<void(ListedDrives)>;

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
  std::vector<std::string> notes_;      // the lister's thread alone
  zuv::jobs::CardCatalogue catalogue_;  // the lister's thread alone
  std::thread thread_;
};
