#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jobs/CardCatalogue.h"
#include "platform/files/FileTarget.h"
#include "tests/TestSupport.h"

namespace zuv::jobs {
namespace {

using test::Bytes;
using test::ReadAll;
using test::TempDir;

// A drive service with no drives: the card is a file of the test's, opened directly.
class NoDrives : public platform::DriveService {
 public:
  std::string Name() const override { return "none"; }
  std::vector<platform::RemovableVolume> List() override { return {}; }
  std::unique_ptr<Watch> WatchChanges(std::function<void()>) override { return nullptr; }
  TargetOpener VolumeOpener() override { return platform::OpenFileTarget; }
  TargetOpener VerifyOpener() override { return platform::OpenFileTarget; }
  Result<bool> Eject(const std::string&) override { return true; }
};

// A card's old image is kept whole, its file in the catalogue's folder, before the guard lets the
// first piece of the new image go to the card: a keep still under way lives in a temporary file
// that a stopped write would take with it.
TEST(CardKeep, TheWholeOldImageIsKeptBeforeTheFirstPiece) {
  TempDir dir;
  const test::Environment data("XDG_DATA_HOME", dir / "data");
  std::map<std::string, test::MemoryFile> sources;
  *sources["/game.prg"].bytes = test::Pattern(3 << 20, 5);
  std::ostringstream built;
  test::RecordingReporter quiet;
  ASSERT_EQ(
      BuildImage(
          {{"/game.prg"}, "", "", BuildMode::UpdateInPlace, '/', test::OpenFromMemory(sources)},
          [&](const TargetRequest&) -> TargetOpening {
            return TargetOpening(std::make_unique<StreamTarget>(built));
          },
          quiet)
          .outcome,
      BuildOutcome::Saved);
  const std::string image = built.str();
  Bytes held = test::Pattern(4 << 20, 9);
  std::copy(image.begin(), image.end(), held.begin());
  const std::string card = dir.Write("card.img", held);

  std::vector<std::string> notes;
  CardCatalogue catalogue([&](const std::string& line) { notes.push_back(line); });
  NoDrives drives;
  catalogue.ReadCard(drives, card);
  catalogue.StartKeeping(nullptr);
  OverwriteGuard* guard = catalogue.Guard();
  ASSERT_NE(guard, nullptr);
  ASSERT_TRUE(guard->Reached(1, nullptr));

  std::vector<std::string> kept;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir.Path() / "data")) {
    if (!file.is_regular_file() || file.path().parent_path().filename() != "kept") continue;
    const Bytes bytes = ReadAll(file.path().string());
    kept.emplace_back(bytes.begin(), bytes.end());
  }
  catalogue.FinishKeeping();
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(notes);
  EXPECT_EQ(kept.front().size(), image.size());
  EXPECT_TRUE(kept.front() == image);
}

}  // namespace
}  // namespace zuv::jobs
