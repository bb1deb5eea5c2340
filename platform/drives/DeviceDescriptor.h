// The identity a Windows drive gives of itself: its STORAGE_DEVICE_DESCRIPTOR, the answer to
// IOCTL_STORAGE_QUERY_PROPERTY with StorageDeviceProperty, read from its bytes alone (no system
// call: the bytes come from a driver, and are judged on every system).
//
//   descriptor := version:u32 size:u32 type:u8 modifier:u8 removable:u8 queueing:u8
//                 vendorAt:u32 productAt:u32 revisionAt:u32 serialAt:u32 bus:u32
//                 rawLength:u32 raw:u8[rawLength] strings...
//   string     := char* 0x00     (at its offset from the descriptor's start; offset 0: none)
//
// All numbers little-endian. `size` is what the driver says it wrote; only the bytes both it and
// the buffer hold are read.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zuv::platform {

struct DriveIdentity {
  std::string vendor;  // each empty where the drive gives none, or none to trust
  std::string model;   // the descriptor's product
  std::string serial;
};

// The vendor, model and serial of `descriptor`. A string is refused (left empty) where its
// offset is 0, falls in the fixed fields or past the bytes read, where it has no terminating
// zero inside them, or where, once the blanks that pad it at either end are cut, it is longer
// than 64 characters or holds anything but printable ASCII (a serial: nor a blank). Fewer bytes
// than the fixed fields: nothing.
DriveIdentity ParseDeviceDescriptor(std::span<const std::uint8_t> descriptor);

}  // namespace zuv::platform
