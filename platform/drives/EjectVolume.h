// Making a written card safe to take out, with the system's own calls.
#pragma once

#include <string>

#include "image/Status.h"

namespace zuv::platform {

// Windows: `volume` ("E:\", "\\.\E:") is locked, dismounted and its medium ejected; an error
// with the system's reason where one of them is refused. Elsewhere: false, nothing done (the
// system's own tools power a drive off).
Result<bool> EjectVolume(const std::string& volume);

}  // namespace zuv::platform
