// Windows: the identity of the drive under each of the machine's volumes, asked with no rights.
// Under Wine the system gives none: nothing is found and nothing fails.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/drives/WinDriveIdentity.h"

namespace zuv::platform {
namespace {

bool Trusted(const std::string& text) {
  return text.size() <= 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c < 0x7f; });
}

TEST(WinDriveIdentity, EveryVolumeGivesOnlyStringsToTrust) {
  const DWORD letters = GetLogicalDrives();
  ASSERT_NE(letters, 0u);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (!(letters & (1u << (letter - 'A')))) continue;
    const DriveIdentity identity = IdentityOfVolume(letter);
    EXPECT_TRUE(Trusted(identity.vendor)) << letter;
    EXPECT_TRUE(Trusted(identity.model)) << letter;
    EXPECT_TRUE(Trusted(identity.serial)) << letter;
  }
}

}  // namespace
}  // namespace zuv::platform
