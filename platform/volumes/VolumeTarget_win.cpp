/*
 * Opens a Windows volume for writing in place, once it has passed judgement. One judging step
 * resolves the drive letter, opens the device, reads its length and runs the volume checks; both
 * public functions go through it, one to return the verdict alone, the other to carry on with the
 * same handle. The lock and dismount follow only an Ok verdict, and the handle that holds the lock
 * moves into the target returned.
 */
#include <windows.h>
#include <winioctl.h>

#include <optional>

#include "platform/files/SystemError.h"
#include "platform/files/UniqueHandle.h"
#include "platform/files/WinTarget.h"
#include "platform/volumes/ChangedOnlyTarget.h"
#include "platform/volumes/VolumeCheck.h"
#include "platform/volumes/VolumeTarget.h"
#include "platform/volumes/WinDisks.h"

namespace zuv::platform {

namespace {

// The volume opened, its length, and the verdict of the checks before it is locked.
struct Judged {
  UniqueHandle owned;
  std::optional<std::uint64_t> length;
  Status verdict;
};

Judged Judge(const TargetRequest& request) {
  Judged judged{UniqueHandle(), std::nullopt, Status::Ok()};
  const auto refuse = [&judged](Status refusal) {
    // The lambda holds judged by reference and moves it out whole, so judged is spent afterwards
    // and each caller returns at once.
    judged.verdict = std::move(refusal);
    return std::move(judged);
  };
  if (request.mode != BuildMode::UpdateInPlace) {
    return refuse(Status::Failure(ErrorKind::Unsupported, "a volume is only written in place"));
  }
  const std::optional<char> named = VolumeLetter(request.path);
  if (!named) {
    return refuse(
        Status::Failure(ErrorKind::NotFound, "not a drive: name one as E:, E:\\ or \\\\.\\E:"));
  }
  const char letter = *named;
  const std::string path = std::string("\\\\.\\") + letter + ":";
  // Closes the volume on every refusal.
  judged.owned = UniqueHandle(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!judged.owned) return refuse(LastErrorFailure());
  judged.length = VolumeLength(judged.owned.Get());
  const VolumeIdentity identity{
      VolumeIdentity::Kind::Volume, static_cast<std::uint64_t>(letter), 0, judged.length, {}};
  judged.verdict = CheckVolume(identity, request);
  // CheckVolume sees the missing length first, so its own refusal is the one reported. Past this
  // line an Ok verdict means length has a value, which OpenVolumeTarget dereferences without
  // asking.
  if (judged.verdict.IsOk() && !judged.length) {
    return refuse(Status::Failure(ErrorKind::Other, "the length of the volume can't be read"));
  }
  return judged;
}

}  // namespace

// Opens the volume for reading and writing just as the real write does, so denied access shows
// here too. The handle closes with the temporary result, with no lock or dismount tried.
Status JudgeVolumeTarget(const TargetRequest& request) {
  return Judge(request).verdict;
}

TargetOpening OpenVolumeTarget(const TargetRequest& request) {
  // Everything that refuses the write comes before the file system is dismounted.
  Judged judged = Judge(request);
  if (!judged.verdict.IsOk()) return judged.verdict;
  UniqueHandle owned = std::move(judged.owned);
  const HANDLE volume = owned.Get();
  const std::optional<std::uint64_t> length = judged.length;

  DWORD returned = 0;
  // The lock comes first, and when it fails || skips the dismount. It lasts until this handle
  // closes, so the writing must go through the same handle.
  if (!DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr) ||
      !DeviceIoControl(volume, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr)) {
    return LastErrorFailure();
  }
  if (request.rewrite != VolumeRewrite::Full) {
    const std::uint32_t sectorSize = SectorSize(volume);
    return MakeChangedOnlyTarget(std::move(owned), *length, sectorSize, request.rewrite,
                                 request.holds);
  }
  auto target = std::make_unique<WinTarget>(std::move(owned));
  target->SetCapacity(*length);
  target->SetSectorSize(SectorSize(volume));
  return std::unique_ptr<ImageTarget>(std::move(target));
}

}  // namespace zuv::platform
