#include <windows.h>
#include <winioctl.h>

#include "platform/volumes/ChangedOnlyTarget.h"
#include "platform/files/SystemError.h"
#include "platform/volumes/VolumeCheck.h"
#include "platform/volumes/VolumeTarget.h"
#include "platform/volumes/WinDisks.h"
#include "platform/files/WinTarget.h"

namespace zuv::platform {

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  if (request.mode != BuildMode::UpdateInPlace)
    return Status::Failure(ErrorKind::Unsupported, "a volume is only written in place");
  const std::optional<char> named = VolumeLetter(request.path);
  if (!named)
    return Status::Failure(ErrorKind::NotFound, "not a drive: name one as E:, E:\\ or \\\\.\\E:");
  const char letter = *named;
  const std::string path = std::string("\\\\.\\") + letter + ":";
  // Closes the volume on every refusal.
  UniqueHandle owned(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!owned) return LastErrorFailure();
  const HANDLE volume = owned.Get();

  // Everything that refuses the write comes before the file system is dismounted.
  const std::optional<std::uint64_t> length = VolumeLength(volume);
  const VolumeIdentity identity{
      VolumeIdentity::Kind::Volume, static_cast<std::uint64_t>(letter), 0, length, {}};
  if (Status verdict = CheckVolume(identity, request); !verdict.IsOk()) return verdict;
  if (!length) return Status::Failure(ErrorKind::Other, "the length of the volume can't be read");

  DWORD returned = 0;
  if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) ||
      !DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    return LastErrorFailure();
  }
  if (request.rewrite != VolumeRewrite::Full) {
    const std::uint32_t sectorSize = SectorSize(volume);
    return MakeChangedOnlyTarget(std::move(owned), *length, sectorSize, request.rewrite);
  }
  auto target = std::make_unique<WinTarget>(std::move(owned));
  target->SetCapacity(*length);
  target->SetSectorSize(SectorSize(volume));
  return std::unique_ptr<ImageTarget>(std::move(target));
}

}  // namespace zuv::platform
