/*
 * Checks how a drive's name becomes the overwrite question and the raw volume path, and that
 * create mode gets no target for a volume.
 */
#include <gtest/gtest.h>

#include "VolumeTarget.h"

namespace zuv {
namespace {

using platform::VolumeStyle;

TEST(VolumeNames, QuestionAndPathInBothStyles) {
  EXPECT_EQ(platform::OverwriteQuestion("E:\\", VolumeStyle::DriveLetter),
            "Are you sure that you want to overwrite drive E:\\ with the ZUV image?");
  // The path loses the trailing backslash and gains the device prefix, whereas the question shows
  // the name as given.
  EXPECT_EQ(platform::VolumePath("E:\\", VolumeStyle::DriveLetter), "\\\\.\\E:");
  EXPECT_EQ(platform::OverwriteQuestion("/dev/sdb1", VolumeStyle::DevicePath),
            "Are you sure that you want to overwrite drive /dev/sdb1 with the ZUV image?");
  EXPECT_EQ(platform::VolumePath("/dev/sdb1", VolumeStyle::DevicePath), "/dev/sdb1");
}

TEST(VolumeNames, OnlyUpdateInPlaceOpensAVolume) {
  EXPECT_FALSE(platform::OpenVolumeTarget("/dev/null", BuildMode::Create).target);
}

}  // namespace
}  // namespace zuv
