// What a build writes, summarised as the catalogue records it, without writing it anywhere: for
// a card just written, whose bytes then need not be read back.
#pragma once

#include <memory>

#include "catalogue/ImageSummary.h"
#include "image/BuildImage.h"
#include "image/ImageTarget.h"

namespace zuv::catalogue {

// Writes `layout` once more, into a digest alone, from its open sources: the very bytes a write
// from the same layout put on its card (zeros where a source could not be read in full, as the
// write left them). Fails where the write gave up, with its message and the system's reason.
Result<ImageSummary> SummariseLayout(const ImageLayout& layout);

// `open`, each target it opens also digesting what is written to it, as it goes: `digest` is
// made for the image's length once a target opens, and takes every byte in order (a range the
// system copies between files is read once more from its source, where it is still in the
// cache, on a thread of the target's own while the system copies the next). Finish it once the
// write is done: it then summarises what the target was given, so that the image need not be
// read back to be recorded. `digest` outlives the targets.
TargetOpener DigestingWrites(TargetOpener open, std::unique_ptr<ImageDigest>& digest);

}  // namespace zuv::catalogue
