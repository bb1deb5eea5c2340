// The write order and the progress file of a card written through the tool started as an
// administrator: what the window writes and the tool trusts, and what the tool reports back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jobs/AdministratorWrite.h"
#include "tests/StepLines.h"

namespace zuv::jobs {
namespace {

using test::StepLines;

// The image path holds a space and a byte outside ASCII (\xF6), which must both survive the round
// trip. The refusal test edits this order's text by searching for pieces such as "release keep"
// and "device \\.\E:", so a change to these values must be matched there.
WriteOrder AnOrder() {
  WriteOrder order;
  order.device = "\\\\.\\E:";
  order.image = "C:\\Users\\J\xF6rg Q\\AppData\\Local\\ZUVImage\\hand-over\\0a1b\\image.zuv";
  order.rewrite = VolumeRewrite::ChangedOnlyOverImage;
  order.readBack = ReadBack::Skip;
  order.release = Release::Keep;
  return order;
}

TEST(WriteOrder, ReadsBackWhatWasWritten) {
  // The second order names only its device and image, so the default values of the other fields go
  // through the format too.
  for (const WriteOrder& order : {AnOrder(), WriteOrder{"/dev/sdx1", "/tmp/a/image.zuv"}}) {
    const Result<WriteOrder> read = ParseOrder(FormatOrder(order));
    ASSERT_TRUE(read.IsOk()) << read.Reason();
    EXPECT_EQ(read->device, order.device);
    EXPECT_EQ(read->image, order.image);
    EXPECT_EQ(read->rewrite, order.rewrite);
    EXPECT_EQ(read->readBack, order.readBack);
    EXPECT_EQ(read->release, order.release);
  }
}

// Anything but the grammar's exact form refuses the order whole.
TEST(WriteOrder, AnythingElseIsRefused) {
  const std::string good = FormatOrder(AnOrder());
  // Swaps the first occurrence of from in the good text. It must occur there: otherwise find gives
  // npos and replace throws std::out_of_range.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each text starts from the good order and spoils one thing, apart from the empty one. The NUL
  // case gives its length, since a plain literal would stop at the NUL: nine characters of
  // image.zuv, the NUL and the x make 11. The last case adds kMaxOrderLength line ends to a text
  // that isn't empty, so it passes the limit however long the good order is.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"no end to the last line", good.substr(0, good.size() - 1)},
      {"a line more", good + "force yes\n"},
      {"a field twice", replaced("image ", "device \\\\.\\F:\nimage ")},
      {"a field missing", replaced("device \\\\.\\E:\nimage ", "image ")},
      {"another version", replaced("write-order 1", "write-order 2")},
      {"an unknown way", replaced("release keep", "release fling")},
      {"an empty device", replaced("device \\\\.\\E:", "device ")},
      {"a tab", replaced("\\\\.\\E:", "\\\\.\\E:\t")},
      {"a carriage return", replaced("\nimage", "\r\nimage")},
      {"a NUL", replaced("image.zuv", std::string("image.zuv\0x", 11))},
      {"a name too long", replaced("image.zuv", std::string(5000, 'a'))},
      {"too long a file", good + std::string(kMaxOrderLength, '\n')},
  };
  for (const auto& [what, text] : cases) {
    const Result<WriteOrder> read = ParseOrder(text);
    ASSERT_FALSE(read.IsOk()) << what;
    EXPECT_FALSE(read.Reason().empty()) << what;
  }
}

// What the tool reports comes back to the window as it was said: texts with tabs, line ends and
// backslashes, the steps, the release, and the record at the end.
TEST(ProgressLines, PlayBackWhatWasReported) {
  std::vector<std::string> sent;
  ProgressLines lines([&](const std::string& line) { sent.push_back(line); });
  lines.SetMax(1000);
  lines.Begins(CardStep::Writing);
  // Half a percent of 1000 is 5, so these 1001 calls should leave the positions 0, 5, 10 and so on
  // up to 1000, which are the 201 expected below.
  for (int position = 0; position <= 1000; ++position) lines.SetPosition(position);
  lines.ShowMessage("couldn't write output file!\tE:\\", "line one\nline two\r\\");
  lines.ShowNote("The catalogue: a note");
  lines.Written();
  lines.Begins(CardStep::ReadingBack);
  lines.ReadBackSame();
  lines.Begins(CardStep::Releasing);
  // Released is called twice so that both its forms, a kind of release and a failed status, go
  // through the lines.
  lines.Released(CardRelease::Removable);
  lines.Released(Status::Error("couldn't eject", "Access is denied."));
  // The record differs on purpose from the calls above, LightOff here against Removable there, so
  // a right value at the end must have come from the record's own line and not from earlier ones.
  // The tab in the reason matters because tabs separate a record's fields: sent as it is, it would
  // split the reason in two.
  CardWriteRecord done;
  done.opened = StepOutcome::Done;
  done.written = BuildOutcome::SavedWithZeroSlots;
  done.readBack = StepOutcome::Done;
  done.release = StepOutcome::Failed;
  done.releasedAs = CardRelease::LightOff;
  done.cancelledIn = CardStep::Releasing;
  done.failure = Status::Error("couldn't eject", "Access\tis denied.");
  lines.Finished(done);

  StepLines replayed;
  std::optional<CardWriteRecord> record;
  for (const std::string& line : sent) {
    ASSERT_EQ(line.back(), '\n');
    // The first line end must also be the last character, so a text such as "line one\nline two"
    // has to travel escaped. Replay takes the line without its end.
    ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
    ReplayProgressLine(std::string_view(line).substr(0, line.size() - 1), replayed, record);
  }
  EXPECT_EQ(replayed.maxima, std::vector<std::int64_t>{1000});
  // Only where the bar moves by half a percent, and its end.
  EXPECT_EQ(replayed.positions.size(), 201u);
  EXPECT_EQ(replayed.positions.back(), 1000);
  // Tabs, line ends and the backslash are real characters again here. The maximum and the
  // positions are kept in lists of their own, so this one holds the steps and texts in the order
  // they were reported.
  EXPECT_EQ(replayed.lines,
            (std::vector<std::string>{
                "writing", "couldn't write output file!\tE:\\ (line one\nline two\r\\)",
                "note The catalogue: a note", "written", "reading back", "same", "releasing",
                "removable", "not released: Access is denied."}));
  // An ASSERT, since the checks below read through the optional.
  ASSERT_TRUE(record);
  EXPECT_EQ(record->opened, StepOutcome::Done);
  EXPECT_EQ(record->written, BuildOutcome::SavedWithZeroSlots);
  EXPECT_EQ(record->readBack, StepOutcome::Done);
  EXPECT_EQ(record->release, StepOutcome::Failed);
  EXPECT_EQ(record->releasedAs, CardRelease::LightOff);
  EXPECT_EQ(record->cancelledIn, CardStep::Releasing);
  EXPECT_EQ(record->failure.Message(), "couldn't eject");
  EXPECT_EQ(record->failure.Reason(), "Access\tis denied.");
}

// A malformed line is dropped whole and without an error, even when it begins well: "position 12x"
// must not count as 12. The number after max has 20 digits, more than a 64-bit signed integer can
// hold, and must not be stored wrapped or clamped. The record lines stop short or carry an unknown
// word, and none may leave a half-filled record.
TEST(ProgressLines, LinesOfNoKnownShapeArePassedOver) {
  // One replay and one record take all the lines, so the checks after the loop cover them
  // together.
  StepLines replayed;
  std::optional<CardWriteRecord> record;
  for (const char* line :
       {"", "position", "position -1", "position 12x", "max 99999999999999999999", "begins flying",
        "released", "written now", "message\tonly one field", "record\tdone\tsaved",
        "record\tdone\tsaved\tdone\tdone\tremovable\tsometimes\t\t", "hello"}) {
    ReplayProgressLine(line, replayed, record);
  }
  EXPECT_TRUE(replayed.lines.empty());
  EXPECT_TRUE(replayed.positions.empty());
  EXPECT_TRUE(replayed.maxima.empty());
  EXPECT_FALSE(record);
}

}  // namespace
}  // namespace zuv::jobs
