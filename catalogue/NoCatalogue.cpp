// A build without SQLite: there is no catalogue, and the tool works without it.
#include "catalogue/Catalogue.h"

namespace zuv::catalogue {

Result<OpenedCatalogue> OpenCatalogue(const std::string& folder) {
  (void)folder;
  return Result<OpenedCatalogue>::Failure(ErrorKind::Unavailable, "this build has no catalogue");
}

}  // namespace zuv::catalogue
