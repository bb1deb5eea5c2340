#include "ui/DriveLister.h"

DriveLister::DriveLister(zuv::platform::DriveService& service, vcl::TForm& form, Answer answer)
    : service_(service), form_(form), answer_(std::move(answer)) {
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
    std::vector<zuv::platform::RemovableVolume> volumes = service_.List();
    form_.Post([this, volumes = std::move(volumes)]() mutable { answer_(std::move(volumes)); });
  }
}
