// Writes card images over real block devices: loop devices over disk image files. These need
// root and losetup; elsewhere they say so and are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "listing/PngFile.h"
#include "platform/volumes/ChangedOnlyTarget.h"
#include "platform/volumes/ImageFile.h"
#include "platform/volumes/MountTable.h"
#include "tests/ShellSupport.h"
#include "tests/TestSupport.h"
#include "tests/ToolRunner.h"

namespace zuv {
namespace {

using test::Bytes;
using test::Output;
using test::ReadAll;
using test::Shell;
using test::Slice;
using test::TempDir;
using test::ToolRun;
using test::Zuvimage;

constexpr std::size_t kMiB = 1 << 20;

// A 4 MiB disk with one 2 MiB partition starting at 1 MiB, on a loop device.
class LoopDisk {
 public:
  explicit LoopDisk(const TempDir& dir) : file_(dir.File("disk.img", 4 * kMiB, 0x5A)) {
    if (::geteuid() != 0) {
      why_ = "loop devices need root";
      return;
    }
    if (!Shell("printf 'label: dos\\nstart=2048, size=4096, type=83\\n' | sfdisk -q " +
               test::Quote(file_) + " >/dev/null 2>&1")) {
      why_ = "sfdisk could not write a partition table";
      return;
    }
    disk_ = Output("losetup -f --show -P " + test::Quote(file_) + " 2>/dev/null");
    if (disk_.empty()) {
      why_ = "losetup could not attach a loop device";
      return;
    }
    partition_ = disk_ + "p1";
    // Where the kernel does not scan the partitions of loop devices, add the one by hand.
    const std::string name = partition_.substr(5);
    if (!std::filesystem::exists("/sys/class/block/" + name)) {
      Shell("addpart " + disk_ + " 1 2048 4096 >/dev/null 2>&1");
    }
    WaitForPartition();
    // A udevd that runs (the system's, or one another test started) reads the partition table
    // again once losetup has closed the disk it wrote, which takes the partition's node away for
    // a moment: the node is waited for again once udevd's events are done.
    Shell("udevadm settle -t 10 >/dev/null 2>&1");
    WaitForPartition();
    if (!std::filesystem::exists(partition_)) why_ = "the loop device's partition did not appear";
  }
  ~LoopDisk() {
    if (!disk_.empty()) Shell("losetup -d " + disk_);
  }

  const std::string& WhyUnavailable() const { return why_; }
  const std::string& Disk() const { return disk_; }
  const std::string& Partition() const { return partition_; }
  Bytes Contents() const { return ReadAll(file_); }
  const std::string& File() const { return file_; }

 private:
  void WaitForPartition() const {
    for (int i = 0; i < 250 && !std::filesystem::exists(partition_); ++i) ::usleep(20000);
  }

  std::string file_;
  std::string disk_;
  std::string partition_;
  std::string why_;
};

#define SKIP_WITHOUT(disk)                                  \
  if (!(disk).WhyUnavailable().empty()) {                   \
    GTEST_SKIP() << "skipped: " << (disk).WhyUnavailable(); \
  }

bool IsMounted(const std::string& point) {
  for (const platform::Mount& m : platform::ReadMountTable("/proc/self/mountinfo")) {
    if (m.point == point) return true;
  }
  return false;
}

// The disk's partition formatted and mounted at `point` for as long as it lives.
class MountedPartition {
 public:
  MountedPartition(const LoopDisk& disk, std::string point) : point_(std::move(point)) {
    std::filesystem::create_directories(point_);
    ok_ = Shell("mkfs.ext2 -q " + disk.Partition() + " >/dev/null 2>&1") &&
          Shell("mount " + disk.Partition() + " " + test::Quote(point_) + " 2>/dev/null");
  }
  ~MountedPartition() {
    if (IsMounted(point_)) Shell("umount " + test::Quote(point_));
  }
  bool Ok() const { return ok_; }

 private:
  std::string point_;
  bool ok_ = false;
};

TEST(CardWrite, ImageLandsAtThePartitionsFirstByte) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  dir.File("game.prg", 3000, 1);
  const Bytes before = disk.Contents();

  const ToolRun run =
      Zuvimage(dir, {"write", "--yes", "--force", "--verify", disk.Partition(), "game.prg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zuvimage: Image saved!\nzuvimage: card verified\n");
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "same.zuv", "game.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "same.zuv");

  const Bytes after = disk.Contents();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(Slice(after, 0, kMiB), Slice(before, 0, kMiB));
  EXPECT_EQ(Slice(after, kMiB, image.size()), image);
  const std::size_t end = kMiB + image.size();
  EXPECT_EQ(Slice(after, end, after.size() - end), Slice(before, end, before.size() - end));
}

// A card's listing is drawn from the card itself.
TEST(CardWrite, ListDrawsTheCardsListing) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  dir.File("hello.prg", 1);
  dir.File("collection.zuv", 40 * 254);
  ASSERT_EQ(Zuvimage(dir, {"write", "--yes", "--force", "--header", "GAMES 1986", disk.Partition(),
                           "hello.prg", "collection.zuv"})
                .status,
            0);
  const ToolRun run =
      Zuvimage(dir, {"list", disk.Partition(), "--png", "card.png", "--scale", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Result<listing::Picture> golden = listing::DecodePng(ReadAll(ZUV_GOLDEN_DIR "/header.png"));
  const Result<listing::Picture> drawn = listing::DecodePng(ReadAll(dir / "card.png"));
  ASSERT_TRUE(golden.IsOk() && drawn.IsOk());
  EXPECT_EQ(drawn->rgba, golden->rgba);
}

TEST(CardWrite, AnImageLongerThanTheVolumeIsRefused) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  dir.File("big.prg", 3 * kMiB);
  const Bytes before = disk.Contents();
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", disk.Partition(), "big.prg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: image doesn't fit on the drive!\n");
  EXPECT_EQ(disk.Contents(), before);
}

// A source on the drive being written would be overwritten with the card: refused before
// anything is unmounted, whether the partition itself or the whole disk is written.
TEST(CardWrite, ASourceOnTheDriveBeingWrittenIsRefused) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  const std::string point = dir / "mnt";
  MountedPartition mounted(disk, point);
  if (!mounted.Ok()) GTEST_SKIP() << "skipped: the partition could not be formatted and mounted";
  const std::string onCard = dir.File("mnt/game.prg", 3000, 1);
  dir.File("here.prg", 100);
  const Bytes game = ReadAll(onCard);
  // The file system's own writes change the disk's bytes now and then: what must stay is the
  // file, and the start of the partition, where the image would go.
  Shell("sync");
  const Bytes start = Slice(disk.Contents(), kMiB, 1024);
  for (const std::string& target : {disk.Partition(), disk.Disk()}) {
    const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", target, "here.prg", onCard});
    EXPECT_EQ(run.status, 1) << target;
    EXPECT_EQ(run.err,
              "zuvimage: couldn't open " + onCard + "! (it is on the drive being written)\n");
    EXPECT_TRUE(IsMounted(point));
    EXPECT_EQ(ReadAll(onCard), game);
    EXPECT_EQ(Slice(disk.Contents(), kMiB, 1024), start);
  }
}

// Too long for the volume: said before the volume is unmounted.
TEST(CardWrite, AnImageTooLongIsRefusedBeforeUnmounting) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  const std::string point = dir / "mnt";
  MountedPartition mounted(disk, point);
  if (!mounted.Ok()) GTEST_SKIP() << "skipped: the partition could not be formatted and mounted";
  dir.File("big.prg", 3 * kMiB);
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", disk.Partition(), "big.prg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: image doesn't fit on the drive!\n");
  EXPECT_TRUE(IsMounted(point));
}

// A relative device path is taken from the current folder, links included: the system-disk
// guard sees the disk the link names, and a link to the card writes the card.
TEST(CardWrite, ARelativeDevicePathIsTakenFromTheCurrentFolder) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  dir.File("game.prg", 3000, 1);
  std::filesystem::create_symlink(disk.Partition(), dir / "card");
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", "--verify", "card", "game.prg"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Slice(disk.Contents(), kMiB + 8, 5), (Bytes{0x04, 'G', 'A', 'M', 'E'}));

  const std::string root = Output("findmnt -n -o SOURCE / 2>/dev/null");
  if (root.rfind("/dev/", 0) != 0 || !std::filesystem::is_block_file(root)) {
    GTEST_SKIP() << "skipped: / is not mounted from a block device here";
  }
  std::filesystem::create_symlink(root, dir / "sysdisk");
  const ToolRun refused = Zuvimage(dir, {"write", "--yes", "--force", "sysdisk"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "zuvimage: couldn't create output file! (" + (dir / "sysdisk") +
                             " is on the system disk)\n");
}

// A loop disk stands in for the system disk: in a mount namespace of the tool's own, its
// partition is mounted at /home. Under its own name, through a link, and as a node made with
// mknod under another name, it is refused as the system disk before anything is unmounted.
TEST(CardWrite, TheSystemDiskIsRefusedUnderAnyName) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  if (!Shell("unshare --mount true 2>/dev/null")) {
    GTEST_SKIP() << "skipped: no mount namespace of its own here";
  }
  ASSERT_TRUE(Shell("mkfs.ext2 -q " + disk.Partition() + " >/dev/null 2>&1"));
  struct stat st {};
  ASSERT_EQ(::stat(disk.Partition().c_str(), &st), 0);
  ASSERT_EQ(::mknod((dir / "alias").c_str(), S_IFBLK | 0600, st.st_rdev), 0);
  std::filesystem::create_symlink(dir / "alias", dir / "link");
  dir.File("game.prg", 3000, 1);
  const std::string asSystem = "unshare --mount sh -c " +
                               test::Quote("mount --make-rprivate / && mount " + disk.Partition() +
                                           " /home && mountpoint -q /home && \"$@\"") +
                               " sh";
  const Bytes start = Slice(disk.Contents(), kMiB, 1024);  // where the image would go
  for (const std::string& name : {disk.Partition(), dir / "link", dir / "alias"}) {
    const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", name, "game.prg"}, asSystem);
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err,
              "zuvimage: couldn't create output file! (" + name + " is on the system disk)\n");
  }
  EXPECT_EQ(Slice(disk.Contents(), kMiB, 1024), start);
  EXPECT_EQ(Zuvimage(dir, {"write", "--yes", "--force", dir / "alias", "game.prg"}).status, 0);
}

// build writes files; drives only through write, which unmounts, asks and guards the system disk.
TEST(CardWrite, BuildRefusesADrive) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  const Bytes before = disk.Contents();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"build", "-o", disk.Partition()},
        std::vector<std::string>{"build", "--in-place", "-o", disk.Disk()}}) {
    const ToolRun run = Zuvimage(dir, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "zuvimage: " + args.back() + " is a drive: zuvimage write writes drives\n");
  }
  EXPECT_EQ(disk.Contents(), before);
}

// Volumes with 4096-byte logical sectors take an image whose length is no multiple of 4096, and
// read it back for --verify.
TEST(CardWrite, FourKibibyteSectors) {
  TempDir dir;
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: loop devices need root";
  const std::string file = dir.File("disk.img", 4 * kMiB, 0x5A);
  const Bytes before = ReadAll(file);
  const std::string device =
      Output("losetup -f --show -b 4096 " + test::Quote(file) + " 2>/dev/null");
  if (device.empty()) GTEST_SKIP() << "skipped: losetup could not attach a 4096-byte loop device";
  ASSERT_EQ(Output("blockdev --getss " + device), "4096");
  dir.File("game.prg", 3000, 1);  // an image of 35840 bytes: 8.75 sectors of 4096
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", "--verify", device, "game.prg"});
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "same.zuv", "game.prg"}).status, 0);
  Shell("losetup -d " + device);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zuvimage: Image saved!\nzuvimage: card verified\n");
  const Bytes image = ReadAll(dir / "same.zuv");
  ASSERT_EQ(image.size(), 35840u);
  const Bytes after = ReadAll(file);
  EXPECT_EQ(Slice(after, 0, image.size()), image);
  EXPECT_EQ(Slice(after, image.size(), after.size() - image.size()),
            Slice(before, image.size(), before.size() - image.size()));
}

TEST(CardWrite, AMountedVolumeIsUnmountedFirst) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  const std::string mountPoint = dir / "mnt";
  std::filesystem::create_directory(mountPoint);
  if (!Shell("mkfs.ext2 -q " + disk.Partition() + " >/dev/null 2>&1") ||
      !Shell("mount " + disk.Partition() + " " + test::Quote(mountPoint) + " 2>/dev/null")) {
    GTEST_SKIP() << "skipped: the partition could not be formatted and mounted";
  }
  const auto mounted = [&] {
    for (const platform::Mount& m : platform::ReadMountTable("/proc/self/mountinfo")) {
      if (m.point == mountPoint) return true;
    }
    return false;
  };
  ASSERT_TRUE(mounted());
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", disk.Partition()});
  if (mounted()) Shell("umount " + test::Quote(mountPoint));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(mounted());
  EXPECT_EQ(Slice(disk.Contents(), kMiB, 8),
            (Bytes{0x01, 0x24, 0x00, 0x00, 0x40, 0x00, 0x00, 0x34}));
}

// A card holds bytes after the image: its last entry of 700 KiB is still read back at its
// length, and extracted from the card as it was written.
TEST(CardWrite, ReadBackAndExtractedFromTheCard) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  dir.File("src/game.prg", 3000, 1);
  dir.File("src/zbig.prg", 700 * 1024, 2);
  const std::string p = disk.Partition();
  ASSERT_EQ(Zuvimage(dir, {"write", "--yes", "--force", p, "src/game.prg", "src/zbig.prg"}).status,
            0);

  const ToolRun verify = Zuvimage(dir, {"verify", p});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, p + ": 3 entries, 752640 bytes: the image is sound\n");
  const ToolRun list = Zuvimage(dir, {"list", p});
  EXPECT_NE(list.out.find("PRG  0x00008C00  61440     716800     716800  ZBIG\n"),
            std::string::npos)
      << list.out;

  const ToolRun extract = Zuvimage(dir, {"extract", p, "-d", "out"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(extract.out, "out/GAME.prg: 3000 bytes\nout/ZBIG.prg: 716800 bytes\n");
  EXPECT_EQ(ReadAll(dir / "out/ZBIG.prg"), ReadAll(dir / "src/zbig.prg"));
  EXPECT_EQ(ReadAll(dir / "out/GAME.prg"), ReadAll(dir / "src/game.prg"));
}

TEST(CardWrite, RefusedWithoutForceConfirmationOrOnTheSystemDisk) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  const Bytes before = disk.Contents();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string p = disk.Partition();
  for (const Case& c : {
           Case{{"write", "--yes", p},
                "zuvimage: " + p +
                    " is not a removable drive (see zuvimage drives; --force "
                    "writes it anyway)\n"},
           Case{{"write", "--force", p},
                "zuvimage: not overwriting " + p +
                    " without asking: give --yes when there is no terminal to answer on\n"},
       }) {
    const ToolRun run = Zuvimage(dir, c.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_EQ(disk.Contents(), before);

  // The disk that holds / is never written, --force or not.
  const std::string root = Output("findmnt -n -o SOURCE / 2>/dev/null");
  if (root.rfind("/dev/", 0) != 0 || !std::filesystem::is_block_file(root)) {
    GTEST_SKIP() << "skipped: / is not mounted from a block device here";
  }
  const ToolRun run = Zuvimage(dir, {"write", "--yes", "--force", root});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "zuvimage: couldn't create output file! (" + root + " is on the system disk)\n");
}

// Sectors written to `device` since it appeared, as the kernel counts them.
std::uint64_t SectorsWritten(const std::string& device) {
  std::ifstream stat("/sys/class/block/" + device.substr(5) + "/stat");
  std::uint64_t field = 0;
  for (int i = 0; i < 7; ++i) stat >> field;
  return field;
}

// --changed-only reads the card first: over the same image it writes nothing, over a changed
// one only what changed, and the card then holds the image either way.
TEST(CardWrite, ChangedOnlyWritesWhatDiffers) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  const std::string game = dir.File("game.prg", 300000, 1);
  const std::vector<std::string> write = {"write",          "--yes",          "--force", "--verify",
                                          "--changed-only", disk.Partition(), "game.prg"};
  struct Step {
    const char* name;
    std::size_t changedAt;  // the byte of game.prg changed first, or none
    bool writes;
  };
  const std::size_t none = std::string::npos;
  for (const Step& step : {Step{"another image", none, true}, Step{"the same image", none, false},
                           Step{"a byte changed", 123456, true}}) {
    if (step.changedAt != none) {
      Bytes bytes = ReadAll(game);
      bytes[step.changedAt] ^= 1;
      dir.Write("game.prg", bytes);
    }
    const std::uint64_t before = SectorsWritten(disk.Partition());
    const ToolRun run = Zuvimage(dir, write);
    ASSERT_EQ(run.status, 0) << step.name << ": " << run.err;
    EXPECT_EQ(run.err, "zuvimage: Image saved!\nzuvimage: card verified\n") << step.name;
    EXPECT_EQ(SectorsWritten(disk.Partition()) > before, step.writes) << step.name;
    ASSERT_EQ(Zuvimage(dir, {"build", "-o", "same.zuv", "game.prg"}).status, 0);
    const Bytes image = ReadAll(dir / "same.zuv");
    EXPECT_EQ(Slice(disk.Contents(), kMiB, image.size()), image) << step.name;
  }
}

// A card whose image is kept is read as it is, past the system's caches: bytes put under the
// partition another way (the disk's file, under its loop device) since the partition was read
// through the cache, still open, are read as they are now, in reads of any size, across the pieces
// it reads in, up to the partition's end. A regular file is no volume: OpenImageFile reads it.
TEST(CardWrite, TheCardIsReadPastTheSystemsCaches) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  // Held open, as a mounted file system or another reader holds a partition: the system keeps
  // the pages read until the last descriptor goes.
  std::ifstream cached(disk.Partition(), std::ios::binary);
  std::vector<char> all(2 * kMiB);
  ASSERT_TRUE(cached.read(all.data(), static_cast<std::streamsize>(all.size())));
  const Bytes now = test::Pattern(2 * kMiB, 0x33);
  {
    std::fstream file(disk.File(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(kMiB);
    ASSERT_TRUE(file.write(reinterpret_cast<const char*>(now.data()),
                           static_cast<std::streamsize>(now.size())));
  }

  SourceOpening volume = platform::OpenVolumeSource(disk.Partition());
  ASSERT_TRUE(volume) << volume.Reason();
  ASSERT_EQ((*volume)->Length(), 2 * kMiB);
  Bytes read(2 * kMiB);
  struct Piece {
    std::size_t offset, size;
  };
  for (const Piece piece : {Piece{0, 1000}, Piece{1000, kMiB}, Piece{kMiB + 1000, kMiB - 1000}}) {
    const ImageSource::Read got =
        (*volume)->ReadAt(piece.offset, {read.data() + piece.offset, piece.size});
    ASSERT_TRUE(got.status.IsOk()) << got.status.Reason();
    EXPECT_EQ(got.got, piece.size) << piece.offset;
  }
  EXPECT_TRUE(read == now);
  std::uint8_t end[10];
  EXPECT_EQ((*volume)->ReadAt(2 * kMiB - 4, end).got, 4u);

  EXPECT_EQ(platform::OpenVolumeSource(disk.File()).GetStatus().Kind(), ErrorKind::Unsupported);
}

// The set file `name` in `dir` with its row named `from` named `to` instead.
void RenameRow(const TempDir& dir, const std::string& name, const std::string& from = "B",
               const std::string& to = "BOULDER DASH") {
  const Bytes set = ReadAll(dir / name);
  std::string text(set.begin(), set.end());
  const std::string named = "\"name\": \"" + from + "\"";
  ASSERT_NE(text.find(named), std::string::npos) << text;
  text.replace(text.find(named), named.size(), "\"name\": \"" + to + "\"");
  dir.Write(name, test::Text(text));
}

// A saved image written as it stands, read back, written again unchanged (nothing written),
// then kept as a set, edited (one entry renamed, one program added) and written with
// --changed-only: the card then holds what a full build of the set gives. No image, and one too
// large, are refused with the card as it was.
TEST(CardWrite, ASavedImageAndItsSetWrittenBack) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  dir.File("a.prg", 70000, 1);
  dir.File("b.prg", 3000, 2);
  dir.File("c.prg", 500, 3);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "card.zuv", "a.prg", "b.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "card.zuv");
  const std::vector<std::string> write = {"write",    "--yes",          "--force",
                                          "--verify", "--changed-only", disk.Partition()};
  const auto writing = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = write;
    args.insert(args.end(), more.begin(), more.end());
    return Zuvimage(dir, args);
  };

  ToolRun run = writing({"--image", "card.zuv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "zuvimage: Image saved!\nzuvimage: card verified\n");
  EXPECT_EQ(Slice(disk.Contents(), kMiB, image.size()), image);

  run = Zuvimage(dir, {"read", "--force", disk.Partition(), "-o", "back.zuv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadAll(dir / "back.zuv"), image);

  std::uint64_t before = SectorsWritten(disk.Partition());
  run = writing({"--image", "card.zuv"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SectorsWritten(disk.Partition()), before);

  ASSERT_EQ(Zuvimage(dir, {"set", "card.zuv", "-o", "card.zuvset"}).status, 0);
  RenameRow(dir, "card.zuvset");
  ASSERT_EQ(Zuvimage(dir, {"build", "--set", "card.zuvset", "-o", "full.zuv", "c.prg"}).status, 0);
  const Bytes full = ReadAll(dir / "full.zuv");
  before = SectorsWritten(disk.Partition());
  run = writing({"--set", "card.zuvset", "c.prg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_GT(SectorsWritten(disk.Partition()), before);
  EXPECT_EQ(Slice(disk.Contents(), kMiB, full.size()), full);

  const Bytes now = disk.Contents();
  dir.File("big.prg", 3 * kMiB);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "big.zuv", "big.prg"}).status, 0);
  run = writing({"--image", "big.zuv"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: image doesn't fit on the drive!\n");
  run = writing({"--image", "c.prg"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "zuvimage: " + (dir / "c.prg") +
                         " is no card image to write! (it is shorter than a directory area)\n");
  EXPECT_EQ(disk.Contents(), now);
}

// A set whose rows take their entries from the card itself, written over that card: the card's
// image is read into a copy in the user's cache folder before anything is written, so the write
// back unchanged writes nothing, and one with a renamed entry and a program added leaves what a
// full build of the set gives. The copy goes once the card holds the new image.
TEST(CardWrite, ASetOfTheCardItselfWrittenBackOverIt) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  dir.File("a.prg", 70000, 1);
  dir.File("b.prg", 3000, 2);
  dir.File("c.prg", 500, 3);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "card.zuv", "a.prg", "b.prg"}).status, 0);
  const std::string cache = "XDG_CACHE_HOME=" + test::Quote(dir / "cache");
  const auto writing = [&](const std::vector<std::string>& more) {
    std::vector<std::string> args = {"write",    "--yes",          "--force",
                                     "--verify", "--changed-only", disk.Partition()};
    args.insert(args.end(), more.begin(), more.end());
    return Zuvimage(dir, args, cache);
  };
  ToolRun run = writing({"--image", "card.zuv"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto setOfCard = [&](const char* second) {
    dir.Write("card.zuvset", test::Text(R"({"version": 1, "header": "\"SIMPLE ZUV V1.0 \" AD 2A",
                "order": "as listed", "rows": [
                {"source": ")" + disk.Partition() +
                                        R"(", "entry": "A", "name": "A"},
                {"source": ")" + disk.Partition() +
                                        R"(", "entry": "B", "name": ")" + second + R"("}]})"));
  };

  setOfCard("B");
  std::uint64_t before = SectorsWritten(disk.Partition());
  run = writing({"--set", "card.zuvset"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SectorsWritten(disk.Partition()), before);
  EXPECT_EQ(Slice(disk.Contents(), kMiB, ReadAll(dir / "card.zuv").size()),
            ReadAll(dir / "card.zuv"));

  setOfCard("BOULDER DASH");
  run = writing({"--set", "card.zuvset", "c.prg"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_GT(SectorsWritten(disk.Partition()), before);
  // The same set over the image file the card held gives the bytes the card holds now.
  Bytes set = ReadAll(dir / "card.zuvset");
  std::string text(set.begin(), set.end());
  for (std::size_t at; (at = text.find(disk.Partition())) != std::string::npos;) {
    text.replace(at, disk.Partition().size(), "card.zuv");
  }
  dir.Write("file.zuvset", test::Text(text));
  ASSERT_EQ(Zuvimage(dir, {"build", "--set", "file.zuvset", "-o", "full.zuv", "c.prg"}).status, 0);
  const Bytes full = ReadAll(dir / "full.zuv");
  EXPECT_EQ(Slice(disk.Contents(), kMiB, full.size()), full);
  EXPECT_TRUE(!std::filesystem::exists(dir / "cache/zuvimage") ||
              std::filesystem::is_empty(dir / "cache/zuvimage"));
}

// A card kept as a set by `set DEVICE`: its rows are the card's entries, read (as `build --set`
// and `write --set` read them) from a copy of the card's image made in the user's cache folder
// first, with the guards of `read`. Built, the set gives the card's image byte for byte; written
// back unchanged it writes nothing; with one entry renamed only a few pieces are written and the
// card holds what a full build gives; another card written from the set holds the same image.
TEST(CardWrite, ACardKeptAsASetBuildsAndWritesBack) {
  TempDir dir;
  LoopDisk disk(dir);
  SKIP_WITHOUT(disk);
  TempDir otherDir;
  LoopDisk other(otherDir);
  SKIP_WITHOUT(other);
  dir.File("a.prg", 1300000, 1);  // the image takes two compared pieces
  dir.File("b.prg", 3000, 2);
  ASSERT_EQ(Zuvimage(dir, {"build", "-o", "card.zuv", "a.prg", "b.prg"}).status, 0);
  const Bytes image = ReadAll(dir / "card.zuv");
  const std::string cache = "XDG_CACHE_HOME=" + test::Quote(dir / "cache");
  const auto run = [&](const std::vector<std::string>& args) { return Zuvimage(dir, args, cache); };
  const auto writing = [&](const std::string& device, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"write",    "--yes",          "--force",
                                     "--verify", "--changed-only", device};
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  ToolRun done = writing(disk.Partition(), {"--image", "card.zuv"});
  ASSERT_EQ(done.status, 0) << done.err;

  // Off the removable-drive list, a card is read only with --force.
  const std::string refused = "zuvimage: " + disk.Partition() +
                              " is not a removable drive (see zuvimage drives; --force reads it "
                              "anyway)\n";
  done = run({"set", disk.Partition(), "-o", "card.zuvset"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, refused);
  EXPECT_FALSE(std::filesystem::exists(dir / "card.zuvset"));
  done = run({"set", "--force", disk.Partition(), "-o", "card.zuvset"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err, "zuvimage: card set saved, 2 rows\n");
  done = run({"build", "--set", "card.zuvset", "-o", "back.zuv"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err, refused);
  EXPECT_FALSE(std::filesystem::exists(dir / "back.zuv"));
  done = run({"build", "--force", "--set", "card.zuvset", "-o", "back.zuv"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(ReadAll(dir / "back.zuv"), image);
  // A row that names an entry the card doesn't hold is said of the card, not of its copy.
  dir.Write("wrong.zuvset", test::Text(R"({"version": 1, "rows": [{"source": ")" +
                                       disk.Partition() + R"(", "entry": "A"}, {"source": ")" +
                                       disk.Partition() + R"(", "entry": "NOPE"}]})"));
  done = run({"build", "--force", "--set", "wrong.zuvset", "-o", "wrong.zuv"});
  EXPECT_EQ(done.status, 1);
  EXPECT_EQ(done.err,
            "zuvimage: couldn't open " + disk.Partition() + "! (row 2: it holds no entry NOPE)\n");

  std::uint64_t before = SectorsWritten(disk.Partition());
  done = writing(disk.Partition(), {"--set", "card.zuvset"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(SectorsWritten(disk.Partition()), before);

  RenameRow(dir, "card.zuvset");
  ASSERT_EQ(run({"build", "--force", "--set", "card.zuvset", "-o", "full.zuv"}).status, 0);
  const Bytes full = ReadAll(dir / "full.zuv");
  ASSERT_NE(full, image);
  before = SectorsWritten(disk.Partition());
  done = writing(disk.Partition(), {"--set", "card.zuvset"});
  ASSERT_EQ(done.status, 0) << done.err;
  const std::uint64_t written = SectorsWritten(disk.Partition()) - before;
  EXPECT_GT(written, 0u);
  EXPECT_LE(written, platform::kComparedPiece / 512);
  EXPECT_EQ(Slice(disk.Contents(), kMiB, full.size()), full);

  // Another card written from a set of the first one reads that card's entries.
  ASSERT_EQ(run({"set", "--force", disk.Partition(), "-o", "card.zuvset"}).status, 0);
  done = writing(other.Partition(), {"--set", "card.zuvset"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Slice(other.Contents(), kMiB, full.size()), full);

  // Both cards at once, the first one among them, from its set with the entry named back: the
  // first card is read before either is written, and both hold the first image again.
  RenameRow(dir, "card.zuvset", "BOULDER DASH", "B");
  done = run({"write", "--yes", "--force", "--to", disk.Partition(), "--to", other.Partition(),
              "--set", "card.zuvset"});
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(Slice(disk.Contents(), kMiB, image.size()), image);
  EXPECT_EQ(Slice(other.Contents(), kMiB, image.size()), image);
  EXPECT_TRUE(!std::filesystem::exists(dir / "cache/zuvimage") ||
              std::filesystem::is_empty(dir / "cache/zuvimage"));
}

}  // namespace
}  // namespace zuv
