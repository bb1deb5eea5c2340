// Saving an image as a file, as the window's save button and `zuvimage build` do.
#pragma once

#include "image/BuildImage.h"
#include "image/ImageTarget.h"

namespace zuv::jobs {

// Builds `request` into the file `request.target` through `open`, a file target that replaces
// the file only once the whole image is in it; "Image saved!" once it is.
BuildResult SaveImageFile(const BuildRequest& request, const TargetOpener& open,
                          BuildReporter& reporter);

}  // namespace zuv::jobs
