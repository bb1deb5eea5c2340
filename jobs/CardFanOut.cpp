#include "jobs/CardFanOut.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "image/BuildImage.h"
#include "platform/files/AlignedBuffer.h"

namespace zuv::jobs {

namespace {

// Pieces a card may have waiting while the builder goes on: a card a little slower for a moment
// than the others then holds none of them up, and a card's pieces take this much memory at most.
constexpr std::size_t kBacklog = 4;

}  // namespace

// A thread of one card that runs its steps in order, as they are handed to it. Once a step
// fails, the steps after it are let go unrun: the card has stopped.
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

  void Push(std::function<Status()> step) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      steps_.push_back(std::move(step));
    }
    wake_.notify_all();
  }
  // Waits until no more than `most` steps wait or run; then the first failure, if any.
  Status WaitBelow(std::size_t most) {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return steps_.size() <= most; });
    return failure_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !steps_.empty(); });
      if (steps_.empty()) return;
      const std::function<Status()> step = steps_.front();
      const bool run = failure_.IsOk();
      lock.unlock();
      Status status = run ? step() : Status::Ok();
      lock.lock();
      if (!status.IsOk()) failure_ = std::move(status);
      steps_.pop_front();  // counted until it has run
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<std::function<Status()>> steps_;
  Status failure_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

FanOutTarget::FanOutTarget(std::vector<FanOutCard>& cards) : cards_(cards) {
  workers_.resize(cards_.size());
}

FanOutTarget::~FanOutTarget() = default;

std::size_t FanOutTarget::Going() const {
  std::size_t going = 0;
  for (const FanOutCard& card : cards_) {
    if (card.Going()) ++going;
  }
  return going;
}

void FanOutTarget::Stopped(std::size_t card, const Status& failed) {
  cards_[card].failure = Status::Error(
      message::kCouldNotWriteOutput, failed.Reason().empty() ? failed.Message() : failed.Reason());
  workers_[card].reset();
}

template <typename Step>
Status FanOutTarget::OnEveryCard(const Step& step, std::size_t backlog) {
  Status last = Status::Error(message::kCouldNotWriteOutput);
  // One card alone is written on the builder's own thread, as a card written by itself is.
  if (Going() == 1 && std::none_of(workers_.begin(), workers_.end(),
                                   [](const auto& worker) { return worker != nullptr; })) {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
      if (!cards_[i].Going()) continue;
      last = step(*cards_[i].target);
      if (last.IsOk()) return last;
      Stopped(i, last);
    }
    return last;
  }
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    if (!cards_[i].Going()) continue;
    if (!workers_[i]) workers_[i] = std::make_unique<Worker>();
    ImageTarget& target = *cards_[i].target;
    workers_[i]->Push([&target, step] { return step(target); });
  }
  for (std::size_t i = 0; i < cards_.size(); ++i) {
    if (!cards_[i].Going()) continue;
    Status failed = workers_[i]->WaitBelow(backlog);
    if (failed.IsOk()) continue;
    Stopped(i, failed);
    last = std::move(failed);
  }
  return Going() > 0 ? Status::Ok() : last;
}

Status FanOutTarget::Write(std::span<const std::uint8_t> data) {
  if (Going() == 1 && std::none_of(workers_.begin(), workers_.end(),
                                   [](const auto& worker) { return worker != nullptr; })) {
    return OnEveryCard([data](ImageTarget& target) { return target.Write(data); }, 0);
  }
  // The cards take the piece in their own time: it is kept until the last has written it.
  auto piece = std::make_shared<platform::AlignedBuffer>(data.size());
  std::copy(data.begin(), data.end(), piece->Data());
  return OnEveryCard(
      [piece](ImageTarget& target) {
        return target.Write(std::span<const std::uint8_t>(piece->Data(), piece->Size()));
      },
      kBacklog);
}

Status FanOutTarget::Commit() {
  // Every piece waiting is written before the card's own commit, and every card has committed
  // when this returns.
  return OnEveryCard([](ImageTarget& target) { return target.Commit(); }, 0);
}

}  // namespace zuv::jobs
