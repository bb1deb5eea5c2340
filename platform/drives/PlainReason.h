// The system's words for a busy or empty card, said as a person would.
#pragma once

#include <string>

namespace zuv::platform {

inline constexpr const char* kCardBusy = "the card is busy: close the files open on it";
inline constexpr const char* kNoCard = "no card in the reader";

// `reason` with the system's text for a busy device or a missing medium replaced by kCardBusy or
// kNoCard ("couldn't unmount /media/card: Device or resource busy" keeps its first part).
// Windows: unchanged, as its own words say it already.
std::string PlainReason(std::string reason);

}  // namespace zuv::platform
