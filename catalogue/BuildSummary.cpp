#include "catalogue/BuildSummary.h"

#include <memory>

namespace zuv::catalogue {

namespace {

class DigestTarget : public ImageTarget {
 public:
  explicit DigestTarget(ImageDigest& digest) : digest_(digest) {}
  Status Write(const std::uint8_t* data, std::size_t size) override {
    digest_.Add(data, size);
    return Status::Ok();
  }
  Status Commit() override { return Status::Ok(); }

 private:
  ImageDigest& digest_;
};

// Keeps the last failure the build reports.
class LastFailure : public BuildReporter {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
  void ShowMessage(const std::string& text, const std::string& reason) override {
    message = text;
    this->reason = reason;
  }
  std::string message, reason;
};

}  // namespace

Result<ImageSummary> SummariseBuild(const BuildRequest& request) {
  std::unique_ptr<ImageDigest> digest;
  LastFailure reporter;
  const BuildResult built = BuildImage(
      request,
      [&](const TargetRequest& target) {
        digest = std::make_unique<ImageDigest>(target.imageLength);
        return TargetOpening{std::make_unique<DigestTarget>(*digest), {}};
      },
      reporter);
  if (built.outcome != BuildOutcome::Saved || !digest) {
    return Result<ImageSummary>::Failure(
        ErrorKind::Io,
        reporter.message + (reporter.reason.empty() ? "" : " (" + reporter.reason + ")"));
  }
  SummaryResult summary = digest->Finish();
  if (summary.problem != SummaryProblem::None) return summary.status;
  return std::move(summary.summary);
}

}  // namespace zuv::catalogue
