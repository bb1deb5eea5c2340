#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include "jobs/CardTexts.h"
#include "platform/drives/RemovableDrives.h"
#include "platform/volumes/SystemDisk.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using platform::RemovableVolume;
using test::TempDir;

struct FixtureVolume {
  std::string name;
  std::uint64_t sectors;
  std::string mountPoint;  // as mountinfo writes it, empty when not mounted
};

struct FixtureDisk {
  std::string parent;  // sysfs folder the disk hangs from, below sys/devices
  std::string name;
  std::string removable;
  std::uint64_t sectors;
  std::vector<FixtureVolume> partitions;
  std::string mountPoint;  // of the disk itself
};

// The device number the fixture gave `name`.
std::uint64_t NumberOf(const TempDir& dir, const std::string& name) {
  std::ifstream in(dir.Path() / "sys/class/block" / name / "dev");
  unsigned major = 0, minor = 0;
  char colon = 0;
  in >> major >> colon >> minor;
  return makedev(major, minor);
}

void Put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

// Lays out sys/class/block, sys/devices and proc/self/mountinfo as the kernel shows them.
void MakeTree(const TempDir& dir, const std::vector<FixtureDisk>& disks) {
  const fs::path root = dir.Path();
  std::ofstream mountinfo(
      (fs::create_directories(root / "proc/self"), root / "proc/self/mountinfo"));
  mountinfo << "22 28 0:21 / /proc rw,relatime - proc proc rw\n";
  int major = 8, id = 30;
  for (const FixtureDisk& disk : disks) {
    const fs::path diskPath = root / "sys/devices" / disk.parent / "block" / disk.name;
    Put(diskPath / "removable", disk.removable);
    Put(diskPath / "size", std::to_string(disk.sectors));
    Put(diskPath / "dev", std::to_string(major) + ":0");
    fs::create_directories(root / "sys/class/block");
    fs::create_symlink(fs::relative(diskPath, root / "sys/class/block"),
                       root / "sys/class/block" / disk.name);
    if (!disk.mountPoint.empty()) {
      mountinfo << id++ << " 1 " << major << ":0 / " << disk.mountPoint << " rw - ext4 x rw\n";
    }
    int minor = 1;
    for (const FixtureVolume& part : disk.partitions) {
      const fs::path partPath = diskPath / part.name;
      Put(partPath / "partition", std::to_string(minor));
      Put(partPath / "size", std::to_string(part.sectors));
      Put(partPath / "dev", std::to_string(major) + ":" + std::to_string(minor));
      fs::create_symlink(fs::relative(partPath, root / "sys/class/block"),
                         root / "sys/class/block" / part.name);
      if (!part.mountPoint.empty()) {
        mountinfo << id++ << " 1 " << major << ":" << minor << " / " << part.mountPoint
                  << " rw - vfat " << part.name << " rw\n";
      }
      ++minor;
    }
    ++major;
  }
}

TEST(RemovableDrives, ListsOnlyVolumesOfRemovableDisks) {
  TempDir dir;
  MakeTree(
      dir,
      {
          // A USB stick with two partitions: the kernel says removable 0, the bus says otherwise.
          {"pci0000:00/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0",
           "sdb",
           "0",
           15466496,
           {{"sdb1", 15462400, "/media/my\\040card"}, {"sdb2", 2048, ""}},
           ""},
          // An internal SD card reader, removable 0 too, with its card's one partition.
          {"platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa",
           "mmcblk1",
           "0",
           62333952,
           {{"mmcblk1p1", 62325760, ""}},
           ""},
          // eMMC boot area, empty card reader, loop device, optical drive: never offered.
          {"platform/fe330000.mmc/mmc_host/mmc0/mmc0:0001", "mmcblk0boot0", "0", 8192, {}, ""},
          {"pci0000:00/usb2/2-1/host7/target7:0:0/7:0:0:0", "sdc", "1", 0, {}, ""},
          {"virtual", "loop0", "0", 2048, {}, ""},
          {"pci0000:00/ata2/host1/target1:0:0/1:0:0:0", "sr0", "1", 2097152, {}, ""},
          // A removable disk that holds the running system: none of its volumes is offered.
          {"pci0000:00/usb3/3-1/host8/target8:0:0/8:0:0:0",
           "sdd",
           "1",
           60000000,
           {{"sdd1", 1000000, "/boot/efi"}, {"sdd2", 58000000, "/"}},
           ""},
          // A fixed disk without partitions, and a removable one without partitions.
          {"pci0000:00/ata1/host0/target0:0:0/0:0:0:0", "sda", "0", 500000000, {}, ""},
          {"pci0000:00/usb4/4-1/host9/target9:0:0/9:0:0:0", "sde", "1", 2000000, {}, ""},
      });
  fs::create_directories(dir.Path() / "dev/disk/by-label");
  fs::create_symlink("../../sdb1", dir.Path() / "dev/disk/by-label/CARD\\x20ONE");

  std::vector<std::string> lines;
  for (const RemovableVolume& v : platform::ListRemovableVolumes(dir.Path().string())) {
    lines.push_back(jobs::DescribeVolume(v) + "|" + v.label + "|" + v.mountPoint);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "/dev/mmcblk1p1  31.9 GB||",
                       "/dev/sdb1  7.9 GB|CARD ONE|/media/my card",
                       "/dev/sdb2  1.0 MB||",
                       "/dev/sde  1.0 GB||",
                   }));

  const std::string root = dir.Path().string();
  EXPECT_TRUE(platform::IsOnSystemDisk(NumberOf(dir, "sdd1"), root));
  EXPECT_TRUE(platform::IsOnSystemDisk(NumberOf(dir, "sdd"), root));
  EXPECT_FALSE(platform::IsOnSystemDisk(NumberOf(dir, "sdb1"), root));
}

// The serial sysfs gives the device a card is on: a USB reader's, an SD card's own; none
// where it holds something no serial looks like.
TEST(RemovableDrives, SerialOfTheReaderOrTheCard) {
  TempDir dir;
  MakeTree(dir,
           {{"pci0000:00/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", "sdb", "1", 2048, {}, ""},
            {"platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa", "mmcblk1", "0", 2048, {}, ""},
            {"pci0000:00/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0", "sdc", "1", 2048, {}, ""},
            {"pci0000:00/usb3/3-1/3-1:1.0/host8/target8:0:0/8:0:0:0", "sdd", "1", 2048, {}, ""}});
  const fs::path devices = dir.Path() / "sys/devices";
  Put(devices / "pci0000:00/usb1/1-1/idVendor", "0bda");
  Put(devices / "pci0000:00/usb1/1-1/serial", "000000001206");
  Put(devices / "platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa/cid", "035344534c333247");
  Put(devices / "platform/fe320000.mmc/mmc_host/mmc1/mmc1:aaaa/serial", "0x8a1b2c3d");
  Put(devices / "pci0000:00/usb2/2-1/idVendor", "0bda");
  Put(devices / "pci0000:00/usb2/2-1/serial", "\x1b[2J");
  // sdd: a serial file with no device of a known kind beside it is not taken.
  Put(devices / "pci0000:00/usb3/3-1/3-1:1.0/serial", "interface");

  std::vector<std::string> serials;
  for (const RemovableVolume& v : platform::ListRemovableVolumes(dir.Path().string())) {
    serials.push_back(v.device + "=" + v.serial);
  }
  EXPECT_EQ(serials, (std::vector<std::string>{"/dev/mmcblk1=0x8a1b2c3d", "/dev/sdb=000000001206",
                                               "/dev/sdc=", "/dev/sdd="}));
}

TEST(RemovableDrives, FormatSizeInDecimalUnits) {
  EXPECT_EQ(jobs::FormatSize(7918845952ull), "7.9 GB");
  EXPECT_EQ(jobs::FormatSize(512000000), "512.0 MB");
  EXPECT_EQ(jobs::FormatSize(65536), "65 kB");
}

// The line said while a card is written: the speed and the time left once a second has gone by
// with something written, minutes from two on.
TEST(RemovableDrives, WritingLineSaysTheSpeedAndTheTimeLeft) {
  struct Case {
    std::uint64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, 0, "Writing HOLIDAY..."},
      {500000, 2000000, 0.5, "Writing HOLIDAY..."},
      {0, 2000000, 3, "Writing HOLIDAY..."},
      {1200000, 15600000, 1, "Writing HOLIDAY... 1.2 MB/s, 12 s left"},
      {1000000, 1000000, 2, "Writing HOLIDAY... 500 kB/s, 0 s left"},
      {1000000, 200000000, 1, "Writing HOLIDAY... 1.0 MB/s, 4 min left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jobs::WritingLine("HOLIDAY", c.done, c.total, c.seconds), c.line);
  }
}

// A USB disk holding any system file system is never offered, whichever partition holds it,
// beside a card that is; on this machine too, the disk of / is judged the system disk.
TEST(RemovableDrives, ThisMachineOffersNoVolumeOfItsSystemDisk) {
  for (const std::string point : {"/", "/boot", "/boot/efi", "/usr", "/var", "/home"}) {
    TempDir dir;
    MakeTree(dir, {{"pci0000:00/usb1/1-1/host6/target6:0:0/6:0:0:0",
                    "sdb",
                    "1",
                    4096,
                    {{"sdb1", 4000, "/media/card"}},
                    ""},
                   {"pci0000:00/usb3/3-1/host8/target8:0:0/8:0:0:0",
                    "sdd",
                    "1",
                    60000000,
                    {{"sdd1", 1000000, ""}, {"sdd2", 58000000, point}},
                    ""}});
    std::vector<std::string> offered;
    for (const RemovableVolume& v : platform::ListRemovableVolumes(dir.Path().string())) {
      offered.push_back(v.device);
    }
    EXPECT_EQ(offered, std::vector<std::string>{"/dev/sdb1"}) << point;
    for (const char* volume : {"sdd", "sdd1", "sdd2"}) {
      EXPECT_TRUE(platform::IsOnSystemDisk(NumberOf(dir, volume), dir.Path().string()))
          << point << ": " << volume;
    }
  }

  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  if (!fs::exists("/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                  std::to_string(minor(root.st_dev)))) {
    GTEST_SKIP() << "skipped: / is not on a block device here";
  }
  EXPECT_TRUE(platform::IsOnSystemDisk(root.st_dev));
  for (const RemovableVolume& v : platform::ListRemovableVolumes()) {
    struct stat st {};
    ASSERT_EQ(::stat(v.device.c_str(), &st), 0) << v.device;
    EXPECT_FALSE(platform::IsOnSystemDisk(st.st_rdev)) << v.device;
  }
}

}  // namespace
}  // namespace zuv
