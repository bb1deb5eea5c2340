// Shows a build on a terminal: a progress bar on standard error, and the builder's messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "image/BuildImage.h"

namespace zuv::cli {

class ProgressReporter : public BuildReporter {
 public:
  // Without `drawBar` only messages are written, so logs stay clean.
  ProgressReporter(std::ostream& err, bool drawBar) : err_(err), drawBar_(drawBar) {}
  ~ProgressReporter() override { ClearBar(); }
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  void SetMax(std::int64_t max) override;
  void SetPosition(std::int64_t position) override;
  void ShowMessage(const std::string& text, const std::string& reason) override;
  // A line of its own, as a message without a reason.
  void ShowNote(const std::string& line) override;

  // Messages that name `copy` (the copy of a card that the build reads the card's rows from,
  // gone when the command ends) name `card` instead.
  void SayAs(const std::string& copy, const std::string& card);

 private:
  void ClearBar();

  std::ostream& err_;
  bool drawBar_;
  bool barShown_ = false;
  std::int64_t max_ = 0;
  int lastPercent_ = -1;
  std::chrono::steady_clock::time_point lastDraw_{};
  std::vector<std::pair<std::string, std::string>> sayAs_;  // copy, card
};

}  // namespace zuv::cli
