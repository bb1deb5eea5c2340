// Linux: the devices that make up a disk, read from sysfs.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <set>

#include "SourceChecks.h"
#include "TestSupport.h"

namespace zuv {
namespace {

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
