/*
 * Runs queued jobs on one worker thread and hands their answers to the form's thread through Post.
 * Read adds a name to waiting_ and a job to work_ in the same order. The name stays until the
 * posted answer removes it, so the front name belongs to the oldest unanswered read.
 */
#include "ui/SourceReader.h"

#include <utility>

SourceReader::SourceReader(vcl::TForm& form, std::function<void()> changed)
    : form_(form), changed_(std::move(changed)) {
  thread_ = std::thread([this] { Run(); });
}

SourceReader::~SourceReader() {
  cancel_.Cancel();
  {
    // Set under the mutex, so that Run can't miss the wake between testing its condition and
    // starting to wait.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    work_.clear();
  }
  wake_.notify_one();
  thread_.join();
}

void SourceReader::Read(const std::string& what, Work work) {
  waiting_.push_back(what);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    work_.push_back(std::move(work));
  }
  wake_.notify_one();
  if (changed_) changed_();
}

void SourceReader::Run() {
  const auto reading = [this](const std::string& name) {
    form_.Post([this, name] {
      if (waiting_.empty()) return;
      waiting_.front() = name;
      if (changed_) changed_();
    });
  };
  for (;;) {
    Work work;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (stopping_) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
    Answer answer = work(reading, cancel_);
    if (cancel_.Cancelled()) return;
    // The read leaves the waiting ones before its answer runs, so that the answer sees the
    // window as it is once the read is done.
    form_.Post([this, answer = std::move(answer)] {
      if (!waiting_.empty()) waiting_.pop_front();
      if (answer) answer();
      if (changed_) changed_();
    });
  }
}
