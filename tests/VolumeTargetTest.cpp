/*
 * Checks how a volume is named, when it may be written and how a written card is compared with its
 * image, using strings, plain values and files in a temporary folder. The naming functions take
 * the style as an argument, so one run covers drive letters and device paths alike. The system
 * disk rule likewise gets its disk numbers as values. The last test runs one build request twice,
 * first into memory to learn the image's bytes, then through the verifying opener against a file
 * with one byte changed.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "image/BuildImage.h"
#include "jobs/CardTexts.h"
#include "platform/files/FileSource.h"
#include "platform/volumes/SystemDisk.h"
#include "platform/volumes/VerifyTarget.h"
#include "platform/volumes/VolumeNames.h"
#include "platform/volumes/VolumeTarget.h"
#include "tests/TestSupport.h"

namespace zuv {
namespace {

using platform::VolumeStyle;

TEST(VolumeNames, QuestionAndPathInBothStyles) {
  EXPECT_EQ(jobs::OverwriteQuestion("E:\\", VolumeStyle::DriveLetter),
            "Are you sure that you want to overwrite drive E:\\ with the ZUV image?");
  EXPECT_EQ(platform::VolumePath("E:\\", VolumeStyle::DriveLetter), "\\\\.\\E:");
  EXPECT_EQ(jobs::OverwriteQuestion("/dev/sdb1", VolumeStyle::DevicePath),
            "Are you sure that you want to overwrite drive /dev/sdb1 with the ZUV image?");
  EXPECT_EQ(platform::VolumePath("/dev/sdb1", VolumeStyle::DevicePath), "/dev/sdb1");
}

// `zuvimage write` on Windows takes a drive by its letter alone: "eject.bin" is not drive E.
TEST(VolumeNames, OnlyDriveNamesAreDrives) {
  for (const std::string name : {"E:", "e:", "E:\\", "\\\\.\\E:", "\\\\.\\e:"}) {
    const Result<std::string> volume = platform::ResolveVolumeName(name, VolumeStyle::DriveLetter);
    ASSERT_TRUE(volume) << name << ": " << volume.Reason();
    // Each accepted spelling, in either case, ends as the same upper-case raw path.
    EXPECT_EQ(*volume, "\\\\.\\E:") << name;
    EXPECT_EQ(platform::VolumePath(name, VolumeStyle::DriveLetter), "\\\\.\\E:") << name;
    EXPECT_EQ(jobs::OverwriteQuestion(name, VolumeStyle::DriveLetter),
              "Are you sure that you want to overwrite drive E:\\ with the ZUV image?");
  }
  for (const std::string name : {"eject.bin", "E", "E:x", "E:\\x", "EE:", "1:", "\\\\.\\E:\\",
                                 "\\\\.\\PhysicalDrive1", "\\\\?\\E:", "//./E:", "", ":"}) {
    const Result<std::string> volume = platform::ResolveVolumeName(name, VolumeStyle::DriveLetter);
    EXPECT_FALSE(volume) << name;
    EXPECT_EQ(volume.Reason(), "not a drive: name one as E:, E:\\ or \\\\.\\E:") << name;
  }
}

// Windows' guard: the Windows folder's volume, and any volume sharing a physical disk with it,
// is never written.
TEST(SystemDisk, VolumesThatMayBeOnTheSystemDiskCount) {
  using platform::DiskNumbers;
  struct Case {
    bool sameVolume;
    std::optional<DiskNumbers> system;
    std::optional<DiskNumbers> volume;
    bool counts;
  };
  // The same volume counts whatever the disk numbers say, even {0} against {1}. Otherwise one
  // shared number is enough, as 2 is in {0, 2} and {1, 2}, and a missing list on either side
  // doesn't count. Comparing the two lists with == would fail both the spanned case and the last
  // one, where two empty optionals are equal.
  for (const Case& c : {Case{true, std::nullopt, std::nullopt, true},
                        Case{true, DiskNumbers{0}, DiskNumbers{1}, true},
                        Case{false, DiskNumbers{0}, DiskNumbers{1}, false},
                        Case{false, DiskNumbers{0}, DiskNumbers{0}, true},
                        Case{false, DiskNumbers{0, 2}, DiskNumbers{1, 2}, true},  // spanned
                        Case{false, DiskNumbers{0}, std::nullopt, false},         // a floppy
                        Case{false, std::nullopt, DiskNumbers{1}, false},
                        Case{false, std::nullopt, std::nullopt, false}}) {
    EXPECT_EQ(platform::CountsAsSystemDisk(c.sameVolume, c.system, c.volume), c.counts)
        << c.sameVolume << " " << c.system.has_value() << " " << c.volume.has_value();
  }
}

TEST(VolumeNames, OnlyUpdateInPlaceOpensAVolume) {
  const TargetOpening opening = platform::OpenVolumeTarget({"/dev/null", BuildMode::Create, 0, {}});
  EXPECT_FALSE(opening);
  EXPECT_EQ(opening.Reason(), "a volume is only written in place");
}

// The card's bytes are read back and compared; one wrong byte anywhere fails the check.
TEST(VerifyTarget, FindsAnyDifferenceFromTheImage) {
  test::TempDir dir;
  const std::string source = dir.File("game.prg", 3000, 4);
  test::RecordingReporter reporter;
  const BuildRequest request{{source},         "",
                             dir / "card.img", BuildMode::Create,
                             kNativeSeparator, platform::OpenFileSource};
  test::Bytes image;
  {
    std::ostringstream out;
    // The request is ignored, so this build goes to the stream and card.img is not written by it.
    const TargetOpener toStream = [&](const TargetRequest&) -> TargetOpening {
      return TargetOpening(std::make_unique<StreamTarget>(out));
    };
    ASSERT_EQ(BuildImage(request, toStream, reporter).Code(), 0);
    const std::string bytes = out.str();
    image.assign(bytes.begin(), bytes.end());
  }
  image.resize(image.size() + 4096, 0xEE);  // the card goes on past the image
  // The 3000 bytes of game.prg are padded to 3072 after the first 32768, so the image is 35840
  // bytes long. Offset 35767 is the file's last byte, 35839 the last of the padding, and 39935
  // lies in the tail beyond the image, where a change must go unnoticed.
  for (std::size_t damaged : {std::size_t{0}, std::size_t{16384 + 40}, std::size_t{32768 + 2999},
                              image.size() - 4096 - 1, image.size() - 1}) {
    test::Bytes card = image;
    // Flipping a bit changes the byte whatever its value; storing a constant might not.
    card[damaged] ^= 0x01;
    dir.Write("card.img", card);
    test::RecordingReporter quiet;
    const BuildResult result = BuildImage(request, platform::OpenVerifyTarget, quiet);
    const bool insideImage = damaged < image.size() - 4096;
    EXPECT_EQ(result.Code(), insideImage ? 1 : 0) << damaged;
    if (insideImage) {
      EXPECT_EQ(quiet.reasons.back(),
                "the bytes read back differ at offset " + std::to_string(damaged));
    }
  }
}

}  // namespace
}  // namespace zuv
