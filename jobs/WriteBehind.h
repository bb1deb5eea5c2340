// A card's writes on a thread of their own, so that the builder reads and digests the next
// piece while the card takes the one before: a write past the system's cache returns only once
// its bytes reached the card, and the two would otherwise take turns.
//
// Each piece is copied into one of two buffers used again and again, so that the builder may
// reuse its own at once and the card goes on to the next piece without waiting for it; a Write
// returns once the card has taken every piece before the one it handed over, so that the
// builder runs ahead of the card by that piece at most, and its progress follows the card. A piece
// the card refuses fails the next Write or the Commit, and nothing after it is written; Commit
// returns once every piece is written, then commits the card's target on the caller's thread. The
// inner target is used by one thread at a time.
#pragma once

#include <memory>

#include "image/ImageTarget.h"

namespace zuv::jobs {

// `inner`, written behind as above.
std::unique_ptr<ImageTarget> WritingBehind(std::unique_ptr<ImageTarget> inner);

}  // namespace zuv::jobs
