#include "catalogue/BuildSummary.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "image/ImageFormat.h"

namespace zuv::catalogue {

namespace {

class DigestTarget : public ImageTarget {
 public:
  explicit DigestTarget(ImageDigest& digest) : digest_(digest) {}
  Status Write(std::span<const std::uint8_t> bytes) override {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    digest_.Add(data, size);
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }

 private:
  ImageDigest& digest_;
};

// Runs one job at a time on a thread of its own, while the thread that posts it goes on.
class Helper {
 public:
  Helper() : thread_([this] { Run(); }) {}
  ~Helper() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Starts `job` once the one before it is done.
  void Post(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
    job_ = std::move(job);
    lock.unlock();
    changed_.notify_all();
  }
  // Returns once the last job posted is done.
  void Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !job_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [this] { return stopping_ || job_; });
      if (!job_) return;
      const std::function<void()> job = job_;
      lock.unlock();
      job();
      lock.lock();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;  // the job posted and not yet done
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// Passes everything on to the target it wraps, and what it is given to the digest. A range the
// system copies is read again from its source for the digest on a helper thread, while the next
// range is copied: the digest costs no time of its own where it keeps up with the copy.
class DigestingTarget : public ImageTarget {
 public:
  DigestingTarget(std::unique_ptr<ImageTarget> inner, ImageDigest& digest)
      : inner_(std::move(inner)), digest_(digest) {}
  std::optional<std::uint64_t> Capacity() const override { return inner_->Capacity(); }
  Status Write(std::span<const std::uint8_t> bytes) override {
    Settle();
    digest_.Add(bytes.data(), bytes.size());
    return inner_->Write(bytes);
  }
  bool CanCopyFileRange() const override { return inner_->CanCopyFileRange(); }
  RangeCopy CopyFileRange(ImageSource& source, std::uint64_t offset,
                          std::uint64_t length) override {
    const RangeCopy range = inner_->CopyFileRange(source, offset, length);
    if (!range.status.IsOk() || range.copied == 0) return range;
    if (!helper_) helper_ = std::make_unique<Helper>();
    // Posted once the range before is digested, so that the digest takes the bytes in order.
    helper_->Post(
        [this, &source, offset, copied = range.copied] { DigestCopied(source, offset, copied); });
    return range;
  }
  void SourcesDone() override {
    Settle();
    inner_->SourcesDone();
  }
  Status Commit() override {
    Settle();
    return inner_->Commit();
  }

 private:
  void Settle() {
    if (helper_) helper_->Settle();
  }

  // The `copied` bytes the system copied from `offset` on, as the source holds them, then the
  // zeros of a short copy. On the helper thread.
  void DigestCopied(ImageSource& source, std::uint64_t offset, std::uint64_t copied) {
    constexpr std::size_t kPiece = 256 << 10;
    if (buffer_.empty()) buffer_.resize(kPiece);
    std::uint64_t done = 0;
    while (done < copied) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, copied - done));
      const ImageSource::Read read = source.ReadAt(offset + done, {buffer_.data(), want});
      if (!read.status.IsOk() || read.got == 0) {
        // The image is written all the same; only its record can't be made from the write.
        digest_.Spoil(read.status.IsOk()
                          ? Status::Failure(ErrorKind::Io, "a copied source could not be read")
                          : read.status);
        return;
      }
      digest_.Add(buffer_.data(), read.got);
      done += read.got;
    }
    const std::uint64_t padding = RoundUpToSector(copied) - copied;
    if (padding > 0) {
      std::fill_n(buffer_.begin(), padding, 0);
      digest_.Add(buffer_.data(), static_cast<std::size_t>(padding));
    }
  }

  std::unique_ptr<ImageTarget> inner_;
  ImageDigest& digest_;
  std::vector<std::uint8_t> buffer_;  // the helper's
  // Made at the first copy the system makes; last, so that it is stopped before the rest goes.
  std::unique_ptr<Helper> helper_;
};

// Shows nothing: the write's result keeps its failure.
class Quiet : public BuildReporter {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
  void ShowMessage(const std::string&, const std::string&) override {}
  void ShowNote(const std::string&) override {}
};

}  // namespace

TargetOpener DigestingWrites(TargetOpener open, std::unique_ptr<ImageDigest>& digest) {
  return [open = std::move(open), &digest](const TargetRequest& request) {
    TargetOpening opening = open(request);
    if (!opening) return opening;
    digest = std::make_unique<ImageDigest>(request.imageLength);
    return TargetOpening(std::unique_ptr<ImageTarget>(
        std::make_unique<DigestingTarget>(std::move(*opening), *digest)));
  };
}

Result<ImageSummary> SummariseLayout(const ImageLayout& layout) {
  std::unique_ptr<ImageDigest> digest;
  Quiet reporter;
  const BuildResult built = WriteImage(
      layout, "digest", BuildMode::Create,
      [&](const TargetRequest& target) {
        digest = std::make_unique<ImageDigest>(target.imageLength);
        return TargetOpening(std::unique_ptr<ImageTarget>(std::make_unique<DigestTarget>(*digest)));
      },
      reporter);
  // A source that could not be read in full left zeros in its slot, which the card holds too.
  if (built.outcome == BuildOutcome::GaveUp || !digest) {
    return Result<ImageSummary>::Failure(
        ErrorKind::Io,
        built.message + (built.reason.empty() ? std::string() : " (" + built.reason + ")"));
  }
  SummaryResult summary = digest->Finish();
  if (summary.problem != SummaryProblem::None) return summary.status;
  return std::move(summary.summary);
}

}  // namespace zuv::catalogue
