/*
 * Runs a worker thread that sleeps until asked, then lists the volumes and recognises their cards
 * without holding the lock, and posts the result to the form. The flags asked_ and stopping_ are
 * shared under mutex_.
 */
#include "ui/DriveLister.h"

DriveLister::DriveLister(zuv::platform::DriveService& service, vcl::TForm& form, Answer answer)
    : service_(service),
      form_(form),
      answer_(std::move(answer)),
      catalogue_([this](const std::string& line) { notes_.push_back("The catalogue: " + line); }) {
  thread_ = std::thread([this] { Run(); });
}

DriveLister::~DriveLister() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void DriveLister::Ask() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    asked_ = true;
  }
  wake_.notify_one();
}

void DriveLister::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return asked_ || stopping_; });
      if (stopping_) return;
      asked_ = false;
    }
    ListedDrives drives;
    drives.volumes = service_.List();
    drives.known = zuv::jobs::RecogniseCards(service_, drives.volumes, catalogue_);
    drives.notes = std::move(notes_);
    // A moved-from vector may hold anything, so this clear keeps old notes out of the next list.
    notes_.clear();
    form_.Post([this, drives = std::move(drives)]() mutable { answer_(std::move(drives)); });
  }
}
