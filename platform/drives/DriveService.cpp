/*
 * Chooses the machine's drive service and supplies the default way to read the start of a volume,
 * which opens the volume's path itself as an image file.
 */
#include "platform/drives/DriveService.h"

#include "platform/drives/DirectDriveService.h"
#include "platform/drives/UDisks2DriveService.h"
#include "platform/volumes/ImageFile.h"
#include "platform/volumes/VolumeNames.h"

namespace zuv::platform {

// The AskUser argument is unnamed because it plays no part in this direct read.
Result<std::vector<std::uint8_t>> DriveService::ReadStart(const std::string& volume,
                                                          std::size_t length, AskUser) {
  Result<ImageFile> file = OpenImageFile(VolumePath(volume));
  if (!file) return file.GetStatus();
  // A volume of unknown length: as many bytes as are asked for, a read that falls short fails.
  std::vector<std::uint8_t> bytes(
      static_cast<std::size_t>(std::min<std::uint64_t>(length, file->length.value_or(length))));
  // The buffer already has the shorter of the two lengths: 1,048,576 bytes asked of a 524,288-byte
  // volume makes it 524,288. A short read is therefore an error.
  if (!file->in->read(reinterpret_cast<char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()))) {
    return Status::Failure(ErrorKind::Io, "it could not be read").About(volume);
  }
  return bytes;
}

std::unique_ptr<DriveService> ConnectDriveService() {
  // A null pointer means UDisks2 can't be used, and the direct service takes over.
  if (std::unique_ptr<DriveService> udisks = ConnectUDisks2()) return udisks;
  return MakeDirectDriveService();
}

}  // namespace zuv::platform
