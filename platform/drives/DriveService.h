// The machine's removable drives, as the window and the command line see them: the list of
// volumes an image may be written over, news when one comes or goes, and the openers that
// write a volume raw (unmounting it first) and read it back.
//
// On Linux the UDisks2 service answers where it runs on the system bus, so that a desktop user
// writes a card without being root; elsewhere the drives are read from sysfs and written
// directly. On Windows the system's drive list is used.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/ImageTarget.h"
#include "image/Status.h"
#include "platform/drives/EjectVolume.h"
#include "platform/drives/RemovableDrives.h"
#include "platform/volumes/VolumeTarget.h"

namespace zuv::platform {

// Who lets a write of a volume happen: the process's own rights, or the disk service, which may
// have the system ask the user for a password first (polkit).
enum class WriteAuthorization { ProcessRights, MayAskUser };

// Whether a service may have the system ask the user for a password to read a volume: not for
// a look the user didn't ask for, as the drive list's.
enum class AskUser { MayAsk, Never };

class DriveService {
 public:
  virtual ~DriveService() = default;

  // Which way the drives are reached: "udisks2" (the disk service on the system bus) or "direct"
  // (the system's own drive list and the devices themselves, as on Windows). For people: callers
  // decide on Authorization().
  virtual std::string Name() const = 0;

  // Whether a front end on a terminal should answer a password question there.
  virtual WriteAuthorization Authorization() const { return WriteAuthorization::ProcessRights; }

  // The volumes of removable drives, never one of the system disk.
  virtual std::vector<RemovableVolume> List() = 0;

  // While the returned object lives, `changed` is called after a volume came or went. It may be
  // called on a thread of the service's own: the caller takes it to its own thread.
  class Watch {
   public:
    virtual ~Watch() = default;
  };
  virtual std::unique_ptr<Watch> WatchChanges(std::function<void()> changed) = 0;
  // As WatchChanges, and `stopped` is called, once and on the watch's thread, when the watch
  // can no longer follow the service: its bus went away, or the service refused to send news
  // (a match rule failed). The Status carries the message ("the disk service went away") and
  // the system's reason. After it, the service has taken over with what the machine itself
  // gives (List and the openers answer as the direct service does) and `changed` is called
  // as that list changes; a front end may tell the user, or give up (`drives --watch` does).
  // The default, for services whose watch can't stop, never calls `stopped`.
  virtual std::unique_ptr<Watch> Follow(std::function<void()> changed,
                                        std::function<void(const Status&)> stopped) {
    (void)stopped;
    return WatchChanges(std::move(changed));
  }

  // Where the card button and `zuvimage write` write: a volume's file systems are unmounted,
  // then the volume is opened for a raw write. Never a volume of the system disk.
  virtual TargetOpener VolumeOpener() = 0;
  // Reads a volume back and compares it with the image, for `write --verify`.
  virtual TargetOpener VerifyOpener() = 0;
  // What VolumeOpener would refuse for `request` before it unmounts anything (the system disk, a
  // source on the card's drive, the fit), with nothing touched; Ok where it would open it.
  virtual Status Judge(const TargetRequest& request) { return JudgeVolumeTarget(request); }

  // Makes the card of `device` (as List names it) safe to pull out, once it has been written:
  // its drive powered off, or its medium ejected. False where this service has no way to: the
  // card is then taken out once its light is off. May be called on any thread.
  virtual Result<bool> Eject(const std::string& device) { return EjectVolume(device); }

  // The first `length` bytes of a volume of List() (all of it when it is shorter), opened for
  // reading only: through the service where it manages the volume, as a desktop user may, else
  // directly (a file too). Fails with the volume as Subject() and the system's reason; with
  // AskUser::Never, also where the system would have asked the user first.
  virtual Result<std::vector<std::uint8_t>> ReadStart(const std::string& volume, std::size_t length,
                                                      AskUser ask = AskUser::MayAsk);
};

// The service that answers on this machine: on Linux UDisks2 where it answers on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS, where set, names that bus) and the bus library (libsystemd.so.0,
// loaded here the first time) can be loaded, else the direct one; the direct one on Windows.
// Watches call back on a thread of the service's own in every case.
std::unique_ptr<DriveService> ConnectDriveService();

}  // namespace zuv::platform
