/*
 * Wraps targets and sources so that a cancelled token stops a job between two pieces of work. The
 * two openers put a wrapper around whatever the given opener returns, and the wrapper asks the
 * token before it passes a call on. A call already passed on runs to its end; the next one fails
 * with kCancelled. The token is held by reference throughout.
 */
#include "jobs/Cancel.h"

#include <memory>
#include <span>
#include <utility>

namespace zuv::jobs {

namespace {

class CancellableTarget : public ImageTarget {
 public:
  CancellableTarget(std::unique_ptr<ImageTarget> inner, const CancelToken& token)
      : inner_(std::move(inner)), token_(token) {}

  std::optional<std::uint64_t> Capacity() const override { return inner_->Capacity(); }
  Status Write(std::span<const std::uint8_t> bytes) override {
    if (token_.Cancelled()) return Stopped();
    return inner_->Write(bytes);
  }
  bool CanCopyFileRange() const override { return inner_->CanCopyFileRange(); }
  RangeCopy CopyFileRange(ImageSource& source, std::uint64_t offset,
                          std::uint64_t length) override {
    // Reports no bytes copied, as the inner target wasn't called.
    if (token_.Cancelled()) return {0, Stopped()};
    return inner_->CopyFileRange(source, offset, length);
  }
  void SourcesDone() override { inner_->SourcesDone(); }
  Status Commit() override {
    // Asked once more here, so a cancel that comes after the last piece still keeps the target
    // from being committed.
    if (token_.Cancelled()) return Stopped();
    return inner_->Commit();
  }

 private:
  static Status Stopped() { return Status::Failure(ErrorKind::Other, kCancelled); }

  std::unique_ptr<ImageTarget> inner_;
  const CancelToken& token_;
};

class CancellableSource : public ImageSource {
 public:
  CancellableSource(std::unique_ptr<ImageSource> inner, const CancelToken& token)
      : inner_(std::move(inner)), token_(token) {}

  const std::string& Path() const override { return inner_->Path(); }
  std::uint64_t Length() const override { return inner_->Length(); }
  Read ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
    // The buffer is left untouched and the count is 0, so nothing in it may be used.
    if (token_.Cancelled()) return {0, Status::Failure(ErrorKind::Other, kCancelled)};
    return inner_->ReadAt(offset, into);
  }
  std::intptr_t NativeHandle() const override { return inner_->NativeHandle(); }

 private:
  std::unique_ptr<ImageSource> inner_;
  const CancelToken& token_;
};

}  // namespace

TargetOpener Cancellable(TargetOpener open, const CancelToken& token) {
  return [open = std::move(open), &token](const TargetRequest& request) {
    TargetOpening opening = open(request);
    // A failed opening is returned as it came. The token isn't asked at this point: a target
    // opened after the cancel fails at its first write, range copy or commit.
    if (opening) *opening = std::make_unique<CancellableTarget>(std::move(*opening), token);
    return opening;
  };
}

SourceOpener Cancellable(SourceOpener open, const CancelToken& token) {
  return [open = std::move(open), &token](const std::string& path) -> SourceOpening {
    // Asked before opening, so a job with many sources stops here without touching the next file;
    // the status carries the path it was about to open.
    if (token.Cancelled()) return Status::Failure(ErrorKind::Other, kCancelled).About(path);
    SourceOpening opening = open(path);
    if (opening) *opening = std::make_unique<CancellableSource>(std::move(*opening), token);
    return opening;
  };
}

}  // namespace zuv::jobs
