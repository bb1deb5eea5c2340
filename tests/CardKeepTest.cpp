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
  // The guard's copy of what the card held, which a write where it differs compares with: the
  // old image, whole.
  const auto copied = [](ImageSource& copy) {
    std::string bytes(copy.Length(), '\0');
    const ImageSource::Read read =
        copy.ReadAt(0, {reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
    bytes.resize(read.got);
    return bytes;
  };
  ASSERT_NE(guard->Kept(), nullptr);
  EXPECT_TRUE(copied(*guard->Kept()) == image);
  catalogue.FinishKeeping();
  ASSERT_EQ(kept.size(), 1u) << ::testing::PrintToString(notes);
  EXPECT_EQ(kept.front().size(), image.size());
  EXPECT_TRUE(kept.front() == image);

  // Kept already: the copy is the image kept before.
  CardCatalogue again([&](const std::string& line) { notes.push_back(line); });
  again.ReadCard(drives, card);
  again.StartKeeping(nullptr);
  ASSERT_NE(again.Guard(), nullptr);
  ASSERT_TRUE(again.Guard()->Reached(1, nullptr));
  EXPECT_TRUE(copied(*again.Guard()->Kept()) == image);
  again.FinishKeeping();
}

}  // namespace
}  // namespace zuv::jobs
