// What a build writes, summarised as the catalogue records it, without writing it anywhere: for
// a card just written, whose bytes then need not be read back.
#pragma once

#include "catalogue/ImageSummary.h"
#include "image/BuildImage.h"

namespace zuv::catalogue {

// Builds `request` once more into a digest alone (its target and mode are not looked at). Give
// it the sources the write took (opened once for both), so that it sums the very bytes written.
// Fails where the build does, with its message and the system's reason.
Result<ImageSummary> SummariseBuild(const BuildRequest& request);

}  // namespace zuv::catalogue
