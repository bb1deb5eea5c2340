// Writing a card through the tool started with an administrator's rights, for a front end that
// runs without them (the window on Windows). The front end saves the image into a private
// folder (platform::MakePrivateFolder), writes the order beside it and starts
// `zuvimage write-order ORDER`; the tool opens each file there as handed over
// (platform::OpenHandedOver), judges the card as `zuvimage write` does, writes it, and reports
// back through the progress file, which the front end follows. A cancel is a file the front end
// makes there; the tool looks for it at each piece.
//
// The order, text of at most kMaxOrderLength bytes, one field a line, each once, in this order:
//   order   := "zuvimage write-order 1" LF "device " TEXT LF "image " TEXT LF
//              "rewrite " ("full" | "changed-only" | "changed-only-over-image") LF
//              "read-back " ("skip" | "compare") LF "release " ("keep" | "eject") LF
//   TEXT    := one or more bytes, none of them below 0x20 or 0x7F; at most 4096
// Anything else (another line, a field twice, a line without its LF, a NUL) refuses it whole.
//
// The progress file: one line a call of the tool's card reporter, fields apart by a tab, text
// fields escaped ("\\", "\t", "\n", "\r" for themselves):
//   line    := "max " N | "position " N | "message" TAB TEXT TAB TEXT | "note" TAB TEXT
//            | "begins " STEP | "written" | "read-back-same" | "released " ("removable" |
//              "light-off") | "release-failed" TAB TEXT TAB TEXT | record
//   STEP    := "writing" | "reading-back" | "releasing"
//   record  := "record" TAB OPENED TAB WRITTEN TAB READ TAB RELEASE TAB AS TAB CANCELLED
//              TAB TEXT TAB TEXT          (the write's CardWriteRecord, the last line)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "image/BuildImage.h"
#include "jobs/CardWrite.h"
#include "platform/volumes/AdministratorRun.h"

namespace zuv::jobs {

constexpr std::uint64_t kMaxOrderLength = 16 << 10;
// The names of the hand-over's files in its folder.
constexpr const char* kOrderFile = "order";
constexpr const char* kImageFile = "image.zuv";
constexpr const char* kProgressFile = "progress";
constexpr const char* kCancelFile = "cancel";

struct WriteOrder {
  std::string device;  // as the drive list names it
  std::string image;   // the saved image's path
  VolumeRewrite rewrite = VolumeRewrite::Full;
  ReadBack readBack = ReadBack::Compare;
  Release release = Release::Eject;
};

std::string FormatOrder(const WriteOrder& order);
// The order `text` holds; refused, with the first thing wrong as the reason, where it is not
// exactly as the grammar above says.
Result<WriteOrder> ParseOrder(std::string_view text);

// The tool's side: each call of the card reporter as a line of the progress file, through `out`
// (a line at a time, its LF with it). The bar's position is sent where it moved by half a
// percent or more, or reached its end.
class ProgressLines : public CardReporter {
 public:
  explicit ProgressLines(std::function<void(const std::string&)> out) : out_(std::move(out)) {}

  void SetMax(std::int64_t max) override;
  void SetPosition(std::int64_t position) override;
  void ShowMessage(const std::string& text, const std::string& reason) override;
  void ShowNote(const std::string& line) override;
  void Begins(CardStep step) override;
  void Written() override;
  void ReadBackSame() override;
  void Released(const Result<CardRelease>& release) override;
  // The last line: what the write did.
  void Finished(const CardWriteRecord& record);

 private:
  std::function<void(const std::string&)> out_;
  std::int64_t max_ = 0;
  std::int64_t sent_ = -1;  // the position last sent, in half percents
};

// The front end's side: plays `line` (without its LF) back onto `reporter`, or, for the record,
// into `record`. A line of no known shape is passed over.
void ReplayProgressLine(std::string_view line, CardReporter& reporter,
                        std::optional<CardWriteRecord>& record);

// Starts the tool for the order file `order`.
using ToolStarter =
    std::function<Result<std::unique_ptr<platform::StartedProgram>>(const std::string& order)>;
// Starts `zuvimage write-order ORDER` beside this program as an administrator.
ToolStarter AdministratorTool();

// Writes `request` (its target and mode are not looked at) over `device` through the tool that
// `start` starts: the image is saved into a private folder first (its progress is the
// preparing's), then the tool's progress and messages reach `reporter` as it reports them, and
// its record is returned; `options.cancel`, where set, stops the save or the tool's write at its
// next piece. The folder goes once the tool has ended. A tool that couldn't be started, or that
// ended without its record, gives a record with the failure, which was shown.
CardWriteRecord WriteCardThroughTool(const BuildRequest& request, const std::string& device,
                                     const CardWriteOptions& options, CardReporter& reporter,
                                     const ToolStarter& start);

}  // namespace zuv::jobs
