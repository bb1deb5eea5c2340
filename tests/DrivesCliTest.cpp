// zuvimage drives and write through a fake UDisks2 service on a private bus: what a desktop user
// without root sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FakeUDisks.h"
#include "ToolRunner.h"

namespace zuv {
namespace {

using test::Block;
using test::Bytes;
using test::Drive;
using test::FakeUDisks;
using test::PartitionOf;
using test::ReadAll;
using test::Slice;
using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

constexpr std::size_t kCard = 4 << 20;
const std::string kObject = "/org/freedesktop/UDisks2/block_devices/sdx1";

#define SKIP_WITHOUT(fake)                                  \
  if (!(fake).WhyUnavailable().empty()) {                   \
    GTEST_SKIP() << "skipped: " << (fake).WhyUnavailable(); \
  }

// A USB card reader whose card has one partition, mounted, with the file `card` as its bytes.
// `disk` adds Block properties to the whole card.
// `drive` adds Drive properties.
void AddCard(FakeUDisks& fake, const TempDir& dir, const std::string& disk = "",
             std::uint64_t size = kCard, const std::string& drive = "") {
  ASSERT_TRUE(fake.Add(Drive("reader", R"("ConnectionBus": "usb", "MediaRemovable": true,
                                         "MediaAvailable": true)" +
                                           drive)));
  ASSERT_TRUE(fake.Add(Block("sdx", "reader", size + 1024, disk, "", dir.File("disk", kCard))));
  ASSERT_TRUE(fake.Add(Block("sdx1", "reader", size, R"("IdLabel": "CARD")",
                             PartitionOf("sdx") + R"(, "Filesystem": {"MountPoints":
                             ["/media/u/CARD"]})",
                             dir.File("card", kCard, 0x5A))));
}

TEST(DrivesCli, ListsTheDrivesAsJson) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  AddCard(fake, dir);
  const ToolRun run = Zuvimage(dir, {"drives", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, R"([
  {
    "bus": "usb",
    "device": "/dev/sdx1",
    "label": "CARD",
    "mount_points": [
      "/media/u/CARD"
    ],
    "removable": true,
    "size": 4194304
  }
]
)");
  EXPECT_EQ(Zuvimage(dir, {"drives"}).out, "/dev/sdx1  4.2 MB  CARD  /media/u/CARD\n");
}

TEST(DrivesCli, WritesTheCardThroughTheServiceAfterUnmountingIt) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  AddCard(fake, dir);
  dir.File("game.prg", 3000, 1);
  const Bytes before = ReadAll(dir / "card");

  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--verify", "/dev/sdx1", "game.prg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zuvimage: Image saved!\nzuvimage: card verified\n");
  EXPECT_EQ(fake.Log(), "Unmount " + kObject + " asks\nOpenForRestore " + kObject +
                            " asks\nOpenForBackup " + kObject + " asks\n");
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "same.zuv", "game.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "same.zuv");
  const Bytes after = ReadAll(dir / "card");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Slice(after, 0, image.size()), image);
  EXPECT_EQ(Slice(after, image.size(), kCard - image.size()),
            Slice(before, image.size(), kCard - image.size()));

  // The whole card: its partition's file system is unmounted first.
  std::filesystem::remove(fake.LogPath());
  ASSERT_TRUE(fake.Add(R"({"path": "block_devices/sdx2", "interfaces": {"Block": {"Device":
      "/dev/sdx2", "Size": 1024, "Drive": "/org/freedesktop/UDisks2/drives/reader"},
      "Partition": {"Number": 2, "Table": "/org/freedesktop/UDisks2/block_devices/sdx"},
      "Filesystem": {"MountPoints": ["/media/u/OTHER"]}}})"));
  const ToolRun disk = Zuvimage(dir, {"write", "--yes", "--force", "/dev/sdx", "game.prg"});
  EXPECT_EQ(disk.status, 0) << disk.err;
  EXPECT_EQ(fake.Log(),
            "Unmount /org/freedesktop/UDisks2/block_devices/sdx2 asks\nOpenForRestore "
            "/org/freedesktop/UDisks2/block_devices/sdx asks\n");
  EXPECT_EQ(Slice(ReadAll(dir / "disk"), 0, image.size()), image);

  // What the service doesn't know, such as a file, is written directly.
  std::filesystem::remove(fake.LogPath());
  dir.File("plain.img", 2 * image.size());
  const ToolRun plain = Zuvimage(dir, {"write", "--yes", "--force", "plain.img", "game.prg"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(Slice(ReadAll(dir / "plain.img"), 0, image.size()), image);
  EXPECT_EQ(fake.Log(), "");
}

// --eject: once the card has been read back, its drive is powered off where it can be, else
// the card ejected where it can be.
TEST(DrivesCli, EjectReleasesTheCardAfterTheReadBack) {
  struct Case {
    std::string drive;  // Drive properties
    std::string asked;  // of the service, after the read-back
    std::string said;
  };
  const std::string readBack = "Unmount " + kObject + " asks\nOpenForRestore " + kObject +
                               " asks\nOpenForBackup " + kObject + " asks\n";
  const std::string reader = "/org/freedesktop/UDisks2/drives/reader";
  for (const Case& c : {
           Case{R"(, "CanPowerOff": true, "Ejectable": true)", "PowerOff " + reader + " asks\n",
                "the card can be removed"},
           Case{R"(, "Ejectable": true)", "Eject " + reader + " asks\n", "the card can be removed"},
           Case{"", "", "remove the card when its light is off"},
       }) {
    TempDir dir;
    FakeUDisks fake(dir);
    SKIP_WITHOUT(fake);
    AddCard(fake, dir, "", kCard, c.drive);
    dir.File("game.prg", 3000, 1);
    const ToolRun run =
        Zuvimage(dir, {"write", "--yes", "--verify", "--eject", "/dev/sdx1", "game.prg"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "zuvimage: Image saved!\nzuvimage: card verified\nzuvimage: " + c.said + "\n");
    EXPECT_EQ(fake.Log(), readBack + c.asked);
  }
}

TEST(DrivesCli, RefusedWritesLeaveTheCardAsItWas) {
  struct stat folder {};
  struct Case {
    std::string name;
    std::string method;  // that the service refuses
    std::string error;   // with this D-Bus error and message
    std::string message;
    std::string disk;    // Block properties of the whole card
    std::size_t source;  // bytes of game.prg
    std::string err;
    std::string log;
  };
  const std::string unmount = "Unmount " + kObject + " asks\n";
  TempDir dir;
  ASSERT_EQ(::stat(dir.Path().c_str(), &folder), 0);
  const std::string here = std::to_string(folder.st_dev);
  for (const Case& c : {
           Case{"not authorized", "OpenForRestore",
                "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized", "", 3000,
                "zuvimage: couldn't create output file! (not authorized)\n",
                unmount + "OpenForRestore " + kObject + " asks\n"},
           Case{"busy", "Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy", "",
                3000,
                "zuvimage: couldn't create output file! (the card is busy: close the files open "
                "on it)\n",
                unmount},
           Case{"no medium", "OpenForRestore", "org.freedesktop.UDisks2.Error.Failed",
                "Error opening /dev/sdx1: No medium found", "", 3000,
                "zuvimage: couldn't create output file! (no card in the reader)\n",
                unmount + "OpenForRestore " + kObject + " asks\n"},
           Case{"source on the card", "", "", "", R"("DeviceNumber": )" + here, 3000,
                "zuvimage: couldn't open " + (dir / "game.prg") +
                    "! (it is on the drive being written)\n",
                ""},
           Case{"too long", "", "", "", "", kCard, "zuvimage: image doesn't fit on the drive!\n",
                ""},
       }) {
    SCOPED_TRACE(c.name);
    FakeUDisks fake(dir);
    SKIP_WITHOUT(fake);
    std::filesystem::remove(fake.LogPath());
    AddCard(fake, dir, c.disk);
    if (!c.method.empty()) {
      ASSERT_TRUE(fake.Fail(c.method, c.error, c.message));
    }
    dir.File("game.prg", c.source, 1);
    const Bytes before = ReadAll(dir / "card");
    const ToolRun run = Zuvimage(dir, {"write", "--yes", "/dev/sdx1", "game.prg"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fake.Log(), c.log);
    EXPECT_EQ(ReadAll(dir / "card"), before);
  }
}

TEST(DrivesCli, WatchPrintsALineAsACardComesAndGoes) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  ASSERT_TRUE(fake.Add(Drive("stick", R"("ConnectionBus": "usb", "Removable": true)")));
  ASSERT_TRUE(fake.Add(Block("sdy", "stick", 2000000000)));
  const std::string out = dir / "watch.out";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::execl(ZUVIMAGE_PATH, "zuvimage", "drives", "--watch", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto shows = [&](const std::string& text) {
    for (int i = 0; i < 400; ++i, ::usleep(25000)) {
      const Bytes bytes = ReadAll(out);
      if (std::string(bytes.begin(), bytes.end()) == text) return true;
    }
    return false;
  };
  std::string expected = "present /dev/sdy  2.0 GB\n";
  EXPECT_TRUE(shows(expected));
  fake.Add(Drive("sd", R"("ConnectionBus": "sdio", "Removable": true)"));
  fake.Add(Block("mmcblk7", "sd", 32000000000, R"("IdLabel": "PHOTOS")"));
  EXPECT_TRUE(shows(expected += "added /dev/mmcblk7  32.0 GB  PHOTOS\n"));
  fake.Remove("block_devices/sdy");
  EXPECT_TRUE(shows(expected += "removed /dev/sdy  2.0 GB\n"));
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const Bytes bytes = ReadAll(out);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

}  // namespace
}  // namespace zuv
