// zuvimage drives and write through a fake UDisks2 service on a private bus: what a desktop user
// without root sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "cli/ZuvImageCli.h"
#include "jobs/AdministratorWrite.h"
#include "platform/files/FileSource.h"
#include "platform/volumes/AdministratorRun.h"
#include "tests/FakeUDisks.h"
#include "tests/StepLines.h"
#include "tests/ToolRunner.h"

namespace zuv {
namespace {

using test::Block;
using test::Bytes;
using test::Drive;
using test::FakeUDisks;
using test::LoopFile;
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

// The bytes of a card and of the whole disk it is on, the files "card" and "disk", each behind a
// loop device where the test may attach one.
struct CardFiles {
  explicit CardFiles(const TempDir& dir)
      : disk(dir.File("disk", kCard)), card(dir.File("card", kCard, 0x5A)) {}
  LoopFile disk;
  LoopFile card;
  // Why the service can't hand out real block devices here; empty when it can.
  std::string WhyNoDevices() const {
    return disk.WhyUnavailable().empty() ? card.WhyUnavailable() : disk.WhyUnavailable();
  }
};

// A USB card reader whose card has one partition, mounted, each handed out as its loop device
// (a regular file where there is none). `disk` adds Block properties to the whole card; the
// partition claims `size` bytes and, where `file` is given, hands out that file instead.
// `drive` adds Drive properties.
void AddCard(FakeUDisks& fake, const TempDir& dir, const CardFiles& files,
             const std::string& disk = "", std::uint64_t size = kCard, const std::string& file = "",
             const std::string& drive = "") {
  const bool loops = files.WhyNoDevices().empty();
  // The loop's DeviceNumber before `more`.
  const auto number = [&](const LoopFile& loop, const std::string& more) {
    if (!loops) return more;
    return more.empty() ? loop.Number() : loop.Number() + ", " + more;
  };
  const auto device = [&](const LoopFile& loop, const char* name) {
    return loops ? loop.Device() : dir / name;
  };
  ASSERT_TRUE(fake.Add(Drive("reader", R"("ConnectionBus": "usb", "MediaRemovable": true,
                                         "MediaAvailable": true)" +
                                           drive)));
  ASSERT_TRUE(fake.Add(Block("sdx", "reader", kCard + 1024, number(files.disk, disk), "",
                             device(files.disk, "disk"))));
  ASSERT_TRUE(fake.Add(Block("sdx1", "reader", size, number(files.card, R"("IdLabel": "CARD")"),
                             PartitionOf("sdx") + R"(, "Filesystem": {"MountPoints":
                             ["/media/u/CARD"]})",
                             file.empty() ? device(files.card, "card") : file)));
}

#define SKIP_WITHOUT_DEVICES(files)                        \
  if (!(files).WhyNoDevices().empty()) {                   \
    GTEST_SKIP() << "skipped: " << (files).WhyNoDevices(); \
  }

TEST(DrivesCli, ListsTheDrivesAsJson) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  AddCard(fake, dir, CardFiles(dir));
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

// Labels come from the card and mount points from whoever mounted it: shown escaped, and in JSON
// as valid UTF-8 (bytes that are none as Latin-1) with no raw control character.
TEST(DrivesCli, LabelsAndMountPointsFromOutsideAreEscaped) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  ASSERT_TRUE(fake.Add(Drive("reader", R"("ConnectionBus": "usb", "MediaRemovable": true,
                                         "MediaAvailable": true)")));
  ASSERT_TRUE(fake.Add(Block("sdx", "reader", kCard + 1024, "", "", dir.File("disk", kCard))));
  ASSERT_TRUE(fake.Add(Block("sdx1", "reader", kCard,
                             R"("IdLabel": "\u001b]0;PWNED\u0007\u001b[2J\u0085CARD")",
                             PartitionOf("sdx") + R"(, "Filesystem": {"MountPoints":
                             ["/media/x\ny", "/media/\udce9"]})",
                             dir.File("card", kCard))));
  const ToolRun list = Zuvimage(dir, {"drives"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out,
            "/dev/sdx1  4.2 MB  \\x1b]0;PWNED\\x07\\x1b[2J\\x85CARD  /media/x\\x0ay  "
            "/media/\\xe9\n");
  const ToolRun json = Zuvimage(dir, {"drives", "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find(R"("label": "\u001b]0;PWNED\u0007\u001b[2J\u0085CARD")"),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find("\"/media/x\\ny\",\n      \"/media/\xc3\xa9\""), std::string::npos)
      << json.out;
}

// Where the bus library can't be loaded, the tool lists what the machine itself gives; only the
// commands that reach drives load it at all.
TEST(DrivesCli, GoesOnWithoutTheBusLibrary) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  AddCard(fake, dir, CardFiles(dir));
  ASSERT_EQ(Zuvimage(dir, {"drives"}).out, "/dev/sdx1  4.2 MB  CARD  /media/u/CARD\n");
  const std::string noBus = "export LD_LIBRARY_PATH='" NO_BUS_LIBRARY_DIR
                            "' NO_BUS_LIBRARY_MARK='" +
                            (dir / "loaded") + "' &&";
  dir.File("game.prg", 3000, 1);
  struct Case {
    std::vector<std::string> args;
    bool loads;
  };
  for (const Case& c : {
           Case{{"build", "-o", "game.zuv", "game.prg"}, false},
           Case{{"list", "game.zuv"}, false},
           Case{{"verify", "game.zuv"}, false},
           Case{{"extract", "-d", "out", "game.zuv"}, false},
           Case{{"drives", "--json"}, true},
       }) {
    SCOPED_TRACE(c.args.front());
    std::filesystem::remove(dir / "loaded");
    const ToolRun run = Zuvimage(dir, c.args, noBus);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(std::filesystem::exists(dir / "loaded"), c.loads);
    if (c.loads) {
      EXPECT_EQ(run.out.find("sdx1"), std::string::npos) << run.out;
      EXPECT_EQ(run.out.front(), '[') << run.out;
    }
  }
}

TEST(DrivesCli, WritesTheCardThroughTheServiceAfterUnmountingIt) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const CardFiles files(dir);
  SKIP_WITHOUT_DEVICES(files);
  AddCard(fake, dir, files);
  dir.File("game.prg", 3000, 1);
  const Bytes before = ReadAll(dir / "card");

  ASSERT_TRUE(fake.ClearCalls());
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--verify", "/dev/sdx1", "game.prg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zuvimage: Image saved!\nzuvimage: card verified\n");
  // The card's start is read first, for the catalogue to keep what it holds.
  EXPECT_EQ(fake.Log(), "OpenForBackup " + kObject + " asks\nUnmount " + kObject +
                            " asks\nOpenForRestore " + kObject + " asks\nOpenForBackup " + kObject +
                            " asks\n");
  // One look at the service's objects serves the check, the write and the read-back.
  EXPECT_EQ(fake.Calls("GetManagedObjects"), 1);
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
            "OpenForBackup /org/freedesktop/UDisks2/block_devices/sdx asks\n"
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

// --eject: once the card has been read back, the card is ejected from a reader (its medium is
// removable) and the reader stays on; only a drive that is itself the medium is powered off.
TEST(DrivesCli, EjectReleasesTheCardAfterTheReadBack) {
  struct Case {
    std::string drive;  // Drive properties
    std::string asked;  // of the service, after the read-back
    std::string said;
  };
  const std::string readBack = "OpenForBackup " + kObject + " asks\nUnmount " + kObject +
                               " asks\nOpenForRestore " + kObject + " asks\nOpenForBackup " +
                               kObject + " asks\n";
  const std::string reader = "/org/freedesktop/UDisks2/drives/reader";
  for (const Case& c : {
           Case{R"(, "CanPowerOff": true, "Ejectable": true)", "Eject " + reader + " asks\n",
                "the card can be removed"},
           Case{R"(, "MediaRemovable": false, "CanPowerOff": true, "Ejectable": true)",
                "PowerOff " + reader + " asks\n", "the card can be removed"},
           Case{R"(, "Ejectable": true)", "Eject " + reader + " asks\n", "the card can be removed"},
           Case{R"(, "CanPowerOff": true)", "", "remove the card when its light is off"},
           Case{"", "", "remove the card when its light is off"},
       }) {
    TempDir dir;
    FakeUDisks fake(dir);
    SKIP_WITHOUT(fake);
    const CardFiles files(dir);
    AddCard(fake, dir, files, "", kCard, "", c.drive);
    dir.File("game.prg", 3000, 1);
    const ToolRun run =
        Zuvimage(dir, {"write", "--yes", "--verify", "--eject", "/dev/sdx1", "game.prg"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err,
              "zuvimage: Image saved!\nzuvimage: card verified\nzuvimage: " + c.said + "\n");
    EXPECT_EQ(fake.Log(), readBack + c.asked);
  }
}

// On a terminal the question names the card on a second line; No is the answer unless yes is
// typed, and nothing is written then.
TEST(DrivesCli, TheQuestionNamesTheCard) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const CardFiles files(dir);
  AddCard(fake, dir, files, "", kCard, "", R"(, "Vendor": "Generic", "Model": "SD reader")");
  const std::string game = dir.File("game.prg", 3000, 1);
  const Bytes before = ReadAll(dir / "card");
  const char* argv[] = {"zuvimage", "write", "/dev/sdx1", game.c_str()};
  std::istringstream in("\n");
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunZuvImage(4, argv, {in, out, err, true}), cli::kExitFailed);
  EXPECT_EQ(err.str(),
            "Are you sure that you want to overwrite drive /dev/sdx1 with the ZUV image?\n"
            "CARD, 4.2 MB, Generic SD reader. Everything on it will be replaced; it is mounted at "
            "/media/u/CARD and will be unmounted first. [y/N] ");
  // Only read, for the catalogue to say what the card holds.
  EXPECT_EQ(fake.Log(), "OpenForBackup " + kObject + " asks\n");
  EXPECT_EQ(ReadAll(dir / "card"), before);
}

// The window's write where it lacks the rights (as on Windows): the image saved into a private
// folder, the tool started for its order (here as it is), the card judged and written by the
// tool, its steps and messages back in the window's reporter; the folder gone after. A card the
// tool doesn't list is refused there, and said so, untouched; a cancel stops the tool.
TEST(DrivesCli, TheWindowsWriteThroughTheToolReportsBack) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const CardFiles files(dir);
  AddCard(fake, dir, files);
  const test::Environment data("XDG_DATA_HOME", dir / "data");
  BuildRequest request;
  request.sources = {dir.File("game.prg", 3000, 1)};
  request.header = "GAMES";
  request.openSource = platform::OpenFileSource;
  jobs::CardWriteOptions options;
  options.release = jobs::Release::Keep;
  const jobs::ToolStarter tool = [](const std::string& order) {
    return platform::StartAsAdministrator(ZUVIMAGE_PATH, {"write-order", order});
  };
  const auto handOvers = [] {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("zuvimage-hand-over-", 0) == 0) names.push_back(name);
    }
    return names;
  };
  const std::vector<std::string> before = handOvers();
  const Bytes unwritten = ReadAll(dir / "card");

  test::StepLines refusedSteps;
  const jobs::CardWriteRecord refused =
      jobs::WriteCardThroughTool(request, "/dev/sdx9", options, refusedSteps, tool);
  EXPECT_FALSE(refused.Succeeded());
  EXPECT_EQ(refused.opened, jobs::StepOutcome::NotAsked);
  EXPECT_EQ(refusedSteps.lines,
            std::vector<std::string>{"the card was not written (/dev/sdx9 is not a removable "
                                     "drive (see zuvimage drives; --force writes it anyway))"});
  EXPECT_EQ(ReadAll(dir / "card"), unwritten);

  test::StepLines steps;
  const jobs::CardWriteRecord record =
      jobs::WriteCardThroughTool(request, "/dev/sdx1", options, steps, tool);
  EXPECT_TRUE(record.Succeeded()) << record.failure.Message() << " " << record.failure.Reason();
  EXPECT_EQ(record.device, "/dev/sdx1");
  EXPECT_EQ(steps.lines, (std::vector<std::string>{"writing", "written", "reading back", "same"}));
  ASSERT_FALSE(steps.positions.empty());
  // The bar reached the end of the write.
  EXPECT_NE(std::find(steps.positions.begin(), steps.positions.end(), steps.maxima.back()),
            steps.positions.end());
  ASSERT_EQ(Zuvimage(dir, {"build", "--header", "GAMES", "-o", "same.zuv", "game.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "same.zuv");
  EXPECT_EQ(Slice(ReadAll(dir / "card"), 0, image.size()), image);
  EXPECT_EQ(handOvers(), before);

  // A cancel the window made before the write's first piece: the tool writes nothing.
  request.header = "OTHER";
  const Bytes written = ReadAll(dir / "card");
  test::StepLines cancelledSteps;
  const jobs::CardWriteRecord cancelled = jobs::WriteCardThroughTool(
      request, "/dev/sdx1", options, cancelledSteps, [&](const std::string& order) {
        std::ofstream(std::filesystem::path(order).parent_path() / jobs::kCancelFile);
        return tool(order);
      });
  EXPECT_EQ(cancelled.cancelledIn, jobs::CardStep::Writing);
  EXPECT_FALSE(cancelled.Succeeded());
  EXPECT_EQ(ReadAll(dir / "card"), written);
  EXPECT_EQ(handOvers(), before);
}

// --changed-only has the service open the card for reading and writing; a service that knows
// no such open writes it in full, the same bytes either way.
TEST(DrivesCli, ChangedOnlyOpensTheCardToReadItToo) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const CardFiles files(dir);
  SKIP_WITHOUT_DEVICES(files);
  AddCard(fake, dir, files);
  dir.File("game.prg", 3000, 1);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "same.zuv", "game.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "same.zuv");
  const std::string unmount = "Unmount " + kObject + " asks\n";
  const std::string device = "OpenDevice " + kObject + " rw asks\n";
  for (const bool known : {true, false}) {
    SCOPED_TRACE(known ? "OpenDevice known" : "OpenDevice unknown");
    if (!known) {
      ASSERT_TRUE(fake.Fail("OpenDevice", "org.freedesktop.DBus.Error.UnknownMethod", "unknown"));
    }
    dir.File("card", kCard, 0x77);
    std::filesystem::remove(fake.LogPath());
    const ToolRun run =
        Zuvimage(dir, {"write", "--yes", "--changed-only", "/dev/sdx1", "game.prg"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The first write unmounted the card's file system.
    EXPECT_EQ(fake.Log(),
              "OpenForBackup " + kObject + " asks\n" +
                  (known ? unmount + device : device + "OpenForRestore " + kObject + " asks\n"));
    EXPECT_EQ(Slice(ReadAll(dir / "card"), 0, image.size()), image);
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
    std::uint64_t size = kCard;  // that the service claims for the card
    bool otherFile = false;      // the service opens a regular file instead of the card
  };
  const std::string unmount = "Unmount " + kObject + " asks\n";
  const std::string restore = "OpenForRestore " + kObject + " asks\n";
  TempDir dir;
  ASSERT_EQ(::stat(dir.Path().c_str(), &folder), 0);
  const std::string here = std::to_string(folder.st_dev);
  for (const Case& c : {
           Case{"not authorized", "OpenForRestore",
                "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized", "", 3000,
                "zuvimage: couldn't create output file! (not authorized)\n", unmount + restore},
           Case{"busy", "Unmount", "org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy", "",
                3000,
                "zuvimage: couldn't create output file! (the card is busy: close the files open "
                "on it)\n",
                unmount},
           Case{"no medium", "OpenForRestore", "org.freedesktop.UDisks2.Error.Failed",
                "Error opening /dev/sdx1: No medium found", "", 3000,
                "zuvimage: couldn't create output file! (no card in the reader)\n",
                unmount + restore},
           Case{"source on the card", "", "", "", R"("DeviceNumber": )" + here, 3000,
                "zuvimage: couldn't open " + (dir / "game.prg") +
                    "! (it is on the drive being written)\n",
                ""},
           Case{"too long", "", "", "", "", kCard, "zuvimage: image doesn't fit on the drive!\n",
                ""},
           // The kernel's size of the device counts, whatever the service claims.
           Case{"claims a huge size", "", "", "", "", kCard,
                "zuvimage: image doesn't fit on the drive!\n", "", std::uint64_t{1} << 63},
           Case{"opens a regular file", "", "", "", "", 3000,
                "zuvimage: couldn't create output file! (the disk service opened something else "
                "than /dev/sdx1)\n",
                unmount + restore, kCard, true},
       }) {
    SCOPED_TRACE(c.name);
    FakeUDisks fake(dir);
    SKIP_WITHOUT(fake);
    const CardFiles files(dir);
    SKIP_WITHOUT_DEVICES(files);
    std::filesystem::remove(fake.LogPath());
    const std::string other = dir.File("other", kCard, 0x33);
    const Bytes otherBefore = ReadAll(other);
    AddCard(fake, dir, files, c.disk, c.size, c.otherFile ? other : "");
    if (!c.method.empty()) {
      ASSERT_TRUE(fake.Fail(c.method, c.error, c.message));
    }
    dir.File("game.prg", c.source, 1);
    const Bytes before = ReadAll(dir / "card");
    const ToolRun run = Zuvimage(dir, {"write", "--yes", "/dev/sdx1", "game.prg"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
    // The card's start is read first, for the catalogue to keep what it holds.
    EXPECT_EQ(fake.Log(), "OpenForBackup " + kObject + " asks\n" + c.log);
    EXPECT_EQ(ReadAll(dir / "card"), before);
    EXPECT_EQ(ReadAll(other), otherBefore);
  }
}

// `zuvimage drives --watch` in the background, its output and errors in files of `dir`.
class Watcher {
 public:
  explicit Watcher(const TempDir& dir) : out_(dir / "watch.out"), err_(dir / "watch.err") {
    pid_ = ::fork();
    if (pid_ != 0) return;
    ::dup2(::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    ::dup2(::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::execl(ZUVIMAGE_PATH, "zuvimage", "drives", "--watch", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ~Watcher() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    Wait();
  }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  bool Started() const { return pid_ > 0; }
  std::string Out() const { return Text(out_); }
  std::string Err() const { return Text(err_); }
  // Whether the output comes to be `text` within ten seconds.
  bool Shows(const std::string& text) const {
    for (int i = 0; i < 400; ++i, ::usleep(25000)) {
      if (Out() == text) return true;
    }
    return false;
  }
  // Its exit status once it ended by itself within ten seconds; -1 otherwise.
  int Exit() {
    for (int i = 0; i < 400 && pid_ > 0; ++i, ::usleep(25000)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
    return -1;
  }

 private:
  static std::string Text(const std::string& path) {
    const Bytes bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
  }
  void Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

TEST(DrivesCli, WatchPrintsALineAsACardComesAndGoes) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  ASSERT_TRUE(fake.Add(Drive("stick", R"("ConnectionBus": "usb", "Removable": true)")));
  ASSERT_TRUE(fake.Add(Block("sdy", "stick", 2000000000)));
  std::string expected = "present /dev/sdy  2.0 GB\n";
  {
    Watcher watch(dir);
    ASSERT_TRUE(watch.Started());
    EXPECT_TRUE(watch.Shows(expected));
    fake.Add(Drive("sd", R"("ConnectionBus": "sdio", "Removable": true)"));
    // The label comes from the card: escaped.
    fake.Add(Block("mmcblk7", "sd", 32000000000, R"("IdLabel": "\u001b]0;PWNED\u0007PHOTOS")"));
    EXPECT_TRUE(watch.Shows(expected += "added /dev/mmcblk7  32.0 GB  \\x1b]0;PWNED\\x07PHOTOS\n"));
    fake.Remove("block_devices/sdy");
    EXPECT_TRUE(watch.Shows(expected += "removed /dev/sdy  2.0 GB\n"));
  }
  EXPECT_EQ(ReadAll(dir / "watch.out"), Bytes(expected.begin(), expected.end()));
}

// A watch that can no longer follow the service says why and exits 1.
TEST(DrivesCli, WatchSaysWhenItStops) {
  struct Case {
    std::string name;
    int maxMatchRules;  // the bus grants each connection, 0 for its default
    void (*stop)(FakeUDisks&);
    std::string err;
  };
  for (const Case& c : {
           Case{"the service leaves the bus", 0, [](FakeUDisks& fake) { fake.StopService(); },
                "zuvimage: the disk service went away (it left the bus)\n"},
           Case{"the bus dies", 0, [](FakeUDisks& fake) { fake.KillBus(); },
                "zuvimage: the disk service went away (Connection reset by peer)\n"},
           Case{"the bus refuses a match rule", 2, nullptr,
                "zuvimage: the disk service sends no news of the drives (No buffer space "
                "available)\n"},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeUDisks fake(dir, true, c.maxMatchRules);
    SKIP_WITHOUT(fake);
    ASSERT_TRUE(fake.Add(Drive("stick", R"("ConnectionBus": "usb", "Removable": true)")));
    ASSERT_TRUE(fake.Add(Block("sdy", "stick", 2000000000)));
    Watcher watch(dir);
    ASSERT_TRUE(watch.Started());
    EXPECT_TRUE(watch.Shows("present /dev/sdy  2.0 GB\n"));
    if (c.stop) c.stop(fake);
    EXPECT_EQ(watch.Exit(), 1);
    EXPECT_EQ(watch.Err(), c.err);
  }
}

// A folder on a file system of its own, 1 MiB in all: a card file of more than that behind a
// loop device stops taking writes part of the way in, as a card pulled mid-write does.
class TinyFolder {
 public:
  explicit TinyFolder(const std::string& path) : path_(path) {
    std::filesystem::create_directory(path_);
    mounted_ = std::system(("mount -t tmpfs -o size=1M tmpfs '" + path_ + "'").c_str()) == 0;
  }
  ~TinyFolder() {
    if (mounted_) (void)!std::system(("umount '" + path_ + "'").c_str());
  }
  TinyFolder(const TinyFolder&) = delete;
  TinyFolder& operator=(const TinyFolder&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// Cards in readers of their own, each a whole card behind a loop device: "/dev/sda" over the
// file "a", and so on.
class Readers {
 public:
  Readers(FakeUDisks& fake, const TempDir& dir) : fake_(fake), dir_(dir) {}

  // Adds the card `name` over `file` (made of `size` bytes of 0x5A where it is not there).
  std::string Add(const std::string& name, std::size_t size, std::string file = "") {
    if (file.empty()) file = dir_.File(name, size, 0x5A);
    loops_.push_back(std::make_unique<LoopFile>(file));
    const LoopFile& loop = *loops_.back();
    if (!loop.WhyUnavailable().empty()) {
      why_ = loop.WhyUnavailable();
      return file;
    }
    const std::string device = "sd" + name;
    EXPECT_TRUE(fake_.Add(Drive("reader" + name, R"("ConnectionBus": "usb", "MediaRemovable": true,
                                "MediaAvailable": true, "Ejectable": true)")));
    EXPECT_TRUE(fake_.Add(Block(device, "reader" + name, size, loop.Number(), "", loop.Device())));
    return file;
  }
  const std::string& WhyUnavailable() const { return why_; }

 private:
  FakeUDisks& fake_;
  const TempDir& dir_;
  std::vector<std::unique_ptr<LoopFile>> loops_;
  std::string why_;
};

// Two and three cards at once: each written, read back and ejected, and a line for each.
TEST(DrivesCli, WritesSeveralCardsAtOnce) {
  for (const std::vector<std::string>& names :
       {std::vector<std::string>{"a", "b"}, std::vector<std::string>{"a", "b", "c"}}) {
    TempDir dir;
    FakeUDisks fake(dir);
    SKIP_WITHOUT(fake);
    Readers readers(fake, dir);
    std::vector<std::string> args = {"write", "--yes", "--verify", "--eject"};
    std::vector<std::string> files;
    for (const std::string& name : names) {
      files.push_back(readers.Add(name, kCard));
      args.insert(args.end(), {"--to", "/dev/sd" + name});
    }
    SKIP_WITHOUT(readers);
    dir.File("game.prg", 300000, 1);
    args.push_back("game.prg");
    ASSERT_EQ(Zuvimage(dir, {"build", "-o", "image.zuv", "game.prg"}).status, 0);
    const Bytes image = ReadAll(dir / "image.zuv");

    const ToolRun run = Zuvimage(dir, args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::string lines;
    for (const std::string& name : names) {
      lines +=
          "zuvimage: /dev/sd" + name + ": Image saved!, card verified, the card can be removed\n";
    }
    EXPECT_EQ(run.err, lines);
    for (const std::string& file : files) {
      EXPECT_EQ(Slice(ReadAll(file), 0, image.size()), image) << file;
    }
    const std::string log = fake.Log();
    for (const std::string& name : names) {
      for (const char* asked : {"OpenForRestore ", "OpenForBackup "}) {
        EXPECT_NE(log.find(asked + std::string(test::kBlocks) + "sd" + name + " asks"),
                  std::string::npos)
            << log;
      }
      EXPECT_NE(log.find("Eject " + std::string(test::kDrives) + "reader" + name + " asks"),
                std::string::npos)
          << log;
    }
  }
}

// A card the image doesn't fit, one named twice, one not on the list: no card is touched, and
// each refused one is named with its reason.
TEST(DrivesCli, ACardRefusedStopsEveryCard) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  Readers readers(fake, dir);
  const std::vector<std::string> files = {readers.Add("a", kCard), readers.Add("b", 64 << 10),
                                          readers.Add("c", kCard)};
  SKIP_WITHOUT(readers);
  std::vector<Bytes> before;
  for (const std::string& file : files) before.push_back(ReadAll(file));
  dir.File("game.prg", 300000, 1);
  dir.File("plain.img", kCard);
  const ToolRun run =
      Zuvimage(dir, {"write", "--yes", "--to", "/dev/sda", "--to", "/dev/sdb", "--to", "/dev/sdc",
                     "--to", "/dev/sda", "--to", "plain.img", "game.prg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "zuvimage: /dev/sdb: image doesn't fit on the drive!\n"
            "zuvimage: /dev/sda: named twice (as /dev/sda)\n"
            "zuvimage: " +
                (dir / "plain.img") +
                ": not a removable drive (see zuvimage drives; --force writes it anyway)\n"
                "zuvimage: no card was written\n");
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(ReadAll(files[i]), before[i]) << i;
  EXPECT_EQ(fake.Log(), "");
}

// A card that stops taking writes part of the way in is named with its reason; the others are
// written and read back all the same, and the exit status says one failed.
TEST(DrivesCli, ACardFailingMidWriteLeavesTheOthersWritten) {
  TempDir dir;
  FakeUDisks fake(dir);
  SKIP_WITHOUT(fake);
  const TinyFolder tiny(dir / "tiny");
  if (!tiny.Mounted()) GTEST_SKIP() << "skipped: no tmpfs could be mounted";
  const std::string small = dir / "tiny/card";
  std::filesystem::resize_file(dir.File("tiny/card", 0), kCard);
  Readers readers(fake, dir);
  const std::vector<std::string> files = {readers.Add("a", kCard), readers.Add("b", kCard, small),
                                          readers.Add("c", kCard)};
  SKIP_WITHOUT(readers);
  dir.File("game.prg", 3000000, 1);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "image.zuv", "game.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "image.zuv");

  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--verify", "--to", "/dev/sda", "--to",
                                     "/dev/sdb", "--to", "/dev/sdc", "game.prg"});
  EXPECT_EQ(run.status, 1);
  std::istringstream lines(run.err);
  std::string line;
  std::vector<std::string> said;
  while (std::getline(lines, line)) said.push_back(line);
  ASSERT_EQ(said.size(), 3u) << run.err;
  EXPECT_EQ(said[0], "zuvimage: /dev/sda: Image saved!, card verified");
  EXPECT_EQ(said[1].rfind("zuvimage: /dev/sdb: couldn't write output file! (", 0), 0u) << said[1];
  EXPECT_EQ(said[2], "zuvimage: /dev/sdc: Image saved!, card verified");
  EXPECT_EQ(Slice(ReadAll(files[0]), 0, image.size()), image);
  EXPECT_EQ(Slice(ReadAll(files[2]), 0, image.size()), image);
}

}  // namespace
}  // namespace zuv
