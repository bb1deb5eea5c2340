// The drive service over a fake UDisks2 service on a private bus, and its fallback to the
// direct service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "platform/drives/DirectDriveService.h"
#include "platform/drives/UDisks2DriveService.h"
#include "platform/volumes/VerifyTarget.h"
#include "tests/FakeUDisks.h"

namespace zuv {
namespace {

using platform::RemovableVolume;
using test::Block;
using test::Drive;
using test::FakeUDisks;
using test::PartitionOf;
using test::TempDir;

#define SKIP_WITHOUT(fake)                                  \
  if (!(fake).WhyUnavailable().empty()) {                   \
    GTEST_SKIP() << "skipped: " << (fake).WhyUnavailable(); \
  }

std::vector<std::string> Lines(const std::vector<RemovableVolume>& volumes) {
  std::vector<std::string> lines;
  for (const RemovableVolume& v : volumes) {
    std::string points;
    for (const std::string& point : v.mountPoints) points += point + ",";
    lines.push_back(v.device + "|" + std::to_string(v.size) + "|" + v.label + "|" + points + "|" +
                    v.bus + "|" + (v.removable ? "removable" : "fixed"));
  }
  return lines;
}

TEST(DriveService, ListsTheVolumesOfRemovableDrivesOnly) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  for (const std::string& object : {
           // A USB stick with two partitions, the first mounted, and a hidden third.
           Drive("stick", R"("ConnectionBus": "usb", "Removable": true)"),
           Block("sdx", "stick", 8000000000),
           Block("sdx1", "stick", 7000000000, R"("IdLabel": "CARD")",
                 PartitionOf("sdx") + R"(, "Filesystem": {"MountPoints": ["/media/u/CARD"]})"),
           Block("sdx2", "stick", 1000000000, "", PartitionOf("sdx")),
           Block("sdx3", "stick", 1000, R"("HintIgnore": true)", PartitionOf("sdx")),
           // An SD card on sdio, without partitions.
           Drive("sd",
                 R"("ConnectionBus": "sdio", "MediaRemovable": true, "MediaAvailable": true)"),
           Block("mmcblk7", "sd", 2000000000),
           // A card reader without its card.
           Drive("reader", R"("ConnectionBus": "usb", "MediaRemovable": true)"),
           Block("sdw", "reader", 0),
           // A USB optical drive with a disc in it.
           Drive("dvd", R"("ConnectionBus": "usb", "MediaRemovable": true, "MediaAvailable": true,
                           "MediaCompatibility": ["optical_cd", "optical_dvd"])"),
           Block("sr0", "dvd", 700000000),
           // A USB disk that the system runs from, a fixed disk and a loop device.
           Drive("system", R"("ConnectionBus": "usb", "Removable": true)"),
           Block("sdv1", "system", 5000000000, R"("HintSystem": true)"),
           Drive("fixed", R"("ConnectionBus": "")"),
           Block("sdu", "fixed", 5000000000),
           Block("loop7", "", 4000000, R"("HintSystem": true)"),
       }) {
    ASSERT_TRUE(fake.Add(object)) << object;
  }
  const std::unique_ptr<platform::DriveService> service = platform::ConnectUDisks2();
  ASSERT_TRUE(service);
  EXPECT_EQ(service->Name(), "udisks2");
  EXPECT_EQ(Lines(service->List()), (std::vector<std::string>{
                                        "/dev/mmcblk7|2000000000|||sdio|removable",
                                        "/dev/sdx1|7000000000|CARD|/media/u/CARD,|usb|removable",
                                        "/dev/sdx2|1000000000|||usb|removable",
                                    }));
}

// A node of the system disk under another name (made with mknod, in a container) is known by
// its device number.
TEST(DriveService, NeverOffersTheSystemDiskUnderAnotherName) {
  struct stat root {};
  ASSERT_EQ(::stat("/", &root), 0);
  const std::string sys = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                          std::to_string(minor(root.st_dev));
  if (!std::filesystem::exists(sys)) GTEST_SKIP() << "skipped: / is not on a block device";
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  ASSERT_TRUE(fake.Add(Drive("stick", R"("ConnectionBus": "usb", "Removable": true)")));
  ASSERT_TRUE(fake.Add(
      Block("sdx", "stick", 8000000000,
            R"("PreferredDevice": "/dev/alias", "DeviceNumber": )" + std::to_string(root.st_dev))));
  ASSERT_TRUE(fake.Add(Block("sdy", "stick", 8000000000)));
  const std::unique_ptr<platform::DriveService> service = platform::ConnectUDisks2();
  ASSERT_TRUE(service);
  EXPECT_EQ(Lines(service->List()),
            (std::vector<std::string>{"/dev/sdy|8000000000|||usb|removable"}));
}

TEST(DriveService, TellsWhenACardComesAndGoes) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  ASSERT_EQ(service->Name(), "udisks2");
  std::mutex mutex;
  std::condition_variable wake;
  int calls = 0;
  const auto watch = service->WatchChanges([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++calls;
    wake.notify_all();
  });
  // Whether, after a call or a few, the list shows `lines` within ten seconds. News close
  // together may come as one call.
  const auto shows = [&](const std::vector<std::string>& lines) {
    std::unique_lock<std::mutex> lock(mutex);
    for (int seen = 0;
         wake.wait_for(lock, std::chrono::seconds(10), [&] { return calls > seen; });) {
      seen = calls;
      lock.unlock();
      const bool shown = Lines(service->List()) == lines;
      lock.lock();
      if (shown) return true;
    }
    return false;
  };
  ASSERT_TRUE(fake.Add(Drive("sd", R"("ConnectionBus": "sdio", "Removable": true)")));
  ASSERT_TRUE(fake.Add(Block("mmcblk7", "sd", 2000000000)));
  EXPECT_TRUE(shows({"/dev/mmcblk7|2000000000|||sdio|removable"}));
  ASSERT_TRUE(fake.Remove("block_devices/mmcblk7"));
  EXPECT_TRUE(shows({}));
}

// A write is judged by the service's objects as they are: news after the list counts.
TEST(DriveService, AWriteSeesWhatChangedAfterTheList) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const test::LoopFile disk(dir.File("disk", 1 << 20));
  if (!disk.WhyUnavailable().empty()) GTEST_SKIP() << "skipped: " << disk.WhyUnavailable();
  ASSERT_TRUE(fake.Add(Drive("stick", R"("ConnectionBus": "usb", "Removable": true)")));
  ASSERT_TRUE(fake.Add(Block("sdx", "stick", 1 << 20, disk.Number(), "", disk.Device())));
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  ASSERT_EQ(service->Name(), "udisks2");
  std::mutex mutex;
  std::condition_variable wake;
  bool changed = false;
  const auto watch = service->WatchChanges([&] {
    std::lock_guard<std::mutex> lock(mutex);
    changed = true;
    wake.notify_all();
  });
  ASSERT_EQ(Lines(service->List()), (std::vector<std::string>{"/dev/sdx|1048576|||usb|removable"}));
  // A partition appears, mounted, after the list.
  ASSERT_TRUE(
      fake.Add(Block("sdx1", "stick", 1000, "",
                     PartitionOf("sdx") + R"(, "Filesystem": {"MountPoints": ["/media/X"]})")));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return changed; }));
  }
  TargetRequest request;
  request.path = "/dev/sdx";
  request.mode = BuildMode::UpdateInPlace;
  request.imageLength = 512;
  const TargetOpening opening = service->VolumeOpener()(request);
  EXPECT_TRUE(opening) << opening.Reason();
  EXPECT_EQ(fake.Log(), std::string("Unmount ") + test::kBlocks + "sdx1 asks\nOpenForRestore " +
                            test::kBlocks + "sdx asks\n");
}

// After news, the openers and the card's start are judged by the objects read afresh: where the
// service no longer lists them, each fails with the reason and nothing is opened.
TEST(DriveService, NothingIsOpenedWhenTheServiceStopsListingAfterNews) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  ASSERT_TRUE(fake.Add(Drive("reader", R"("ConnectionBus": "usb", "Removable": true)")));
  ASSERT_TRUE(fake.Add(Block("sdx", "reader", 1 << 20)));
  const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
  ASSERT_EQ(service->Name(), "udisks2");
  std::mutex mutex;
  std::condition_variable wake;
  bool changed = false;
  const auto watch = service->WatchChanges([&] {
    std::lock_guard<std::mutex> lock(mutex);
    changed = true;
    wake.notify_all();
  });
  ASSERT_EQ(service->List().size(), 1u);
  ASSERT_TRUE(fake.Add(Block("sdy", "reader", 1 << 20)));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return changed; }));
  }
  ASSERT_TRUE(fake.RefuseListing());
  const Result<std::vector<std::uint8_t>> start = service->ReadStart("/dev/sdx", 512);
  ASSERT_FALSE(start.IsOk());
  EXPECT_EQ(start.Subject(), "/dev/sdx");
  EXPECT_EQ(start.Reason(), "the disk service can't be reached");
  TargetRequest request;
  request.path = "/dev/sdx";
  request.mode = BuildMode::UpdateInPlace;
  request.imageLength = 512;
  const TargetOpening opening = service->VolumeOpener()(request);
  EXPECT_FALSE(opening);
  EXPECT_EQ(opening.Reason(), "the disk service can't be reached");
  EXPECT_EQ(fake.Log(), "");
}

// Once the service is gone, the watch says so and the machine's own list answers; without a
// watch, the list sees the bus gone by itself.
TEST(DriveService, TheDirectServiceTakesOverWhenTheServiceGoes) {
  struct Case {
    std::string name;
    bool watch;
    void (*stop)(FakeUDisks&);
  };
  for (const Case& c : {
           Case{"watched, the service leaves", true, [](FakeUDisks& f) { f.StopService(); }},
           Case{"watched, the bus dies", true, [](FakeUDisks& f) { f.KillBus(); }},
           Case{"unwatched, the bus dies", false, [](FakeUDisks& f) { f.KillBus(); }},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeUDisks fake(dir);
    SKIP_WITHOUT(fake);
    ASSERT_TRUE(fake.Add(Drive("sd", R"("ConnectionBus": "sdio", "Removable": true)")));
    ASSERT_TRUE(fake.Add(Block("mmcblk7", "sd", 2000000000)));
    const std::unique_ptr<platform::DriveService> service = platform::ConnectDriveService();
    ASSERT_EQ(service->Name(), "udisks2");
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Status> stopped;
    std::unique_ptr<platform::DriveService::Watch> watch;
    if (c.watch) {
      watch = service->Follow([] {},
                              [&](const Status& status) {
                                std::lock_guard<std::mutex> lock(mutex);
                                stopped = status;
                                wake.notify_all();
                              });
    }
    ASSERT_EQ(Lines(service->List()),
              (std::vector<std::string>{"/dev/mmcblk7|2000000000|||sdio|removable"}));
    c.stop(fake);
    if (c.watch) {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(
          wake.wait_for(lock, std::chrono::seconds(10), [&] { return stopped.has_value(); }));
      EXPECT_EQ(stopped->Message(), "the disk service went away");
    }
    EXPECT_EQ(Lines(service->List()), Lines(platform::ListRemovableVolumes()));
    // The openers too: the service's card is a path like any other now.
    TargetRequest request;
    request.path = "/dev/mmcblk7";
    EXPECT_EQ(service->VerifyOpener()(request).Reason(),
              platform::OpenVerifyTarget(request).Reason());
  }
}

TEST(DriveService, FallsBackToTheDirectServiceWithoutUDisks2) {
  TempDir dir;
  {
    FakeUDisks busOnly(dir, false);
    SKIP_WITHOUT(busOnly);
    EXPECT_FALSE(platform::ConnectUDisks2());
    EXPECT_EQ(platform::ConnectDriveService()->Name(), "direct");
  }
  // No bus at all.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str(), 1);
  EXPECT_EQ(platform::ConnectDriveService()->Name(), "direct");
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// The test's own paths, made by mkdtemp, hold no quote.
std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

// A file open on the mounted card keeps it from being unmounted: said as a person would.
TEST(DriveService, TheDirectServiceSaysTheCardIsBusy) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  TempDir dir;
  const std::string image = dir.File("card.img", 2 << 20);
  const auto output = [](const std::string& command) {
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
      ::pclose(pipe);
    }
    return text.substr(0, text.find('\n'));
  };
  const std::string loop = output("losetup -f --show " + Quoted(image) + " 2>/dev/null");
  if (loop.empty()) GTEST_SKIP() << "skipped: losetup could not attach a loop device";
  const std::string point = dir / "mnt";
  std::filesystem::create_directory(point);
  const bool mounted = std::system(("mkfs.ext2 -q " + loop + " >/dev/null 2>&1 && mount " + loop +
                                    " " + Quoted(point) + " 2>/dev/null")
                                       .c_str()) == 0;
  const int open = mounted ? ::open((point + "/held").c_str(), O_CREAT | O_WRONLY, 0644) : -1;
  TargetRequest request;
  request.path = loop;
  request.mode = BuildMode::UpdateInPlace;
  request.imageLength = 512;
  const TargetOpening opening = platform::MakeDirectDriveService()->VolumeOpener()(request);
  if (open >= 0) ::close(open);
  if (mounted) std::system(("umount " + Quoted(point)).c_str());
  std::system(("losetup -d " + loop).c_str());
  if (!mounted) GTEST_SKIP() << "skipped: the loop device could not be formatted and mounted";
  EXPECT_FALSE(opening);
  EXPECT_EQ(opening.Reason(),
            "couldn't unmount " + point + ": the card is busy: close the files open on it");
}

// The start of a card is read through the service, which opens it for reading as a desktop
// user may; a device it doesn't know, or a file, is read directly.
TEST(DriveService, ReadsTheStartOfACardThroughTheService) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const std::string file = dir.File("card", 1 << 20, 0x33);
  const test::LoopFile loop(file);
  if (!loop.WhyUnavailable().empty()) GTEST_SKIP() << "skipped: " << loop.WhyUnavailable();
  ASSERT_TRUE(fake.Add(Drive("reader", R"("ConnectionBus": "usb", "MediaRemovable": true,
                                         "MediaAvailable": true)")));
  ASSERT_TRUE(fake.Add(Block("sdx", "reader", 1 << 20, loop.Number(), "", loop.Device())));
  const std::unique_ptr<platform::DriveService> service = platform::ConnectUDisks2();
  ASSERT_TRUE(service);
  ASSERT_EQ(service->List().size(), 1u);
  ASSERT_TRUE(fake.ClearCalls());

  const Result<std::vector<std::uint8_t>> start = service->ReadStart("/dev/sdx", 32768);
  ASSERT_TRUE(start.IsOk()) << start.Message() << ": " << start.Reason();
  EXPECT_EQ(*start, test::Slice(test::ReadAll(file), 0, 32768));
  EXPECT_EQ(fake.Log(), "OpenForBackup " + std::string(test::kBlocks) + "sdx asks\n");
  // A look the user didn't ask for (the drive list's) has no password asked for.
  ASSERT_TRUE(service->ReadStart("/dev/sdx", 512, platform::AskUser::Never).IsOk());
  EXPECT_EQ(fake.Log(), "OpenForBackup " + std::string(test::kBlocks) + "sdx asks\nOpenForBackup " +
                            std::string(test::kBlocks) + "sdx silent\n");

  // Shorter than asked: what there is.
  const std::string small = dir.File("small.zuv", 1000, 7);
  const Result<std::vector<std::uint8_t>> direct = service->ReadStart(small, 32768);
  ASSERT_TRUE(direct.IsOk());
  EXPECT_EQ(*direct, test::ReadAll(small));
  const Result<std::vector<std::uint8_t>> gone = service->ReadStart(dir / "gone", 32768);
  ASSERT_FALSE(gone.IsOk());
  EXPECT_EQ(gone.Subject(), dir / "gone");
}

}  // namespace
}  // namespace zuv
