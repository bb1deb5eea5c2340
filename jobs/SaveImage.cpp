#include "jobs/SaveImage.h"

namespace zuv::jobs {

BuildResult SaveImageFile(const BuildRequest& request, const TargetOpener& open,
                          BuildReporter& reporter) {
  return BuildImage(request, open, reporter);
}

}  // namespace zuv::jobs
