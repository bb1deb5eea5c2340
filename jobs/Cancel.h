// Stopping a job that writes: the front end cancels the token on its own thread, and the job's
// target asks it before each piece it writes, so that the write stops at the next piece. A job
// that reads sources asks it the same way before each read.
#pragma once

#include <atomic>

#include "image/ImageSource.h"
#include "image/ImageTarget.h"

namespace zuv::jobs {

// The reason a cancelled write gives in place of the system's.
constexpr const char* kCancelled = "cancelled";

class CancelToken {
 public:
  // Any thread.
  void Cancel() { cancelled_.store(true); }
  bool Cancelled() const { return cancelled_.load(); }

 private:
  std::atomic<bool> cancelled_{false};
};

// `open`'s targets, each refusing its next piece and its commit once `token` is cancelled, with
// kCancelled as the reason: what was written stays, nothing more is, and a file target that
// replaces its file only on commit leaves the old file as it was. `token` outlives the targets.
TargetOpener Cancellable(TargetOpener open, const CancelToken& token);

// `open`'s sources, each refusing its next read once `token` is cancelled, with kCancelled as the
// reason, and `open` itself refusing to open more. `token` outlives the sources.
SourceOpener Cancellable(SourceOpener open, const CancelToken& token);

}  // namespace zuv::jobs
