// A source opener for the window's tests of reading off its thread.
#pragma once

#include <algorithm>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/ImageSource.h"
#include "platform/files/FileSource.h"

namespace zuv::test {

// Files opened as the system opens them, but the one named `slow`, which waits until the test
// lets it go, as a large archive on a slow share keeps its reader waiting. Any thread.
class SlowFiles {
 public:
  explicit SlowFiles(std::string slow) : slow_(std::move(slow)), go_(let_.get_future().share()) {}
  ~SlowFiles() { Release(); }
  SourceOpener Opener() {
    return [this](const std::string& path) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_.push_back(path);
        threads_.push_back(std::this_thread::get_id());
        if (path == slow_) waiting_ = true;
      }
      if (path == slow_) go_.wait();
      return platform::OpenFileSource(path);
    };
  }
  bool Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (released_) return;
    released_ = true;
    let_.set_value();
  }
  // Each path opened, in order, once.
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> once;
    for (const std::string& path : opened_) {
      if (std::find(once.begin(), once.end(), path) == once.end()) once.push_back(path);
    }
    return once;
  }
  // How many times `path` was opened, on any thread.
  std::size_t Opens(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count(opened_.begin(), opened_.end(), path));
  }
  // Whether `path` was ever opened on the thread `thread`.
  bool OpenedOn(const std::string& path, std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < opened_.size(); ++i) {
      if (opened_[i] == path && threads_[i] == thread) return true;
    }
    return false;
  }

 private:
  std::string slow_;
  std::promise<void> let_;
  std::shared_future<void> go_;
  std::mutex mutex_;
  std::vector<std::string> opened_;
  std::vector<std::thread::id> threads_;  // each open's
  bool waiting_ = false;
  bool released_ = false;
};

}  // namespace zuv::test
