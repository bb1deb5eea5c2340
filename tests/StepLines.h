// A card reporter for the tests: says each step, message and note as a line, and keeps the
// bar's values apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jobs/CardWrite.h"

namespace zuv::test {

// The steps, messages and notes share the one vector `lines`, so a test can check their order
// relative to each other in a single comparison. The bar's values stay out of it, so the number of
// progress updates can't change that comparison.
class StepLines : public jobs::CardReporter {
 public:
  void SetMax(std::int64_t max) override { maxima.push_back(max); }
  void SetPosition(std::int64_t position) override { positions.push_back(position); }
  void ShowMessage(const std::string& text, const std::string& reason) override {
    lines.push_back(text + " (" + reason + ")");
  }
  void ShowNote(const std::string& line) override { lines.push_back("note " + line); }
  void Begins(jobs::CardStep step) override {
    // Any step other than the two tested is recorded as "releasing", so a value added to CardStep
    // would be too.
    lines.push_back(step == jobs::CardStep::Writing       ? "writing"
                    : step == jobs::CardStep::ReadingBack ? "reading back"
                                                          : "releasing");
  }
  void Written() override { lines.push_back("written"); }
  void ReadBackSame() override { lines.push_back("same"); }
  void Released(const Result<jobs::CardRelease>& release) override {
    // Failure is tested first because `*release` needs a value; a reason of "busy" gives "not
    // released: busy".
    lines.push_back(!release                                   ? "not released: " + release.Reason()
                    : *release == jobs::CardRelease::Removable ? "removable"
                                                               : "light off");
  }
  std::vector<std::string> lines;
  std::vector<std::int64_t> maxima;
  std::vector<std::int64_t> positions;
};

}  // namespace zuv::test
