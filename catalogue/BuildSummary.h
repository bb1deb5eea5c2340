// What a build writes, summarised as the catalogue records it, without writing it anywhere: for
// a card just written, whose bytes then need not be read back.
#pragma once

#include "catalogue/ImageSummary.h"
#include "image/BuildImage.h"

namespace zuv::catalogue {

// Writes `layout` once more, into a digest alone, from its open sources: the very bytes a write
// from the same layout put on its card (zeros where a source could not be read in full, as the
// write left them). Fails where the write gave up, with its message and the system's reason.
Result<ImageSummary> SummariseLayout(const ImageLayout& layout);

}  // namespace zuv::catalogue
