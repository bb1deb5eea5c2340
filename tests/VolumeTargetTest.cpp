#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <sstream>

#include "BuildImage.h"
#include "FileSource.h"
#include "SourceChecks.h"
#include "TestSupport.h"
#include "VolumeTarget.h"

namespace zuv {
namespace {

using platform::VolumeStyle;

TEST(VolumeNames, QuestionAndPathInBothStyles) {
  EXPECT_EQ(platform::OverwriteQuestion("E:\\", VolumeStyle::DriveLetter),
            "Are you sure that you want to overwrite drive E:\\ with the ZUV image?");
  EXPECT_EQ(platform::VolumePath("E:\\", VolumeStyle::DriveLetter), "\\\\.\\E:");
  EXPECT_EQ(platform::OverwriteQuestion("/dev/sdb1", VolumeStyle::DevicePath),
            "Are you sure that you want to overwrite drive /dev/sdb1 with the ZUV image?");
  EXPECT_EQ(platform::VolumePath("/dev/sdb1", VolumeStyle::DevicePath), "/dev/sdb1");
}

TEST(VolumeNames, OnlyUpdateInPlaceOpensAVolume) {
  EXPECT_FALSE(platform::OpenVolumeTarget({"/dev/null", BuildMode::Create, 0, {}}).target);
}

// The card's bytes are read back and compared; one wrong byte anywhere fails the check.
TEST(VerifyTarget, FindsAnyDifferenceFromTheImage) {
  test::TempDir dir;
  const std::string source = dir.File("game.prg", 3000, 4);
  test::RecordingReporter reporter;
  const BuildRequest request{{source},          "",  dir / "card.img",
                             BuildMode::Create, '/', platform::OpenFileSource};
  test::Bytes image;
  {
    std::ostringstream out;
    const TargetOpener toStream = [&](const TargetRequest&) -> TargetOpening {
      return {std::make_unique<StreamTarget>(out), {}};
    };
    ASSERT_EQ(BuildImage(request, toStream, reporter).Code(), 0);
    const std::string bytes = out.str();
    image.assign(bytes.begin(), bytes.end());
  }
  image.resize(image.size() + 4096, 0xEE);  // the card goes on past the image
  for (std::size_t damaged : {std::size_t{0}, std::size_t{16384 + 40}, std::size_t{32768 + 2999},
                              image.size() - 4096 - 1, image.size() - 1}) {
    test::Bytes card = image;
    card[damaged] ^= 0x01;
    dir.Write("card.img", card);
    test::RecordingReporter quiet;
    const BuildResult result = BuildImage(request, platform::OpenVerifyTarget, quiet);
    const bool insideImage = damaged < image.size() - 4096;
    EXPECT_EQ(result.Code(), insideImage ? 1 : 0) << damaged;
    if (insideImage) {
      EXPECT_EQ(quiet.reasons.back(), "the bytes read back differ");
    }
  }
}

// The devices that count as the drive being written, read from a sysfs tree: the disk, each of
// its partitions, and what is stacked on them (here a device-mapper volume on the second
// partition); never another disk.
TEST(SourceChecks, DevicesOfADiskFromAnyOfItsVolumes) {
  test::TempDir sys;
  const auto device = [&](const std::string& folder, const std::string& number, bool partition) {
    sys.Write(folder + "/dev", test::Text(number + "\n"));
    if (partition) sys.Write(folder + "/partition", test::Text("1\n"));
    std::filesystem::create_directories(sys / "dev/block");
    std::filesystem::create_directory_symlink(sys / folder, sys / ("dev/block/" + number));
  };
  device("devices/sda", "8:0", false);
  device("devices/sda/sda1", "8:1", true);
  device("devices/sda/sda2", "8:2", true);
  device("devices/dm-0", "254:0", false);
  device("devices/sdb", "8:16", false);
  std::filesystem::create_directories(sys / "devices/sda/sda2/holders");
  std::filesystem::create_directory_symlink(sys / "devices/dm-0",
                                            sys / "devices/sda/sda2/holders/dm-0");
  const std::set<dev_t> disk{makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(254, 0)};
  for (dev_t volume : {makedev(8, 0), makedev(8, 1), makedev(8, 2)}) {
    EXPECT_EQ(platform::DevicesOfDisk(volume, sys.Path().c_str()), disk) << volume;
  }
  EXPECT_EQ(platform::DevicesOfDisk(makedev(8, 16), sys.Path().c_str()),
            std::set<dev_t>{makedev(8, 16)});
}

}  // namespace
}  // namespace zuv
