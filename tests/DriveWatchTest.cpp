// The rescan watch and its comparison of drive lists, on every system.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/drives/DriveWatch.h"
#include "platform/drives/VolumeChanges.h"

namespace zuv {
namespace {

using platform::RemovableVolume;

// Keeps the order of `volumes`, so the expectations below check the order of the results as well
// as their names.
std::vector<std::string> Devices(const std::vector<RemovableVolume>& volumes) {
  std::vector<std::string> devices;
  for (const RemovableVolume& volume : volumes) devices.push_back(volume.device);
  return devices;
}

TEST(DriveWatch, ComparesVolumesByDeviceSizeLabelAndMountPoints) {
  const RemovableVolume card("/dev/sdb1", 1000, "CARD", "/media/card");
  struct Case {
    std::string name;
    RemovableVolume after;
    bool same;
  };
  // Each row after the first differs from `card` in one field; the last leaves out the mount
  // points.
  for (const Case& c : {
           Case{"the same", card, true},
           Case{"another device", {"/dev/sdc1", 1000, "CARD", "/media/card"}, false},
           Case{"another size", {"/dev/sdb1", 2000, "CARD", "/media/card"}, false},
           Case{"another label", {"/dev/sdb1", 1000, "PHOTOS", "/media/card"}, false},
           Case{"unmounted", {"/dev/sdb1", 1000, "CARD"}, false},
       }) {
    SCOPED_TRACE(c.name);
    // A changed volume counts as the old one removed and the new one added. With "another size",
    // both lists hold /dev/sdb1.
    const platform::VolumeChanges changes = platform::CompareVolumes({card}, {c.after});
    EXPECT_EQ(changes.Empty(), c.same);
    EXPECT_EQ(Devices(changes.removed),
              c.same ? std::vector<std::string>{} : std::vector<std::string>{"/dev/sdb1"});
    EXPECT_EQ(Devices(changes.added),
              c.same ? std::vector<std::string>{} : std::vector<std::string>{c.after.device});
  }
  // /dev/b is equal in both lists and so is in neither result; /dev/a is only in the first, /dev/c
  // only in the second.
  const platform::VolumeChanges changes =
      platform::CompareVolumes({{"/dev/a", 1}, {"/dev/b", 1}}, {{"/dev/b", 1}, {"/dev/c", 1}});
  EXPECT_EQ(Devices(changes.removed), std::vector<std::string>{"/dev/a"});
  EXPECT_EQ(Devices(changes.added), std::vector<std::string>{"/dev/c"});
}

// The list comes from the test: the watch looks at it again by itself, on Windows too.
TEST(DriveWatch, TellsWhenTheListChanges) {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<RemovableVolume> volumes = {{"/dev/sdb1", 1000}};
  int calls = 0;
  // Declared after the state its callbacks capture by reference, so it is destroyed before that
  // state.
  const auto watch = platform::WatchByRescan(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return volumes;
      },
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++calls;
        wake.notify_all();
      });
  // Held while the test edits `volumes`, which keeps both callbacks out; wait_for releases it
  // while waiting, so they can run.
  std::unique_lock<std::mutex> lock(mutex);
  volumes.push_back({"/dev/sdc", 2000});
  ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 0; }));
  // A new mount point counts as a change too: the list shows it.
  volumes[0].mountPoints = {"/media/card"};
  ASSERT_TRUE(wake.wait_for(lock, std::chrono::seconds(10), [&] { return calls > 1; }));
  // The lock is held again here, so `calls` can't move: one call for each of the two changes.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zuv
