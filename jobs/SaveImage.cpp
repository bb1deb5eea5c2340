/*
 * Runs a build through the caller's opener, after clearing and reporting stopped runs' leftovers
 * where the file is new.
 */
#include "jobs/SaveImage.h"

namespace zuv::jobs {

BuildResult SaveImageFile(const BuildRequest& request, const TargetOpener& open,
                          BuildReporter& reporter) {
  // Done before BuildImage, so that the note comes ahead of whatever the build reports.
  if (request.mode == BuildMode::Create) {
    const std::string note = LeftoversNote(platform::RemoveLeftovers(request.target, {}));
    if (!note.empty()) reporter.ShowNote(note);
  }
  return BuildImage(request, open, reporter);
}

std::string LeftoversNote(const platform::Leftovers& leftovers) {
  if (leftovers.removed == 0) return {};
  const bool one = leftovers.removed == 1;
  return "removed " + std::to_string(leftovers.removed) + " temporary file" + (one ? "" : "s") +
         " that " + (one ? "a run" : "runs") + " stopped before finishing left in " +
         leftovers.folder;
}

}  // namespace zuv::jobs
