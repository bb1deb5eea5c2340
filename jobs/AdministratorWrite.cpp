/*
 * Carries a card write over to a separately started tool and brings its outcome back, through
 * files in a private folder. WriteCardThroughTool saves the image there, writes the order with
 * FormatOrder, starts the tool and then polls, with ProgressFollower handing each finished line to
 * ReplayProgressLine. ParseOrder and ProgressLines are the tool's halves: one reads the order, the
 * other turns reporter calls into lines. Both ends share the word tables and the escaping below,
 * so a changed word or field has to change in writer and reader together.
 */
#include "jobs/AdministratorWrite.h"

#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "image/EntryName.h"
#include "jobs/Cancel.h"
#include "jobs/SaveImage.h"
#include "platform/files/FileTarget.h"
#include "platform/files/HandOver.h"
#include "platform/files/NativePath.h"

namespace zuv::jobs {

namespace {

constexpr std::size_t kMaxText = 4096;
// ParseOrder compares this whole line, number included, so an order under another number is
// refused before its fields are looked at.
constexpr const char* kOrderTitle = "zuvimage write-order 1";

// The words of each enum, in the order of its values.
template <class Enum, std::size_t N>
struct Words {
  // N has to match the number of pairs given: a slot left over would hold a null word, and Find
  // would compare against it.
  std::array<std::pair<Enum, const char*>, N> pairs;
  const char* Of(Enum value) const {
    for (const auto& [known, word] : pairs) {
      if (known == value) return word;
    }
    // A value outside the table comes out as the first word, while Find answers an unknown word
    // with nullopt and leaves the refusal to its caller.
    return pairs.front().second;
  }
  std::optional<Enum> Find(std::string_view word) const {
    for (const auto& [known, name] : pairs) {
      if (word == name) return known;
    }
    return std::nullopt;
  }
};

// These words are the ones that stand in the order and progress files, so renaming one changes the
// format and not just the display.
constexpr Words<VolumeRewrite, 3> kRewrites{
    {{{VolumeRewrite::Full, "full"},
      {VolumeRewrite::ChangedOnly, "changed-only"},
      {VolumeRewrite::ChangedOnlyOverImage, "changed-only-over-image"}}}};
constexpr Words<ReadBack, 2> kReadBacks{
    {{{ReadBack::Skip, "skip"}, {ReadBack::Compare, "compare"}}}};
constexpr Words<Release, 2> kReleases{{{{Release::Keep, "keep"}, {Release::Eject, "eject"}}}};
constexpr Words<CardStep, 3> kSteps{{{{CardStep::Writing, "writing"},
                                      {CardStep::ReadingBack, "reading-back"},
                                      {CardStep::Releasing, "releasing"}}}};
constexpr Words<StepOutcome, 3> kOutcomes{{{{StepOutcome::NotAsked, "not-asked"},
                                            {StepOutcome::Done, "done"},
                                            {StepOutcome::Failed, "failed"}}}};
constexpr Words<BuildOutcome, 3> kBuilds{{{{BuildOutcome::Saved, "saved"},
                                           {BuildOutcome::SavedWithZeroSlots, "zeros"},
                                           {BuildOutcome::GaveUp, "gave-up"}}}};
constexpr Words<CardRelease, 2> kReleasedAs{
    {{{CardRelease::Removable, "removable"}, {CardRelease::LightOff, "light-off"}}}};

bool IsPlainText(std::string_view text) {
  if (text.empty() || text.size() > kMaxText) return false;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
    // the test below, refusing a path with non-ASCII letters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// Leaves no raw tab or line feed in a text, so Fields can split at tabs and ProgressFollower at
// line feeds. The backslash is doubled as well: a text that already holds a backslash followed by
// "n" comes back as those two characters and not as a line feed.
std::string Escaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Undoes Escaped in one pass from the left, taking each backslash together with the character
// after it. A backslash that ends the text has no partner and is kept as it is.
std::string Unescaped(std::string_view text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      plain += text[i];
      continue;
    }
    const char next = text[++i];
    // A character other than t, n or r stands for itself, which is also how a doubled backslash
    // becomes a single one.
    plain += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return plain;
}

// Empty fields count: "note" followed by a tab gives two fields, the second empty, and an empty
// line gives one. The views point into the caller's line and are valid only as long as it is.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t tab = line.find('\t');
    fields.push_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::optional<std::int64_t> Number(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x" stops before its end, an empty text or one too large
  // for 64 bits sets the error, and "-5" parses but is refused for its sign.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Passes everything on but the save's "Image saved!": the image is only on its way to the card.
class Preparing : public BuildReporter {
 public:
  explicit Preparing(BuildReporter& out) : out_(out) {}
  void SetMax(std::int64_t max) override { out_.SetMax(max); }
  void SetPosition(std::int64_t position) override { out_.SetPosition(position); }
  void ShowMessage(const std::string& text, const std::string& reason) override {
    if (text != message::kSaved) out_.ShowMessage(text, reason);
  }
  void ShowNote(const std::string& line) override { out_.ShowNote(line); }

 private:
  BuildReporter& out_;
};

// Follows the progress file as the tool appends to it: each whole line played back once.
class ProgressFollower {
 public:
  ProgressFollower(std::string path, CardReporter& reporter)
      : path_(std::move(path)), reporter_(reporter) {}

  // Opens the file afresh on each call and goes on from the byte where the last call stopped. With
  // "max 10", a line feed and "posi" in the file, "max 10" is played now and "posi" waits in
  // pending_ for its rest. A file that can't be opened changes nothing, so the next call tries
  // again.
  void ReadOn() {
    std::ifstream in(platform::NativePath(path_), std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(offset_));
    std::string more;
    char piece[4096];
    // The last piece is usually shorter than the buffer, which makes read fail although bytes
    // arrived; gcount is what keeps them.
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
      more.append(piece, static_cast<std::size_t>(in.gcount()));
    }
    // Counts the bytes of an unfinished line too, as these are now held in pending_ and must not
    // be read twice.
    offset_ += more.size();
    pending_ += more;
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string_view line(pending_.data() + start, end - start);
      // Noted so that a tool that ends without its record doesn't get a second message shown on
      // top of its own.
      if (line.rfind("message\t", 0) == 0) spoke_ = true;
      ReplayProgressLine(line, reporter_, record_);
    }
    pending_.erase(0, start);
  }
  // Given out by mutable reference so that the caller can move the record out; it is empty until a
  // valid record line has been played.
  std::optional<CardWriteRecord>& Record() { return record_; }
  // Whether the tool said anything in a message.
  bool Spoke() const { return spoke_; }

 private:
  std::string path_;
  CardReporter& reporter_;
  std::uint64_t offset_ = 0;
  std::string pending_;
  std::optional<CardWriteRecord> record_;
  bool spoke_ = false;
};

// Removes the hand-over's folder when it goes.
struct FolderRemover {
  std::string folder;
  ~FolderRemover() {
    // The error code overload keeps remove_all from throwing for a file system error, which would
    // end the program when it came out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(platform::NativePath(folder), ignored);
  }
};

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(platform::NativePath(path), std::ios::binary | std::ios::trunc);
  out << text;
  // Closed before the check, so that an error met only while flushing the buffered text counts as
  // a failure too.
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

// Values go in as they stand, without escaping. A line feed in a path would add a line, and
// ParseOrder would then refuse the order for its number of lines.
std::string FormatOrder(const WriteOrder& order) {
  return std::string(kOrderTitle) + "\ndevice " + order.device + "\nimage " + order.image +
         "\nrewrite " + kRewrites.Of(order.rewrite) + "\nread-back " +
         kReadBacks.Of(order.readBack) + "\nrelease " + kReleases.Of(order.release) + "\n";
}

// Works in two passes: the text is first cut into lines, then each line is held against the prefix
// expected at its place. Fixed places rule out a repeated, missing or swapped field without any
// bookkeeping.
Result<WriteOrder> ParseOrder(std::string_view text) {
  const auto refuse = [](std::string why) {
    return Result<WriteOrder>::Failure(ErrorKind::Other, std::move(why));
  };
  if (text.size() > kMaxOrderLength) return refuse("the order is too long");
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // An order cut short in its last line ends up here, so a truncated path is never taken for a
    // whole one.
    if (end == std::string_view::npos) return refuse("the order's last line has no end");
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  constexpr std::array<std::string_view, 5> kFields{"device ", "image ", "rewrite ", "read-back ",
                                                    "release "};
  if (lines.size() != kFields.size() + 1 || lines.front() != kOrderTitle) {
    return refuse("it is no write order of this version");
  }
  std::array<std::string_view, 5> values;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    const std::string_view line = lines[i + 1];
    if (line.substr(0, kFields[i].size()) != kFields[i]) {
      return refuse("line " + std::to_string(i + 2) + " is not its " +
                    std::string(kFields[i].substr(0, kFields[i].size() - 1)));
    }
    values[i] = line.substr(kFields[i].size());
    if (!IsPlainText(values[i])) {
      return refuse("the order's " + std::string(kFields[i].substr(0, kFields[i].size() - 1)) +
                    " is empty, too long or holds a control character");
    }
  }
  WriteOrder order;
  order.device = std::string(values[0]);
  order.image = std::string(values[1]);
  const std::optional<VolumeRewrite> rewrite = kRewrites.Find(values[2]);
  const std::optional<ReadBack> readBack = kReadBacks.Find(values[3]);
  const std::optional<Release> release = kReleases.Find(values[4]);
  if (!rewrite || !readBack || !release) return refuse("the order names an unknown way to write");
  order.rewrite = *rewrite;
  order.readBack = *readBack;
  order.release = *release;
  return order;
}

void ProgressLines::SetMax(std::int64_t max) {
  max_ = max;
  // No share equals -1, so the first position after a new maximum is sent even where it is 0.
  sent_ = -1;
  out_("max " + std::to_string(max) + "\n");
}

void ProgressLines::SetPosition(std::int64_t position) {
  // In half percents, rounded down: with a maximum of 1000, positions 0 to 4 give 0, 5 gives 1 and
  // 1000 gives 200. Without a maximum the share stays 0, which also avoids dividing by zero.
  const std::int64_t share = max_ > 0 ? position * 200 / max_ : 0;
  // The end is sent even when its share was sent already: with a maximum of 1000000, position
  // 999999 gives 199, but with smaller steps or repeats the bar must still reach its last value.
  if (share == sent_ && position != max_) return;
  sent_ = share;
  out_("position " + std::to_string(position) + "\n");
}

void ProgressLines::ShowMessage(const std::string& text, const std::string& reason) {
  out_("message\t" + Escaped(text) + "\t" + Escaped(reason) + "\n");
}

void ProgressLines::ShowNote(const std::string& line) {
  out_("note\t" + Escaped(line) + "\n");
}

void ProgressLines::Begins(CardStep step) {
  // Each step starts its bar anew, so its first position goes out whatever share the step before
  // ended on.
  sent_ = -1;
  out_(std::string("begins ") + kSteps.Of(step) + "\n");
}

void ProgressLines::Written() {
  out_("written\n");
}

void ProgressLines::ReadBackSame() {
  out_("read-back-same\n");
}

void ProgressLines::Released(const Result<CardRelease>& release) {
  if (release) {
    out_(std::string("released ") + kReleasedAs.Of(*release) + "\n");
  } else {
    // Set apart by tabs and escaped, unlike the line above, because these texts can hold blanks
    // and control characters.
    out_("release-failed\t" + Escaped(release.Message()) + "\t" + Escaped(release.Reason()) + "\n");
  }
}

void ProgressLines::Finished(const CardWriteRecord& record) {
  // Nine fields with the leading word, always all of them: "none" fills the place of a step that
  // wasn't cancelled, and an empty message or reason leaves an empty field. The device isn't among
  // them; WriteCardThroughTool puts it back.
  out_(std::string("record\t") + kOutcomes.Of(record.opened) + "\t" + kBuilds.Of(record.written) +
       "\t" + kOutcomes.Of(record.readBack) + "\t" + kOutcomes.Of(record.release) + "\t" +
       kReleasedAs.Of(record.releasedAs) + "\t" +
       (record.cancelledIn ? kSteps.Of(*record.cancelledIn) : "none") + "\t" +
       Escaped(record.failure.Message()) + "\t" + Escaped(record.failure.Reason()) + "\n");
}

void ReplayProgressLine(std::string_view line, CardReporter& reporter,
                        std::optional<CardWriteRecord>& record) {
  // The line is split both ways, at tabs and at its first blank, and the number of tab fields
  // decides which split counts. "position 50" is one field with the word "position"; a message
  // with blanks in its text has three fields and can't be mistaken for it.
  const std::vector<std::string_view> fields = Fields(line);
  const std::size_t space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (fields.size() == 1 && (word == "max" || word == "position")) {
    const std::optional<std::int64_t> value = Number(rest);
    if (!value) return;
    if (word == "max") {
      reporter.SetMax(*value);
    } else {
      reporter.SetPosition(*value);
    }
  } else if (fields.size() == 1 && word == "begins") {
    if (const std::optional<CardStep> step = kSteps.Find(rest)) reporter.Begins(*step);
  } else if (line == "written") {
    reporter.Written();
  } else if (line == "read-back-same") {
    reporter.ReadBackSame();
  } else if (fields.size() == 1 && word == "released") {
    if (const std::optional<CardRelease> as = kReleasedAs.Find(rest)) reporter.Released(*as);
  } else if (fields.size() == 3 && fields[0] == "release-failed") {
    reporter.Released(Status::Error(Unescaped(fields[1]), Unescaped(fields[2])));
  } else if (fields.size() == 3 && fields[0] == "message") {
    reporter.ShowMessage(Unescaped(fields[1]), Unescaped(fields[2]));
  } else if (fields.size() == 2 && fields[0] == "note") {
    reporter.ShowNote(Unescaped(fields[1]));
  } else if (fields.size() == 9 && fields[0] == "record") {
    const auto opened = kOutcomes.Find(fields[1]);
    const auto written = kBuilds.Find(fields[2]);
    const auto readBack = kOutcomes.Find(fields[3]);
    const auto release = kOutcomes.Find(fields[4]);
    const auto as = kReleasedAs.Find(fields[5]);
    const auto cancelled = kSteps.Find(fields[6]);
    // One unknown word drops the whole line and leaves `record` untouched, so a half-understood
    // record never passes for a result. An unknown step is told from "none" here, since Find gives
    // nullopt for both.
    if (!opened || !written || !readBack || !release || !as ||
        (!cancelled && fields[6] != "none")) {
      return;
    }
    CardWriteRecord got;
    got.opened = *opened;
    got.written = *written;
    got.readBack = *readBack;
    got.release = *release;
    got.releasedAs = *as;
    got.cancelledIn = cancelled;
    // Both texts empty means that no failure was sent, and the record keeps its default status.
    if (!fields[7].empty() || !fields[8].empty()) {
      got.failure = Status::Error(Unescaped(fields[7]), Unescaped(fields[8]));
    }
    record = std::move(got);
  }
}

ToolStarter AdministratorTool() {
  return [](const std::string& order) -> Result<std::unique_ptr<platform::StartedProgram>> {
    const Result<std::string> tool = platform::ProgramBesideThis("zuvimage");
    // If the program can't be located, its status goes back as the start's failure and nothing is
    // started.
    if (!tool) return tool.GetStatus();
    return platform::StartAsAdministrator(*tool, {"write-order", order});
  };
}

CardWriteRecord WriteCardThroughTool(const BuildRequest& request, const std::string& device,
                                     const CardWriteOptions& options, CardReporter& reporter,
                                     const ToolStarter& start) {
  CardWriteRecord record;
  record.device = device;
  // Records a failure and shows it in one go. The paths below that set record.failure themselves
  // do so where this function isn't to show a message of its own.
  const auto fail = [&](const std::string& text, const std::string& reason) {
    record.failure = Status::Error(text, reason);
    reporter.ShowMessage(text, reason);
    return record;
  };
  const Result<std::string> made = platform::MakePrivateFolder();
  if (!made) return fail("couldn't prepare the write: no private folder", made.Reason());
  // From here on every return removes the folder. Declared before the started program and the
  // follower, it is destroyed after them.
  const FolderRemover remover{*made};
  const std::string folder = *made + kNativeSeparator;

  // The image is saved whole first, as "Save as Image..." saves it.
  BuildRequest saved = request;
  saved.target = folder + kImageFile;
  saved.mode = BuildMode::Create;
  // Stands in where the caller gave no token. The wrapped target keeps a reference to its token,
  // so this one has to live through the save.
  CancelToken never;
  Preparing preparing(reporter);
  const BuildResult image = SaveImageFile(
      saved, Cancellable(platform::OpenFileTarget, options.cancel ? *options.cancel : never),
      preparing);
  if (image.outcome == BuildOutcome::GaveUp) {
    record.failure = Status::Error(image.message, image.reason);
    return record;
  }

  WriteOrder order;
  order.device = device;
  order.image = saved.target;
  order.rewrite = options.rewrite;
  order.readBack = options.readBack;
  order.release = options.release;
  const std::string orderPath = folder + kOrderFile;
  const std::string progressPath = folder + kProgressFile;
  // Both files are in place before the tool starts, the progress file empty.
  if (!WriteFile(progressPath, "") || !WriteFile(orderPath, FormatOrder(order))) {
    return fail("couldn't prepare the write: its order could not be written", folder);
  }
  Result<std::unique_ptr<platform::StartedProgram>> tool = start(orderPath);
  if (!tool)
    return fail("the card was not written: writing it needs an administrator", tool.Reason());

  ProgressFollower progress(progressPath, reporter);
  bool cancelSent = false;
  std::optional<int> exit;
  while (!exit) {
    exit = (*tool)->WaitFor(std::chrono::milliseconds(100));
    // Read after the wait and before the loop's test, so the round that brings the exit code also
    // picks up the lines written just before the end, the record among them.
    progress.ReadOn();
    if (!cancelSent && options.cancel && options.cancel->Cancelled()) {
      // Stays false if the file couldn't be made, so the request is tried again in the next round.
      // The loop goes on after a cancel, because the tool still has to end and report.
      cancelSent = WriteFile(folder + kCancelFile, "");
    }
  }
  // The record decides, not the exit code: with a record the code is ignored, and without one it
  // only goes into the reason.
  if (!progress.Record()) {
    const std::string why = "the tool that writes it ended with code " + std::to_string(*exit);
    if (progress.Spoke()) {
      record.failure = Status::Error("the card was not written", why);
      return record;
    }
    return fail("the card was not written", why);
  }
  CardWriteRecord done = std::move(*progress.Record());
  done.device = device;
  // A source that could not be read left zeros in the image the card now holds.
  if (image.outcome == BuildOutcome::SavedWithZeroSlots && done.written == BuildOutcome::Saved) {
    done.written = BuildOutcome::SavedWithZeroSlots;
  }
  return done;
}

}  // namespace zuv::jobs
