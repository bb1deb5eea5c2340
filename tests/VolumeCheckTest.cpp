// Linux: the one check before a volume is written, which judges a device by its number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/files/FileSource.h"
#include "platform/volumes/VolumeCheck.h"
#include "platform/volumes/VolumeNames.h"
#include "tests/ShellSupport.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

namespace fs = std::filesystem;
using platform::VolumeIdentity;

struct Expected {
  bool ok;
  ErrorKind refusal;
  std::string reason;
};

void ExpectVerdict(const Status& verdict, const Expected& expected, const std::string& what) {
  EXPECT_EQ(verdict.IsOk(), expected.ok) << what;
  if (expected.ok) return;
  EXPECT_EQ(verdict.Kind(), expected.refusal) << what;
  EXPECT_EQ(verdict.Reason(), expected.reason) << what;
  const TargetOpening opening = Status(verdict);  // as the opener returns it
  EXPECT_FALSE(opening) << what;
  EXPECT_EQ(opening.Reason(), expected.reason) << what;
  EXPECT_EQ(opening.Kind(), expected.refusal) << what;
}

// A source on the volume's own file system, a source that is the file written, and the fit; the
// fixture root has no sysfs, so a volume's disk is the volume alone.
TEST(VolumeCheck, SourcesAndFitByIdentity) {
  test::TempDir dir;
  const std::string empty = dir.Path().string();
  const SourceOpening opened = platform::OpenFileSource(dir.File("game.prg", 3000));
  ASSERT_TRUE(opened) << opened.Reason();
  struct stat st {};
  ASSERT_EQ(::stat((dir / "game.prg").c_str(), &st), 0);
  const TargetRequest request{"/dev/card", BuildMode::UpdateInPlace, 8192, {opened->get()}};
  const std::uint64_t elsewhere = makedev(7, 99);
  struct Case {
    VolumeIdentity volume;
    Expected expected;
  };
  const std::string onDrive = "it is on the drive being written";
  for (const Case& c : {
           Case{{VolumeIdentity::Kind::Volume, st.st_dev, 0, 1 << 20, {}},
                {false, ErrorKind::SourceOnTarget, onDrive}},
           Case{{VolumeIdentity::Kind::Volume, st.st_dev, 0, 512, {}},  // the source comes first
                {false, ErrorKind::SourceOnTarget, onDrive}},
           Case{{VolumeIdentity::Kind::Volume, elsewhere, 0, 8191, {}},
                {false, ErrorKind::DoesNotFit, ""}},
           Case{{VolumeIdentity::Kind::Volume, elsewhere, 0, 8192, {}}, {true, {}, ""}},
           Case{{VolumeIdentity::Kind::Volume, elsewhere, 0, std::nullopt, {}}, {true, {}, ""}},
           Case{{VolumeIdentity::Kind::File, st.st_dev, st.st_ino, 0, {}},
                {false, ErrorKind::SourceOnTarget, "it is the image being written"}},
           Case{{VolumeIdentity::Kind::File, st.st_dev, st.st_ino + 1, 0, {}}, {true, {}, ""}},
           // The service knows the source's device as one of the disk's.
           Case{{VolumeIdentity::Kind::Volume, elsewhere, 0, 1 << 20, {st.st_dev}},
                {false, ErrorKind::SourceOnTarget, onDrive}},
           Case{{VolumeIdentity::Kind::Other, st.st_dev, 0, 0, {}}, {true, {}, ""}},
       }) {
    const Status verdict = platform::CheckVolume(c.volume, request, empty);
    const std::string what = std::to_string(static_cast<int>(c.volume.kind)) + " " +
                             std::to_string(c.volume.device) + " " +
                             std::to_string(c.volume.size.value_or(0));
    ExpectVerdict(verdict, c.expected, what);
    if (!c.expected.ok && c.expected.refusal == ErrorKind::SourceOnTarget) {
      EXPECT_EQ(verdict.Subject(), (*opened)->Path()) << what;
    }
  }
}

// A free loop device (left unattached: only its number counts, and other tests may attach loop
// devices meanwhile), with `dir`/alias, a node of its number made with mknod, and `dir`/link, a
// link to that. `why` says why there is none.
struct AliasedLoop {
  explicit AliasedLoop(const test::TempDir& dir) {
    struct stat st {};
    if (::geteuid() != 0) {
      why = "mknod needs root";
    } else if (loop = test::Output("losetup -f 2>/dev/null"); loop.empty()) {
      why = "no free loop device";
    } else if (::stat(loop.c_str(), &st) != 0 ||
               ::mknod((dir / "alias").c_str(), S_IFBLK | 0600, st.st_rdev) != 0) {
      why = "no node could be made for " + loop;
    } else {
      rdev = st.st_rdev;
      fs::create_symlink(dir / "alias", dir / "link");
    }
  }
  std::string loop;
  dev_t rdev = 0;
  std::string why;
};

// A loop device stands in for the system disk: a fixture root mounts it at /. Its own node, a
// node made with mknod under another name and a link to that are all the system disk; the same
// device mounted elsewhere is not. The loop device is unattached: its own size is 0.
TEST(VolumeCheck, TheSystemDiskUnderAnyName) {
  test::TempDir dir;
  const AliasedLoop aliased(dir);
  if (!aliased.why.empty()) GTEST_SKIP() << "skipped: " << aliased.why;
  const std::string& loop = aliased.loop;
  const dev_t rdev = aliased.rdev;
  const std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  const std::string name = fs::path(loop).filename().string();

  for (const std::string point : {"/", "/media/card"}) {
    // The loop device as sysfs shows it (1 MiB in 512-byte sectors), mounted at `point`.
    const std::string root = "root" + std::to_string(point.size());
    const std::string folder = root + "/sys/devices/virtual/block/" + name;
    dir.Write(folder + "/dev", test::Text(number + "\n"));
    dir.Write(folder + "/size", test::Text("2048\n"));
    dir.Write(root + "/proc/self/mountinfo",
              test::Text("25 1 " + number + " / " + point + " rw - ext4 " + loop + " rw\n"));
    for (const char* link : {"/sys/class/block/", "/sys/dev/block/"}) {
      fs::create_directories(dir / (root + link));
      fs::create_directory_symlink(dir / folder,
                                   dir / (root + link + (link[5] == 'c' ? name : number)));
    }
    for (const std::string& path : {loop, dir / "alias", dir / "link"}) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0) << path;
      const Result<VolumeIdentity> opened = platform::IdentifyVolume(fd);
      ::close(fd);
      const Result<VolumeIdentity> named = platform::IdentifyVolumeAt(path, dir / root);
      const TargetRequest request{path, BuildMode::UpdateInPlace, 0, {}};
      const Expected expected =
          point == "/" ? Expected{false, ErrorKind::SystemDisk, path + " is on the system disk"}
                       : Expected{true, {}, ""};
      ASSERT_TRUE(opened) << path << ": " << opened.Message();
      EXPECT_EQ(opened->size, 0u) << path;
      ASSERT_TRUE(named) << path << ": " << named.Message();
      EXPECT_EQ(named->size, 1u << 20) << path;  // as the fixture's sysfs says, unopened
      for (const Result<VolumeIdentity>* volume : {&opened, &named}) {
        EXPECT_EQ((*volume)->device, rdev) << path;
        ExpectVerdict(platform::CheckVolume(**volume, request, dir / root), expected,
                      point + " " + path);
      }
    }
  }
}

// The drive list names a device one way; the command line may name it another, and is judged
// the same drive by the device's number, never by the node.
TEST(VolumeNames, ANodeOfAnyNameIsTheSameVolume) {
  test::TempDir dir;
  const AliasedLoop aliased(dir);
  if (!aliased.why.empty()) GTEST_SKIP() << "skipped: " << aliased.why;
  const std::string& loop = aliased.loop;
  const dev_t rdev = aliased.rdev;
  ASSERT_EQ(::mknod((dir / "other").c_str(), S_IFBLK | 0600, makedev(major(rdev), minor(rdev) + 1)),
            0);
  const std::string image = dir.File("card.img", 4096);
  dir.File("else.img", 4096);
  fs::create_symlink(image, dir / "image-link");
  struct Case {
    std::string listed, named;
    bool same;
  };
  for (const Case& c : {Case{loop, loop, true}, Case{loop, dir / "alias", true},
                        Case{loop, dir / "link", true}, Case{loop, dir / "other", false},
                        Case{loop, image, false}, Case{image, dir / "image-link", true},
                        Case{image, dir / "else.img", false}, Case{loop, dir / "missing", false}}) {
    EXPECT_EQ(platform::IsSameVolume(c.listed, c.named), c.same) << c.listed << " " << c.named;
  }
}

}  // namespace
}  // namespace zuv
