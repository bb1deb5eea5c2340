// Saving an image as a file, as the window's save button and `zuvimage build` do.
#pragma once

#include <string>

#include "image/BuildImage.h"
#include "image/ImageTarget.h"
#include "platform/files/AtomicFile.h"

namespace zuv::jobs {

// Builds `request` into the file `request.target` through `open`, a file target that replaces
// the file only once the whole image is in it; "Image saved!" once it is. A new file's save first
// removes the temporary files that runs stopped past any cleaning up left beside it, and says so
// in a note (LeftoversNote).
BuildResult SaveImageFile(const BuildRequest& request, const TargetOpener& open,
                          BuildReporter& reporter);

// "removed 2 temporary files that runs stopped before finishing left in FOLDER"; empty where
// none was removed.
std::string LeftoversNote(const platform::Leftovers& leftovers);

}  // namespace zuv::jobs
