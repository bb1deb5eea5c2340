#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/CardWrite.h"
#include "platform/files/FileTarget.h"
#include "platform/volumes/VerifyTarget.h"
#include "tests/TestSupport.h"

namespace zuv::jobs {
namespace {

using test::Bytes;
using test::ReadAll;
using test::Slice;
using test::TempDir;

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
    return [this](const TargetRequest& request) { return platform::OpenFileTarget(On(request)); };
  }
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
  // The request for the file of the card being written.
  TargetRequest On(const TargetRequest& request) {
    TargetRequest onFile = request;
    onFile.path = files.at(current);
    return onFile;
  }
};

// Says each step as a line.
class StepLines : public CardReporter {
 public:
  void SetMax(std::int64_t) override {}
  void SetPosition(std::int64_t) override {}
  void ShowMessage(const std::string& text, const std::string& reason) override {
    lines.push_back(text + " (" + reason + ")");
  }
  void ShowNote(const std::string& line) override { lines.push_back("note " + line); }
  void Begins(CardStep step) override {
    lines.push_back(step == CardStep::Writing       ? "writing"
                    : step == CardStep::ReadingBack ? "reading back"
                                                    : "releasing");
  }
  void Written() override { lines.push_back("written"); }
  void ReadBackSame() override { lines.push_back("same"); }
  void Released(const Result<CardRelease>& release) override {
    lines.push_back(!release                             ? "not released: " + release.Reason()
                    : *release == CardRelease::Removable ? "removable"
                                                         : "light off");
  }
  std::vector<std::string> lines;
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

}  // namespace
}  // namespace zuv::jobs
