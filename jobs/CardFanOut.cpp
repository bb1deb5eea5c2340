#include "jobs/CardFanOut.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "image/BuildImage.h"

namespace zuv::jobs {

// A thread that runs one task at a time, handed to it and waited for.
class FanOutTarget::Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void Start(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      task_ = std::move(task);
    }
    wake_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return !task_; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || task_; });
      if (!task_) return;
      const std::function<void()> task = task_;
      lock.unlock();
      task();
      lock.lock();
      task_ = nullptr;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::function<void()> task_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

FanOutTarget::FanOutTarget(std::vector<FanOutCard>& cards) : cards_(cards) {
  workers_.resize(cards_.size());
}

FanOutTarget::~FanOutTarget() = default;

template <typename Step>
Status FanOutTarget::OnEveryCard(const Step& step) {
  std::vector<Status> results(cards_.size());
  std::size_t going = 0;
  for (const FanOutCard& card : cards_)
    if (card.Going()) ++going;
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    if (!cards_[i].Going()) continue;
    // One card alone is written on the builder's own thread.
    if (going == 1) {
      results[i] = step(*cards_[i].target);
      continue;
    }
    if (!workers_[i]) workers_[i] = std::make_unique<Worker>();
    workers_[i]->Start([&results, &step, i, this] { results[i] = step(*cards_[i].target); });
  }
  Status last = Status::Error(message::kCouldNotWriteOutput);
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    if (!cards_[i].Going()) continue;
    if (going > 1) workers_[i]->Wait();
    if (results[i].IsOk()) continue;
    const Status& failed = results[i];
    cards_[i].failure = Status::Error(message::kCouldNotWriteOutput,
                                      failed.Reason().empty() ? failed.Message() : failed.Reason());
    workers_[i].reset();
    last = failed;
  }
  for (const FanOutCard& card : cards_) {
    if (card.Going()) return Status::Ok();
  }
  return last;
}

Status FanOutTarget::Write(const std::uint8_t* data, std::size_t size) {
  return OnEveryCard([data, size](ImageTarget& target) { return target.Write(data, size); });
}

Status FanOutTarget::Commit() {
  return OnEveryCard([](ImageTarget& target) { return target.Commit(); });
}

}  // namespace zuv::jobs
