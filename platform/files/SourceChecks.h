// Linux: which sources an image target would overwrite.
#pragma once

#include <sys/types.h>

#include <set>

#include "image/ImageTarget.h"

namespace zuv::platform {

// The first source that is the file `device`/`inode` itself (a link or another name of it
// included), or null. Sources without a file descriptor are never it.
const ImageSource* SourceThatIs(const TargetRequest& request, dev_t device, ino_t inode);

// The first source whose file system lives on one of `devices`, or null.
const ImageSource* SourceOn(const TargetRequest& request, const std::set<dev_t>& devices);

}  // namespace zuv::platform
