// Which kernel uevents wake the drive watch.
#include <gtest/gtest.h>

#include <string>

#include "platform/drives/BlockEvent.h"

namespace zuv {
namespace {

TEST(BlockEvent, OnlyAWholeBlockSubsystemFieldCounts) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string message;  // as the kernel sends it, NULs between the fields
    bool block;
  };
  // The `s` suffix gives a std::string of the literal's full length; without it the constructor
  // would stop at the first NUL and lose the later fields. An octal digit right after \0 would be
  // read as part of that escape, so the fields here start with letters.
  for (const Case& c : {
           Case{"a card comes",
                "add@/devices/pci0000:00/usb1/1-1/host6/block/sdb\0ACTION=add\0"
                "DEVPATH=/devices/pci0000:00/usb1/1-1/host6/block/sdb\0SUBSYSTEM=block\0"
                "MAJOR=8\0MINOR=16\0DEVNAME=sdb\0DEVTYPE=disk\0SEQNUM=4711\0"s,
                true},
           Case{"a partition changes",
                "change@/block/sdb/sdb1\0SUBSYSTEM=block\0DEVTYPE=partition\0"s, true},
           Case{"the last field without its NUL",
                "remove@/block/sdb\0ACTION=remove\0SUBSYSTEM=block"s, true},
           Case{"a USB device",
                "add@/devices/usb1/1-1\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"s, false},
           Case{"a longer subsystem", "add@/x\0SUBSYSTEM=blockx\0"s, false},
           Case{"in another field's value", "add@/x\0DEVPATH=SUBSYSTEM=block\0SUBSYSTEM=net\0"s,
                false},
           Case{"cut off", "add@/x\0SUBSYSTEM=bloc"s, false},
           Case{"empty", ""s, false},
           Case{"only NULs", "\0\0\0"s, false},
       }) {
    SCOPED_TRACE(c.name);
    // The length goes along because NULs end fields here, not the message. A match needs a whole
    // field: SUBSYSTEM=blockx and SUBSYSTEM=bloc both fail, as does the same text inside DEVPATH's
    // value.
    EXPECT_EQ(platform::IsBlockEvent(c.message.data(), c.message.size()), c.block);
  }
}

}  // namespace
}  // namespace zuv
