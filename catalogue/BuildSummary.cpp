#include "catalogue/BuildSummary.h"

#include <memory>
#include <span>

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

// Shows nothing: the write's result keeps its failure.
class Quiet : public BuildReporter {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
  void ShowMessage(const std::string&, const std::string&) override {}
  void ShowNote(const std::string&) override {}
};

}  // namespace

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
