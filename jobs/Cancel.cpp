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
    if (token_.Cancelled()) return {0, Stopped()};
    return inner_->CopyFileRange(source, offset, length);
  }
  void SourcesDone() override { inner_->SourcesDone(); }
  Status Commit() override {
    if (token_.Cancelled()) return Stopped();
    return inner_->Commit();
  }

 private:
  static Status Stopped() { return Status::Failure(ErrorKind::Other, kCancelled); }

  std::unique_ptr<ImageTarget> inner_;
  const CancelToken& token_;
};

}  // namespace

TargetOpener Cancellable(TargetOpener open, const CancelToken& token) {
  return [open = std::move(open), &token](const TargetRequest& request) {
    TargetOpening opening = open(request);
    if (opening) *opening = std::make_unique<CancellableTarget>(std::move(*opening), token);
    return opening;
  };
}

}  // namespace zuv::jobs
