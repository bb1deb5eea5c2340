// Files that a program running as the user hands over to one that runs with more rights (the
// window to the tool it starts as an administrator to write a card): a private folder the
// user's side writes them into, and the open that the side with the rights trusts them through.
//
// The side with the rights never follows a name to a file it has not checked: each file is
// opened once, every check is made on that open file, and what is read or written goes to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "image/ImageSource.h"
#include "image/Status.h"

namespace zuv::platform {

// A fresh folder that only this user may open, made for one hand-over. Windows: a folder of a
// random name under the user's local app data (%LOCALAPPDATA%\ZUVImage\hand-over), whose ACL
// grants this user alone, nothing inherited from above; POSIX: a folder of a random name under
// the temporary folder, mode 0700. Fails with the system's reason.
Result<std::string> MakePrivateFolder();

// What the handed-over file is opened for: read whole, or appended to (the progress the side
// with the rights reports; the user's side made the file empty beforehand).
enum class HandOverUse { Read, Append };

// A file the user's side handed over, open and checked; closed when it goes.
class HandedOverFile {
 public:
  virtual ~HandedOverFile() = default;
  virtual std::uint64_t Length() const = 0;
  // The whole file (Read), as long as it was when checked.
  virtual Result<std::string> ReadAll() = 0;
  // Appends `text` at the file's end (Append).
  virtual Status Append(const std::string& text) = 0;
  // Whether `opened` (opened by the same name since) is this very file.
  virtual bool IsSameFile(const ImageSource& opened) const = 0;
};

// Opens `path` as handed over, refusing, with the reason, a file that:
// - is a link or (Windows) any reparse point: none is followed;
// - is not a regular file, or has more than one name (a hard link);
// - is owned by another than this process's user (Windows: or the Administrators group);
// - may be written by another (POSIX: its group or others; Windows: any allowing entry with a
//   right to change it for another than the owner, this user, Administrators and SYSTEM, or
//   no ACL at all);
// - is longer than `maxLength`.
// Windows keeps it open so that nobody else may change, rename or remove it while it is held
// (others may read it); POSIX can't stop the file's owner, who is the user anyway.
Result<std::unique_ptr<HandedOverFile>> OpenHandedOver(const std::string& path, HandOverUse use,
                                                       std::uint64_t maxLength);

}  // namespace zuv::platform
