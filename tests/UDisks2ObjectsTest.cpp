// The disk service's object tree judged with no bus: which block objects are offered as cards,
// and what a device the user names stands for.
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/drives/UDisks2Objects.h"

namespace zuv::platform::udisks2 {
namespace {

// The tests build the service's objects as plain maps and put two questions to them:
// RemovableVolumesOf says which block devices to offer, and Find says which block a named device
// is, what is mounted from it and which devices share its disk. MachineTree returns a new copy of
// one fixed machine, and Machine supplies what the tree can't tell, namely the system's device
// numbers and the number behind a device node. The cases in kTreeCases change their own tree and
// Machine before asking, so none sees another's changes. The helpers below each set one field of a
// Value and leave the rest at their defaults.
Value Text(std::string text) {
  Value value;
  value.text = std::move(text);
  return value;
}
Value Texts(std::vector<std::string> texts) {
  Value value;
  value.texts = std::move(texts);
  return value;
}
Value Number(std::uint64_t number) {
  Value value;
  value.number = number;
  return value;
}
// Flag(false) stores a property that says no, which is a different input from a property that is
// absent.
Value Flag(bool on = true) {
  Value value;
  value.flag = on;
  return value;
}

std::string BlockPath(const std::string& name) {
  return "/org/freedesktop/UDisks2/block_devices/" + name;
}
std::string DrivePath(const std::string& name) {
  return "/org/freedesktop/UDisks2/drives/" + name;
}

constexpr std::uint64_t kMB = 1000 * 1000;

// A machine as the service shows it: the system on an internal disk (sda); a card in a USB
// reader with two partitions (sdb1 mounted twice, sdb2 holding an unlocked encrypted volume,
// dm-0); an empty reader (sdc); a loop device; a CD drive with a disc in.
Objects MachineTree() {
  Objects tree;
  tree[DrivePath("Internal")][kDrive] = {
      {"ConnectionBus", Text("")}, {"Vendor", Text("ATA")}, {"Model", Text("SSD")}};
  tree[DrivePath("Reader")][kDrive] = {
      {"ConnectionBus", Text("usb")}, {"MediaRemovable", Flag()},
      {"MediaAvailable", Flag()},     {"Vendor", Text("Generic")},
      {"Model", Text("SD reader")},   {"Serial", Text("000000001206")}};
  tree[DrivePath("EmptyReader")][kDrive] = {
      {"ConnectionBus", Text("usb")}, {"MediaRemovable", Flag()}, {"MediaAvailable", Flag(false)}};
  tree[DrivePath("Optical")][kDrive] = {{"ConnectionBus", Text("usb")},
                                        {"MediaRemovable", Flag()},
                                        {"MediaAvailable", Flag()},
                                        {"MediaCompatibility", Texts({"optical_cd"})}};
  // Adds a block object with the properties they all share and returns a reference into the tree,
  // so the caller can hang further interfaces on it in the same statement.
  const auto block = [&tree](const std::string& name, const std::string& drive,
                             std::uint64_t number, std::uint64_t size) -> Interfaces& {
    Interfaces& object = tree[BlockPath(name)];
    object[kBlock] = {{"Device", Text("/dev/" + name)},
                      {"Drive", Text(drive.empty() ? "/" : DrivePath(drive))},
                      {"DeviceNumber", Number(number)},
                      {"Size", Number(size)}};
    return object;
  };
  block("sda", "Internal", makedev(8, 0), 500000 * kMB);
  // Table holds the path of the whole disk's block object. It is the link between a partition, its
  // disk and its siblings.
  block("sda1", "Internal", makedev(8, 1),
        500000 * kMB)[kPartition] = {{"Table", Text(BlockPath("sda"))}};
  tree[BlockPath("sda1")][kFilesystem] = {{"MountPoints", Texts({"/"})}};
  block("sdb", "Reader", makedev(8, 16), 256 * kMB);
  Interfaces& sdb1 = block("sdb1", "Reader", makedev(8, 17), 200 * kMB);
  sdb1[kPartition] = {{"Table", Text(BlockPath("sdb"))}};
  sdb1[kBlock]["IdLabel"] = Text("HOLIDAY");
  sdb1[kBlock]["Symlinks"] = Texts({"/dev/disk/by-label/HOLIDAY"});
  // The order matters: the first entry, /media/card, is the one expected in the volume's
  // mountPoint.
  sdb1[kFilesystem] = {{"MountPoints", Texts({"/media/card", "/mnt/card"})}};
  // This partition has no file system interface, so it is offered without mount points and Find
  // has nothing to unmount for it.
  block("sdb2", "Reader", makedev(8, 18),
        56 * kMB)[kPartition] = {{"Table", Text(BlockPath("sdb"))}};
  // An unlocked volume names no drive and no table. CryptoBackingDevice is its only tie to the
  // card, and through it 254:0 counts among the devices of sdb's disk.
  block("dm-0", "", makedev(254, 0), 54 * kMB)[kBlock]["CryptoBackingDevice"] =
      Text(BlockPath("sdb2"));
  block("sdc", "EmptyReader", makedev(8, 32), 0);
  block("loop0", "", makedev(7, 0),
        1 * kMB)[kFilesystem] = {{"MountPoints", Texts({"/media/loop"})}};
  // USB, removable and with a medium in, this drive has what a card reader has. Only its optical
  // media keep it off the list.
  block("sr0", "Optical", makedev(11, 0), 700 * kMB);
  return tree;
}

// The machine's facts: its system disk's devices, and device nodes by path.
struct Machine {
  // Changed by the cases that move a card's partition to the system disk. 8:0 and 8:1 are sda and
  // sda1.
  std::set<std::uint64_t> system = {makedev(8, 0), makedev(8, 1)};
  // /dev/card is a second name for 8:17, the number of sdb1. No block object mentions it, so it
  // can be found only by number.
  std::map<std::string, std::uint64_t> nodes = {{"/dev/sdb1", makedev(8, 17)},
                                                {"/dev/card", makedev(8, 17)}};

  // The lambdas hold `this`, so the Machine must outlive the facts it gives. They look things up
  // when called and so see later changes to `system` and `nodes`.
  DeviceFacts Facts() const {
    return {[this](std::uint64_t number) { return system.count(number) > 0; },
            [this](const std::string& path) -> std::optional<std::uint64_t> {
              auto node = nodes.find(path);
              if (node == nodes.end()) return std::nullopt;
              return node->second;
            }};
  }
};

// Keeps the order of the volumes, so comparing the result checks their order as well as their
// names.
std::vector<std::string> Devices(const std::vector<RemovableVolume>& volumes) {
  std::vector<std::string> devices;
  for (const RemovableVolume& volume : volumes) devices.push_back(volume.device);
  return devices;
}

TEST(UDisks2Objects, OffersTheCardsPartitionsWithWhatTheListShows) {
  const Machine machine;
  const std::vector<RemovableVolume> volumes = RemovableVolumesOf(MachineTree(), machine.Facts());
  // Two of nine blocks remain: sda and sda1 are internal, sdb gives way to its partitions, dm-0
  // and loop0 have no drive, sdc is empty and sr0 is optical. ASSERT is needed because the lines
  // below index the list.
  ASSERT_EQ(Devices(volumes), (std::vector<std::string>{"/dev/sdb1", "/dev/sdb2"}));
  const RemovableVolume& card = volumes[0];
  EXPECT_EQ(card.size, 200 * kMB);
  EXPECT_EQ(card.label, "HOLIDAY");
  EXPECT_EQ(card.mountPoint, "/media/card");
  EXPECT_EQ(card.mountPoints, (std::vector<std::string>{"/media/card", "/mnt/card"}));
  EXPECT_EQ(card.bus, "usb");
  EXPECT_TRUE(card.removable);
  EXPECT_EQ(card.vendor, "Generic");
  EXPECT_EQ(card.model, "SD reader");
  EXPECT_EQ(card.serial, "000000001206");
  EXPECT_TRUE(volumes[1].mountPoints.empty());
  EXPECT_TRUE(volumes[1].mountPoint.empty());
}

struct TreeCase {
  const char* name;
  std::function<void(Objects&, Machine&)> change;
  std::vector<std::string> offered;
};

class UDisks2Trees : public testing::TestWithParam<TreeCase> {};

TEST_P(UDisks2Trees, OfferOnlyTheCards) {
  Objects tree = MachineTree();
  Machine machine;
  // The change has to come before the question, since it may alter both the tree and the machine's
  // facts.
  GetParam().change(tree, machine);
  EXPECT_EQ(Devices(RemovableVolumesOf(tree, machine.Facts())), GetParam().offered);
}

// The lookups create what is missing, so a mistyped name adds a new object to the tree instead of
// failing.
Properties& BlockOf(Objects& tree, const std::string& name) {
  return tree[BlockPath(name)][kBlock];
}
Properties& DriveOf(Objects& tree, const std::string& name) {
  return tree[DrivePath(name)][kDrive];
}

const TreeCase kTreeCases[] = {
    {"ACardWithoutPartitionsIsOfferedWhole",
     [](Objects& tree, Machine&) {
       // dm-0 goes along with the partitions because it is backed by sdb2. With no partition left,
       // sdb itself is offered.
       for (const char* name : {"sdb1", "sdb2", "dm-0"}) tree.erase(BlockPath(name));
     },
     {"/dev/sdb"}},
    {"APartitionOfTheSystemDiskByItsNumber",
     [](Objects&, Machine& machine) { machine.system.insert(makedev(8, 17)); },
     {"/dev/sdb2"}},
    {"APartitionOfTheSystemDiskByItsNodeWhereTheServiceGivesNoNumber",
     [](Objects& tree, Machine& machine) {
       // Without this property the number has to come from the node: /dev/sdb1 leads to 8:17 in
       // Machine's nodes, and the next line makes that a system device.
       BlockOf(tree, "sdb1").erase("DeviceNumber");
       machine.system.insert(makedev(8, 17));
     },
     {"/dev/sdb2"}},
    {"ACardTheReaderSaysIsOut",
     [](Objects& tree, Machine&) { DriveOf(tree, "Reader")["MediaAvailable"] = Flag(false); },
     {}},
    {"AnEmptyPartition",
     [](Objects& tree, Machine&) { BlockOf(tree, "sdb2")["Size"] = Number(0); },
     {"/dev/sdb1"}},
    {"ADriveWithoutRemovableMediaAlwaysHasItsMedium",
     [](Objects& tree, Machine&) {
       Properties& reader = DriveOf(tree, "Reader");
       reader["MediaRemovable"] = Flag(false);
       // The same value empties the list in ACardTheReaderSaysIsOut. It has no effect here because
       // the drive's media aren't removable.
       reader["MediaAvailable"] = Flag(false);
       reader["ConnectionBus"] = Text("sdio");
     },
     {"/dev/sdb1", "/dev/sdb2"}},
    {"AnInternalDisk",
     [](Objects& tree, Machine&) {
       Properties& reader = DriveOf(tree, "Reader");
       reader["MediaRemovable"] = Flag(false);
       reader["ConnectionBus"] = Text("ata");
     },
     {}},
    {"ADriveThatSaysItIsRemovable",
     [](Objects& tree, Machine&) {
       Properties& reader = DriveOf(tree, "Reader");
       reader["MediaRemovable"] = Flag(false);
       // With no bus named and no removable media, the Removable flag below is the one thing left
       // that gets the card offered.
       reader["ConnectionBus"] = Text("");
       reader["Removable"] = Flag();
     },
     {"/dev/sdb1", "/dev/sdb2"}},
    {"AnOpticalDriveByItsFlag",
     [](Objects& tree, Machine&) {
       Properties& optical = DriveOf(tree, "Optical");
       // Taken away first, so that the Optical flag alone has to keep sr0 off the list.
       optical.erase("MediaCompatibility");
       optical["Optical"] = Flag();
     },
     {"/dev/sdb1", "/dev/sdb2"}},
    {"HintedAsSystemOrIgnore",
     [](Objects& tree, Machine&) {
       // One hint for each partition, so either one failing to count would show. The disk isn't
       // offered in their place, since its partitions are still in the tree.
       BlockOf(tree, "sdb1")["HintSystem"] = Flag();
       BlockOf(tree, "sdb2")["HintIgnore"] = Flag();
     },
     {}},
    {"ThePreferredDeviceNamesTheVolume",
     [](Objects& tree, Machine&) {
       // The new name also moves the volume: sdb2 normally follows sdb1, but /dev/mmcblk0p2 sorts
       // before /dev/sdb1.
       BlockOf(tree, "sdb2")["PreferredDevice"] = Text("/dev/mmcblk0p2");
     },
     {"/dev/mmcblk0p2", "/dev/sdb1"}},
    {"ABlockWithoutADevice",
     [](Objects& tree, Machine&) { BlockOf(tree, "sdb2").erase("Device"); },
     {"/dev/sdb1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, UDisks2Trees, testing::ValuesIn(kTreeCases),
                         [](const testing::TestParamInfo<TreeCase>& test) {
                           return std::string(test.param.name);
                         });

struct FindCase {
  const char* asked;
  const char* block;  // the object found, by its name under block_devices; "" for none
  // Blocks whose file systems are mounted, again by short name and in the order expected. The test
  // turns them into full paths.
  std::vector<const char*> mounted;
};

class UDisks2Find : public testing::TestWithParam<FindCase> {};

TEST_P(UDisks2Find, NamesTheBlockAndWhatToUnmount) {
  const Machine machine;
  const Objects tree = MachineTree();
  const FindCase& c = GetParam();
  const Found found = Find(tree, c.asked, machine.Facts());
  // An empty path is how Find says that nothing matched. The test ends here because the lookups
  // below would throw for a block that isn't in the tree.
  if (*c.block == '\0') {
    EXPECT_TRUE(found.block.empty());
    return;
  }
  ASSERT_EQ(found.block, BlockPath(c.block));
  std::vector<std::string> mounted;
  for (const char* name : c.mounted) mounted.push_back(BlockPath(name));
  EXPECT_EQ(found.mounted, mounted);
  // Compared with the tree's own entry for the block found, so asking for /dev/card has to give
  // 8:17 and 200 MB, just as /dev/sdb1 does.
  EXPECT_EQ(found.number, Get(tree.at(found.block), kBlock, "DeviceNumber").number);
  EXPECT_EQ(found.size, Get(tree.at(found.block), kBlock, "Size").number);
}

INSTANTIATE_TEST_SUITE_P(Devices, UDisks2Find,
                         testing::Values(FindCase{"/dev/sdb1", "sdb1", {"sdb1"}},
                                         FindCase{"/dev/sdb2", "sdb2", {}},
                                         // A whole disk: its partitions' file systems too.
                                         FindCase{"/dev/sdb", "sdb", {"sdb1"}},
                                         FindCase{"/dev/disk/by-label/HOLIDAY", "sdb1", {"sdb1"}},
                                         // A node of another name, by its number.
                                         FindCase{"/dev/card", "sdb1", {"sdb1"}},
                                         FindCase{"/home/user/card.img", "", {}},
                                         FindCase{"", "", {}}));

// Lets the test ignore the order of diskDevices. Only the result is sorted, so the expected lists
// must be written in ascending order.
std::vector<std::uint64_t> Sorted(std::vector<std::uint64_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

TEST(UDisks2Objects, APartitionsDiskDevicesAreItsDiskItsSiblingsAndWhatIsStackedOnThem) {
  const Machine machine;
  Objects tree = MachineTree();
  // From sdb1, Table leads to sdb (8:16), the same Table value leads to sdb2 (8:18), and the
  // volume backed by sdb2 adds 254:0. Asking for the whole disk must give the same four.
  const std::vector<std::uint64_t> card = {makedev(8, 16), makedev(8, 17), makedev(8, 18),
                                           makedev(254, 0)};
  EXPECT_EQ(Sorted(Find(tree, "/dev/sdb1", machine.Facts()).diskDevices), card);
  EXPECT_EQ(Sorted(Find(tree, "/dev/sdb", machine.Facts()).diskDevices), card);
  // A partition table the tree lacks (it went while the objects were read) counts for nothing.
  tree.erase(BlockPath("sdb"));
  // sdb1 and sdb2 still name the same table path, so they are found as siblings although no object
  // has that path now. Only 8:16 drops out.
  EXPECT_EQ(Sorted(Find(tree, "/dev/sdb2", machine.Facts()).diskDevices),
            (std::vector<std::uint64_t>{makedev(8, 17), makedev(8, 18), makedev(254, 0)}));
}

}  // namespace
}  // namespace zuv::platform::udisks2
