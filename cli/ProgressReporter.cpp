/*
 * Draws the progress bar over itself on one line with carriage returns, and wipes it before a
 * message so that the two never mix. SetMax must come before SetPosition, which draws nothing
 * while the maximum is 0.
 */
#include "cli/ProgressReporter.h"

#include <string>

#include "cli/TerminalText.h"

namespace zuv::cli {

namespace {
constexpr int kBarWidth = 40;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

void ProgressReporter::SetMax(std::int64_t max) {
  max_ = max;
  lastPercent_ = -1;
}

void ProgressReporter::SetPosition(std::int64_t position) {
  if (!drawBar_ || max_ <= 0) return;
  // Position 37 of 200 is 18 percent, which fills 7 of the 40 cells; beyond the maximum it stays
  // at 100.
  const int percent = static_cast<int>(std::min<std::int64_t>(position * 100 / max_, 100));
  const auto now = std::chrono::steady_clock::now();
  if (percent == lastPercent_ || now - lastDraw_ < kRedrawInterval) return;
  lastPercent_ = percent;
  lastDraw_ = now;
  const auto filled = static_cast<std::size_t>(percent * kBarWidth / 100);
  err_ << "\r[" << std::string(filled, '#')
       << std::string(static_cast<std::size_t>(kBarWidth) - filled, '.') << "] " << percent << "%"
       << std::flush;
  barShown_ = true;
}

void ProgressReporter::ShowMessage(const std::string& text, const std::string& reason) {
  ClearBar();
  std::string said = text;
  for (const auto& [copy, card] : sayAs_) {
    for (std::size_t at = said.find(copy); at != std::string::npos;
         at = said.find(copy, at + card.size())) {
      said.replace(at, copy.size(), card);
    }
  }
  // Messages name paths and carry the system's reasons: both escaped.
  err_ << "zuvimage: " << ShownText(said);
  if (!reason.empty()) err_ << " (" << ShownText(reason) << ")";
  err_ << "\n" << std::flush;
}

void ProgressReporter::SayAs(const std::string& copy, const std::string& card) {
  // An empty copy would match everywhere and never let that loop end.
  if (!copy.empty()) sayAs_.emplace_back(copy, card);
}

void ProgressReporter::ShowNote(const std::string& line) {
  ShowMessage(line, {});
}

void ProgressReporter::ClearBar() {
  if (!barShown_) return;
  // The longest bar, at 100%, takes 47 columns; these 48 spaces cover it.
  err_ << "\r" << std::string(kBarWidth + 8, ' ') << "\r" << std::flush;
  barShown_ = false;
}

}  // namespace zuv::cli
