// The system's words for a busy or empty card, said as a person would.
#pragma once

#include <string>

#include "image/Status.h"

namespace zuv::platform {

inline constexpr const char* kCardBusy = "the card is busy: close the files open on it";
inline constexpr const char* kNoCard = "no card in the reader";

// A failure of kind Busy or NoMedium whose reason ends in the system's words for its code, with
// those words replaced by kCardBusy or kNoCard ("couldn't unmount /media/card: Device or resource
// busy" keeps its first part); any other failure as it is. Windows: unchanged, as its own words
// say it already.
Status PlainReason(Status failure);

}  // namespace zuv::platform
