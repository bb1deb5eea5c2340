#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/CardWrite.h"
#include "platform/files/FileTarget.h"
#include "platform/volumes/VerifyTarget.h"
#include "platform/volumes/VolumeNames.h"
#include "tests/StepLines.h"
#include "tests/TestSupport.h"

namespace zuv::jobs {
namespace {

using test::Bytes;
using test::ReadAll;
using test::Slice;
using test::StepLines;
using test::TempDir;

// A card pulled mid-write: it takes `room` bytes, then every write fails.
class StopsTakingWrites : public ImageTarget {
 public:
  StopsTakingWrites(std::unique_ptr<ImageTarget> target, std::size_t room)
      : target_(std::move(target)), room_(room) {}
  Status Write(std::span<const std::uint8_t> data) override {
    if (data.size() > room_) return Status::Failure(ErrorKind::Io, "Input/output error");
    room_ -= data.size();
    return target_->Write(data);
  }
  Status Commit() override { return target_->Commit(); }

 private:
  std::unique_ptr<ImageTarget> target_;
  std::size_t room_;
};

// Cards that are files of the test's: each device opens the file given for it; the test says
// how the read-back and the release go.
class FileCards : public platform::DriveService {
 public:
  std::map<std::string, std::string> files;  // device -> file
  std::string current;                       // the device being written
  std::string readBackRefusal;               // the read-back's opener refuses, saying this
  Result<bool> ejected = true;

  std::string Name() const override { return "files"; }
  std::vector<platform::RemovableVolume> List() override { return {}; }
  std::unique_ptr<Watch> WatchChanges(std::function<void()>) override { return nullptr; }
  TargetOpener VolumeOpener() override {
    return [this](const TargetRequest& request) -> TargetOpening {
      TargetOpening opening = platform::OpenFileTarget(On(request));
      const auto fails = failAfter.find(CardAt(request.path));
      if (!opening || fails == failAfter.end()) return opening;
      return std::unique_ptr<ImageTarget>(
          std::make_unique<StopsTakingWrites>(std::move(*opening), fails->second));
    };
  }
  std::map<std::string, std::size_t> failAfter;  // device -> bytes it takes, then refuses
  TargetOpener VerifyOpener() override {
    return [this](const TargetRequest& request) {
      if (!readBackRefusal.empty())
        return TargetOpening::Failure(ErrorKind::Other, readBackRefusal);
      return platform::OpenVerifyTarget(On(request));
    };
  }
  Result<bool> Eject(const std::string& device) override {
    ejects.push_back(device);
    return ejected;
  }
  std::vector<std::string> ejects;

 private:
  // The card whose volume `path` names (as VolumePath gives it), or the card being written.
  std::string CardAt(const std::string& path) const {
    if (!current.empty() && platform::VolumePath(current) == path) return current;
    for (const auto& [device, file] : files) {
      if (platform::VolumePath(device) == path) return device;
    }
    return current;
  }
  // The request for the file of that card.
  TargetRequest On(const TargetRequest& request) {
    TargetRequest onFile = request;
    onFile.path = files.at(CardAt(request.path));
    return onFile;
  }
};

// One preparation, its sources opened once, is written to one card after another: each holds
// the image a file build makes.
TEST(CardWriteJob, OnePreparationWritesEveryCard) {
  TempDir dir;
  std::map<std::string, test::MemoryFile> sources;
  *sources["/game.prg"].bytes = test::Pattern(3000, 1);
  const BuildRequest request{
      {"/game.prg"}, "", "", BuildMode::UpdateInPlace, '/', test::OpenFromMemory(sources)};
  std::ostringstream built;
  test::RecordingReporter quiet;
  ASSERT_EQ(BuildImage(
                request,
                [&](const TargetRequest&) -> TargetOpening {
                  return TargetOpening(std::make_unique<StreamTarget>(built));
                },
                quiet)
                .outcome,
            BuildOutcome::Saved);
  const std::string bytes = built.str();
  const Bytes image(bytes.begin(), bytes.end());
  sources["/game.prg"].opens = 0;

  FileCards cards;
  cards.files = {{"/dev/sdx", dir.File("x.img", 100000, 7)},
                 {"/dev/sdy", dir.File("y.img", 90000)}};
  StepLines steps;
  const Result<PreparedImage> prepared = PrepareImage(request, steps);
  ASSERT_TRUE(prepared) << prepared.Message();
  for (const auto& [device, file] : cards.files) {
    cards.current = device;
    const CardWriteRecord record = WriteCard(*prepared, cards, device, {}, steps);
    EXPECT_TRUE(record.Succeeded()) << device;
    const Bytes card = ReadAll(file);
    EXPECT_EQ(Slice(card, 0, image.size()), image) << device;
  }
  EXPECT_EQ(sources["/game.prg"].opens, 1);
  const std::vector<std::string> each = {"writing", "written",   "reading back",
                                         "same",    "releasing", "removable"};
  std::vector<std::string> both = each;
  both.insert(both.end(), each.begin(), each.end());
  EXPECT_EQ(steps.lines, both);
  EXPECT_EQ(cards.ejects, (std::vector<std::string>{"/dev/sdx", "/dev/sdy"}));
}

// A step that fails is said, and the steps after it don't run: a card that doesn't read back as
// written is not released.
TEST(CardWriteJob, AFailedStepEndsTheWrite) {
  struct Case {
    const char* what;
    std::string readBackRefusal;
    Result<bool> ejected;
    StepOutcome readBack, release;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"read back refused",
       "the card is gone",
       true,
       StepOutcome::Failed,
       StepOutcome::NotAsked,
       {"writing", "written", "reading back", "card verification failed! (the card is gone)"}},
      {"release failed",
       "",
       Result<bool>::Error("/dev/sdx", "busy"),
       StepOutcome::Done,
       StepOutcome::Failed,
       {"writing", "written", "reading back", "same", "releasing", "not released: busy"}},
      {"no way to release",
       "",
       false,
       StepOutcome::Done,
       StepOutcome::Done,
       {"writing", "written", "reading back", "same", "releasing", "light off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::map<std::string, test::MemoryFile> sources;
    *sources["/game.prg"].bytes = test::Pattern(3000, 1);
    FileCards cards;
    cards.files = {{"/dev/sdx", dir.File("x.img", 100000, 7)}};
    cards.current = "/dev/sdx";
    cards.readBackRefusal = c.readBackRefusal;
    cards.ejected = c.ejected;
    StepLines steps;
    const Result<PreparedImage> prepared = PrepareImage(
        {{"/game.prg"}, "", "", BuildMode::UpdateInPlace, '/', test::OpenFromMemory(sources)},
        steps);
    ASSERT_TRUE(prepared);
    const CardWriteRecord record = WriteCard(*prepared, cards, "/dev/sdx", {}, steps);
    EXPECT_EQ(record.written, BuildOutcome::Saved);
    EXPECT_EQ(record.readBack, c.readBack);
    EXPECT_EQ(record.release, c.release);
    EXPECT_EQ(record.Succeeded(),
              c.readBack == StepOutcome::Done && c.release == StepOutcome::Done);
    EXPECT_EQ(steps.lines, c.lines);
  }
}

// Several cards at once from one preparation: a card that stops taking writes part of the way
// in is left with its reason and neither read back nor released; the others hold the image,
// read back and released; the sources are read for the write once, not once a card; and where
// every card fails, each says why and the builder's own message is not shown.
TEST(CardWriteJob, SeveralCardsAtOnceGoOnWithoutTheOneThatFails) {
  struct Case {
    const char* what;
    std::vector<std::string> failing;
  };
  for (const Case& c : {Case{"one fails", {"F:\\"}}, Case{"all fail", {"E:\\", "F:\\", "G:\\"}}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::map<std::string, test::MemoryFile> sources;
    *sources["/game.prg"].bytes = test::Pattern(3 << 20, 1);
    const BuildRequest request{
        {"/game.prg"}, "", "", BuildMode::UpdateInPlace, '/', test::OpenFromMemory(sources)};
    FileCards cards;
    const std::vector<std::string> devices = {"E:\\", "F:\\", "G:\\"};
    for (const std::string& device : devices) {
      cards.files[device] = dir.File(device.substr(0, 1) + ".img", 4 << 20, 7);
    }
    for (const std::string& device : c.failing) cards.failAfter[device] = 1 << 20;
    StepLines steps;
    const Result<PreparedImage> prepared = PrepareImage(request, steps);
    ASSERT_TRUE(prepared);
    const std::vector<CardWriteRecord> records = WriteCards(*prepared, cards, devices, {}, steps);
    ASSERT_EQ(records.size(), devices.size());
    std::vector<std::string> ejected;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      const CardWriteRecord& record = records[i];
      EXPECT_EQ(record.device, devices[i]);
      const bool fails =
          std::find(c.failing.begin(), c.failing.end(), devices[i]) != c.failing.end();
      if (fails) {
        EXPECT_EQ(record.written, BuildOutcome::GaveUp) << devices[i];
        EXPECT_EQ(record.failure.Message(), message::kCouldNotWriteOutput);
        EXPECT_EQ(record.failure.Reason(), "Input/output error");
        EXPECT_EQ(record.readBack, StepOutcome::NotAsked);
        EXPECT_EQ(record.release, StepOutcome::NotAsked);
        continue;
      }
      EXPECT_TRUE(record.Succeeded()) << devices[i] << " " << record.failure.Reason();
      EXPECT_EQ(record.readBack, StepOutcome::Done);
      ejected.push_back(devices[i]);
    }
    EXPECT_EQ(cards.ejects, ejected);
    const Bytes first = ReadAll(cards.files.at("E:\\"));
    if (ejected.size() == 2) {
      EXPECT_EQ(ReadAll(cards.files.at("G:\\")), first);
      EXPECT_NE(first, test::Pattern(4 << 20, 7));
    }
    // Opened to be laid out, read once for the write and once for the read-back.
    EXPECT_EQ(sources["/game.prg"].opens, 1);
    for (const std::string& line : steps.lines) {
      EXPECT_EQ(line.find(message::kCouldNotWriteOutput), std::string::npos) << line;
    }
  }
}

// A cancel stops the step it comes in at the next piece, quietly: the card keeps what was
// written before it, and the steps after it don't run.
TEST(CardWriteJob, ACancelStopsAtTheNextPiece) {
  // Cancels as the step named begins, or once the write has put its first piece on the card.
  class CancellingSteps : public StepLines {
   public:
    CancellingSteps(CancelToken& token, CardStep at) : token_(token), at_(at) {}
    void Begins(CardStep step) override {
      StepLines::Begins(step);
      step_ = step;
      if (step == at_ && at_ != CardStep::Writing) token_.Cancel();
    }
    void SetPosition(std::int64_t position) override {
      if (step_ == CardStep::Writing && at_ == CardStep::Writing && position > 0) token_.Cancel();
    }

   private:
    CancelToken& token_;
    CardStep at_;
    CardStep step_ = CardStep::Releasing;
  };
  struct Case {
    CardStep at;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {CardStep::Writing, {"writing"}},
      {CardStep::ReadingBack, {"writing", "written", "reading back"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.size());
    TempDir dir;
    constexpr std::size_t kSource = 3 << 20;
    std::map<std::string, test::MemoryFile> sources;
    *sources["/game.prg"].bytes = test::Pattern(kSource, 1);
    FileCards cards;
    const std::string card = dir.File("x.img", 4 << 20, 7);
    cards.files = {{"/dev/sdx", card}};
    cards.current = "/dev/sdx";
    CancelToken token;
    CancellingSteps steps(token, c.at);
    const Result<PreparedImage> prepared = PrepareImage(
        {{"/game.prg"}, "", "", BuildMode::UpdateInPlace, '/', test::OpenFromMemory(sources)},
        steps);
    ASSERT_TRUE(prepared);
    CardWriteOptions options;
    options.cancel = &token;
    const CardWriteRecord record = WriteCard(*prepared, cards, "/dev/sdx", options, steps);
    EXPECT_EQ(record.cancelledIn, c.at);
    EXPECT_FALSE(record.Succeeded());
    EXPECT_EQ(record.release, StepOutcome::NotAsked);
    EXPECT_EQ(steps.lines, c.lines);
    EXPECT_TRUE(cards.ejects.empty());
    // Stopped at the next piece: the end of the card is as it was.
    const Bytes after = ReadAll(card);
    const Bytes before = test::Pattern(4 << 20, 7);
    const bool tailKept = Slice(after, kSource, 1 << 20) == Slice(before, kSource, 1 << 20);
    EXPECT_EQ(tailKept, c.at == CardStep::Writing);
  }
}

// Each piece of a card's write waits on that card's guard first (what keeps the card's old
// image): asked with the end of the piece while the card still holds its old bytes there, in
// order to the image's end, on one card or several at once; a guard that gives up (a cancel)
// stops the write before the piece.
TEST(CardWriteJob, EveryPieceWaitsForItsCardsGuard) {
  // Checks, when asked, that the card still holds its old bytes from the last end on.
  class CheckingGuard : public OverwriteGuard {
   public:
    CheckingGuard(std::string file, Bytes old, bool givesUp)
        : file_(std::move(file)), old_(std::move(old)), givesUp_(givesUp) {}
    bool Reached(std::uint64_t end, const CancelToken*) override {
      const std::size_t from = ends.empty() ? 0 : static_cast<std::size_t>(ends.back());
      EXPECT_GT(end, from);
      const std::size_t size = static_cast<std::size_t>(end) - from;
      EXPECT_EQ(Slice(ReadAll(file_), from, size), Slice(old_, from, size)) << end;
      ends.push_back(end);
      return !givesUp_;
    }
    std::vector<std::uint64_t> ends;

   private:
    std::string file_;
    Bytes old_;
    bool givesUp_;
  };
  constexpr std::size_t kSource = 3 << 20;
  constexpr std::size_t kCard = 4 << 20;
  for (const std::size_t count : {std::size_t{1}, std::size_t{2}}) {
    for (const bool givesUp : {false, true}) {
      SCOPED_TRACE(std::to_string(count) + (givesUp ? " cards, giving up" : " cards"));
      TempDir dir;
      std::map<std::string, test::MemoryFile> sources;
      *sources["/game.prg"].bytes = test::Pattern(kSource, 1);
      FileCards cards;
      std::vector<std::string> devices;
      std::vector<std::unique_ptr<CheckingGuard>> guards;
      CardWriteOptions options;
      options.readBack = ReadBack::Skip;
      options.release = Release::Keep;
      for (std::size_t i = 0; i < count; ++i) {
        // Drive names, which both systems keep apart.
        devices.push_back(std::string(1, static_cast<char>('E' + i)) + ":\\");
        const auto seed = static_cast<std::uint8_t>(7 + i);
        const std::string file = dir.File("card" + std::to_string(i) + ".img", kCard, seed);
        cards.files[devices.back()] = file;
        guards.push_back(
            std::make_unique<CheckingGuard>(file, test::Pattern(kCard, seed), givesUp));
        options.guards.push_back(guards.back().get());
      }
      cards.current = devices.front();
      StepLines steps;
      const Result<PreparedImage> prepared = PrepareImage(
          {{"/game.prg"}, "", "", BuildMode::UpdateInPlace, '/', test::OpenFromMemory(sources)},
          steps);
      ASSERT_TRUE(prepared);
      const std::vector<CardWriteRecord> records =
          count == 1 ? std::vector<CardWriteRecord>{WriteCard(*prepared, cards, devices.front(),
                                                              options, steps)}
                     : WriteCards(*prepared, cards, devices, options, steps);
      for (std::size_t i = 0; i < count; ++i) {
        const std::vector<std::uint64_t>& ends = guards[i]->ends;
        ASSERT_FALSE(ends.empty());
        EXPECT_TRUE(std::is_sorted(ends.begin(), ends.end()));
        if (givesUp) {
          EXPECT_EQ(ends.size(), 1u);
          EXPECT_EQ(records[i].written, BuildOutcome::GaveUp);
          EXPECT_EQ(ReadAll(cards.files[devices[i]]),
                    test::Pattern(kCard, static_cast<std::uint8_t>(7 + i)));
        } else {
          EXPECT_EQ(ends.back(), prepared->layout.length);
          EXPECT_TRUE(records[i].Succeeded()) << records[i].failure.Reason();
          EXPECT_GT(ends.size(), 2u);
        }
      }
    }
  }
}

}  // namespace
}  // namespace zuv::jobs
