// zuvimage write through the real UDisks2 daemon, on a private system bus with a polkit that
// allows everything and udevd started for the test: a loop device's partition, mounted, is
// unmounted by the daemon and written through the descriptor it hands out. Needs root and loop
// devices; elsewhere it says so and is skipped. Loop devices always count as system devices to
// the daemon, so the removable filter is left to the tests with the fake service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "platform/volumes/MountTable.h"
#include "tests/FakeUDisks.h"
#include "tests/ShellSupport.h"
#include "tests/ToolRunner.h"

namespace zuv {
namespace {

using test::Bytes;
using test::FakeUDisks;
using test::Output;
using test::Quote;
using test::ReadAll;
using test::Shell;
using test::Slice;
using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

constexpr std::size_t kMiB = 1 << 20;

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i, ::usleep(25000)) {
    if (done()) return true;
  }
  return false;
}

// The daemons and a 4 MiB loop disk with one 2 MiB partition from 1 MiB on. Stopped in reverse.
class RealUDisks {
 public:
  explicit RealUDisks(const TempDir& dir)
      : dir_(dir), bus_(dir, false), file_(dir.File("disk.img", 4 * kMiB, 0x5A)) {
    if (::geteuid() != 0) {
      why_ = "the real daemon needs root and loop devices";
      return;
    }
    for (const char* tool : {kUDisksd, kUdevd, "/usr/bin/udevadm", "/usr/bin/udisksctl"}) {
      if (!std::filesystem::exists(tool)) {
        why_ = std::string(tool) + " is not installed";
        return;
      }
    }
    if (!bus_.WhyUnavailable().empty()) {
      why_ = bus_.WhyUnavailable();
      return;
    }
    polkit_ = FakeUDisks::Spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "polkitd"},
                                dir / "polkitd.out");
    if (!WaitFor([&] { return bus_.Owned("org.freedesktop.PolicyKit1"); }) ||
        sd_bus_call_method(bus_.Control(), "org.freedesktop.PolicyKit1",
                           "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Mock",
                           "AllowUnknown", nullptr, nullptr, "b", 1) < 0) {
      why_ = "the polkit stand-in did not start";
      return;
    }
    // udevd keeps the device database that the daemon reads; one may run already.
    for (const char* folder : kUdevFolders) {
      if (!std::filesystem::exists(folder)) udevMade_.push_back(folder);
    }
    if (!std::filesystem::exists("/run/udev/control")) {
      udevd_ = FakeUDisks::Spawn({kUdevd}, dir / "udevd.out");
      if (!WaitFor([] { return std::filesystem::exists("/run/udev/control"); })) {
        why_ = "systemd-udevd did not start";
        return;
      }
    }
    if (!Shell("printf 'label: dos\\nstart=2048, size=4096, type=83\\n' | sfdisk -q " +
               Quote(file_) + " >/dev/null 2>&1")) {
      why_ = "sfdisk could not write a partition table";
      return;
    }
    disk_ = Output("losetup -f --show -P " + Quote(file_) + " 2>/dev/null");
    if (disk_.empty()) {
      why_ = "losetup could not attach a loop device";
      return;
    }
    partition_ = disk_ + "p1";
    // This kernel may not scan the partitions of loop devices.
    if (!std::filesystem::exists(partition_)) Shell("partx -a " + disk_ + " >/dev/null 2>&1");
    if (!WaitFor([&] { return std::filesystem::exists(partition_); })) {
      why_ = "the loop device's partition did not appear";
      return;
    }
    Shell("udevadm trigger --action=add /sys/class/block/" + disk_.substr(5) +
          " /sys/class/block/" + partition_.substr(5) + " && udevadm settle -t 10");
    udisksd_ = FakeUDisks::Spawn({kUDisksd}, dir / "udisksd.out");
    // Our loop device, known by its backing file, and its partition.
    const std::string info = "udisksctl info -b ";
    if (!WaitFor([&] {
          return Output(info + disk_ + " 2>/dev/null").find("BackingFile:") != std::string::npos;
        }) ||
        Output(info + disk_).find(file_) == std::string::npos ||
        !WaitFor([&] { return Shell(info + partition_ + " >/dev/null 2>&1"); })) {
      why_ = "udisksd did not show the test's loop device";
    }
  }
  ~RealUDisks() {
    FakeUDisks::Stop(udisksd_);
    if (!disk_.empty()) Shell("losetup -d " + disk_);
    if (udevd_ > 0) {
      // udevd forgets the detached device (and removes the links it made) before it stops.
      Shell("udevadm settle -t 10");
      if (!disk_.empty()) {
        Shell("udevadm trigger --action=remove /sys/class/block/" + disk_.substr(5) +
              " && udevadm settle -t 10");
      }
      FakeUDisks::Stop(udevd_);
      // What it made while it ran, for other loop devices of the machine too, goes with it.
      std::error_code ignored;
      for (const std::string& folder : udevMade_) std::filesystem::remove_all(folder, ignored);
    }
    FakeUDisks::Stop(polkit_);
  }

  const std::string& WhyUnavailable() const { return why_; }
  const std::string& Partition() const { return partition_; }
  Bytes Contents() const { return ReadAll(file_); }
  std::string DaemonLog() const {
    const Bytes log = ReadAll(dir_ / "udisksd.out");
    return std::string(log.begin(), log.end());
  }

 private:
  static constexpr const char* kUDisksd = "/usr/libexec/udisks2/udisksd";
  static constexpr const char* kUdevd = "/lib/systemd/systemd-udevd";
  static constexpr const char* kUdevFolders[] = {"/run/udev", "/dev/disk", "/dev/block"};

  const TempDir& dir_;
  FakeUDisks bus_;
  std::string file_;
  std::string disk_;
  std::string partition_;
  std::string why_;
  std::vector<std::string> udevMade_;  // folders that udevd made, none of which was there
  pid_t polkit_ = -1;
  pid_t udevd_ = -1;
  pid_t udisksd_ = -1;
};

TEST(UDisksDaemon, WritesAMountedLoopPartitionFromItsFirstByte) {
  TempDir dir;
  RealUDisks daemon(dir);
  if (!daemon.WhyUnavailable().empty()) GTEST_SKIP() << "skipped: " << daemon.WhyUnavailable();
  const std::string mountPoint = dir / "mnt";
  std::filesystem::create_directory(mountPoint);
  if (!Shell("mkfs.ext2 -q " + daemon.Partition() + " >/dev/null 2>&1") ||
      !Shell("mount " + daemon.Partition() + " " + Quote(mountPoint) + " 2>/dev/null")) {
    GTEST_SKIP() << "skipped: the partition could not be formatted and mounted";
  }
  const auto mounted = [&] {
    for (const platform::Mount& m : platform::ReadMountTable("/proc/self/mountinfo")) {
      if (m.point == mountPoint) return true;
    }
    return false;
  };
  // The daemon's objects, with every type of property it has, are read; its loop devices count
  // as system devices and are not offered.
  const ToolRun list = Zuvimage(dir, {"drives", "--json"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "[]\n");
  dir.File("game.prg", 3000, 1);
  // A source on the card is refused before anything is unmounted.
  std::filesystem::copy_file(dir / "game.prg", mountPoint + "/saved.prg");
  const ToolRun refused = Zuvimage(dir, {"write", "--yes", "--force", daemon.Partition(),
                                         "game.prg", mountPoint + "/saved.prg"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zuvimage: couldn't open " + mountPoint +
                             "/saved.prg! (it is on the drive being written)\n");
  EXPECT_TRUE(mounted());
  const Bytes before = daemon.Contents();

  const ToolRun run =
      Zuvimage(dir, {"write", "--yes", "--force", "--verify", daemon.Partition(), "game.prg"});
  if (mounted()) Shell("umount " + Quote(mountPoint));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zuvimage: Image saved!\nzuvimage: card verified\n");
  EXPECT_NE(daemon.DaemonLog().find("Unmounted " + daemon.Partition()), std::string::npos)
      << daemon.DaemonLog();
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "same.zuv", "game.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "same.zuv");
  const Bytes after = daemon.Contents();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Slice(after, 0, kMiB), Slice(before, 0, kMiB));
  EXPECT_EQ(Slice(after, kMiB, image.size()), image);
  EXPECT_EQ(Slice(after, 3 * kMiB, kMiB), Slice(before, 3 * kMiB, kMiB));

  // The service opens the card for reading too, and what changed is written.
  Bytes game = ReadAll(dir / "game.prg");
  game[100] ^= 1;
  dir.Write("game.prg", game);
  const ToolRun changed = Zuvimage(dir, {"write", "--yes", "--force", "--verify", "--changed-only",
                                         daemon.Partition(), "game.prg"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_EQ(changed.err, "zuvimage: Image saved!\nzuvimage: card verified\n");
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "same.zuv", "game.prg"}).status, 0);
  EXPECT_EQ(Slice(daemon.Contents(), kMiB, image.size()), ReadAll(dir / "same.zuv"));
}

}  // namespace
}  // namespace zuv
