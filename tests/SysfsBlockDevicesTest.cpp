// Linux: the block devices as sysfs shows them, read from fixture trees.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <set>

#include "platform/volumes/SysfsBlockDevices.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;

// Devices under root/sys/devices, each linked from sys/class/block by its name as the kernel
// does.
class SysfsTree {
 public:
  void Device(const std::string& folder, const std::string& number, bool partition = false) {
    dir_.Write("sys/devices/" + folder + "/dev", test::Text(number + "\n"));
    if (partition) dir_.Write("sys/devices/" + folder + "/partition", test::Text("1\n"));
    fs::create_directories(dir_ / "sys/class/block");
    const fs::path path = dir_ / ("sys/devices/" + folder);
    fs::create_directory_symlink(path, dir_ / "sys/class/block" / path.filename());
  }
  // `upper` stands on `lower`: a holder of it, and `lower` its slave.
  void Stack(const std::string& upper, const std::string& lower) {
    const fs::path classBlock = dir_ / "sys/class/block";
    fs::create_directories(classBlock / lower / "holders");
    fs::create_directories(classBlock / upper / "slaves");
    fs::create_directory_symlink(classBlock / upper, classBlock / lower / "holders" / upper);
    fs::create_directory_symlink(classBlock / lower, classBlock / upper / "slaves" / lower);
  }
  void Mount(const std::string& number, const std::string& point) {
    mountinfo_ += "30 1 " + number + " / " + point + " rw - ext4 x rw\n";
    dir_.Write("proc/self/mountinfo", test::Text(mountinfo_));
  }
  std::string Root() const { return dir_.Path().string(); }

 private:
  test::TempDir dir_;
  std::string mountinfo_ = "22 28 0:21 / /proc rw,relatime - proc proc rw\n";
};

// A disk with two partitions, a device-mapper volume on the second, and another disk.
void TwoDisks(SysfsTree& tree) {
  tree.Device("pci0/sda", "8:0");
  tree.Device("pci0/sda/sda1", "8:1", true);
  tree.Device("pci0/sda/sda2", "8:2", true);
  tree.Device("virtual/dm-0", "254:0");
  tree.Device("usb1/sdb", "8:16");
  tree.Device("usb1/sdb/sdb1", "8:17", true);
  tree.Stack("dm-0", "sda2");
}

// The devices that count as the drive being written: the disk, each of its partitions, and what
// is stacked on them; never another disk.
TEST(SysfsBlockDevices, DevicesOfADiskFromAnyOfItsVolumes) {
  SysfsTree tree;
  TwoDisks(tree);
  const platform::SysfsBlockDevices devices(tree.Root());
  const std::set<dev_t> disk{makedev(8, 0), makedev(8, 1), makedev(8, 2), makedev(254, 0)};
  for (dev_t volume : {makedev(8, 0), makedev(8, 1), makedev(8, 2)}) {
    EXPECT_EQ(devices.DevicesOfDisk(volume), disk) << volume;
  }
  EXPECT_EQ(devices.DevicesOfDisk(makedev(8, 16)),
            (std::set<dev_t>{makedev(8, 16), makedev(8, 17)}));
  EXPECT_EQ(devices.DevicesOfDisk(makedev(7, 3)), std::set<dev_t>{makedev(7, 3)});  // unknown
}

// The system disk by number: the disk under whatever holds a system mount, through a stack.
TEST(SysfsBlockDevices, TheSystemDiskByNumber) {
  struct Case {
    std::string mounted;  // device number
    std::string point;
    std::set<std::string> systemDisks;
  };
  for (const Case& c :
       {Case{"8:1", "/", {"sda"}}, Case{"254:0", "/home", {"sda"}},  // on dm-0, over sda2
        Case{"8:17", "/boot/efi", {"sdb"}}, Case{"8:17", "/media/card", {}},
        Case{"8:17", "/usr/local", {}}}) {
    SysfsTree tree;
    TwoDisks(tree);
    tree.Mount(c.mounted, c.point);
    const platform::SysfsBlockDevices devices(tree.Root());
    struct Device {
      const char* name;
      dev_t number;
      std::string disk;
    };
    for (const auto& [name, number, disk] :
         {Device{"sda", makedev(8, 0), "sda"}, Device{"sda1", makedev(8, 1), "sda"},
          Device{"dm-0", makedev(254, 0), "sda"}, Device{"sdb", makedev(8, 16), "sdb"},
          Device{"sdb1", makedev(8, 17), "sdb"}}) {
      EXPECT_EQ(devices.IsOnSystemDisk(number), c.systemDisks.count(disk) > 0)
          << c.mounted << " at " << c.point << ": " << name;
    }
    EXPECT_FALSE(devices.IsOnSystemDisk(makedev(7, 3)));
  }
}

}  // namespace
}  // namespace zuv
