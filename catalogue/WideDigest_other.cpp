// Processors with no wider variant built: the digest's own update serves.
#include "catalogue/WideDigest.h"

namespace zuv::catalogue {

StateUpdate WideUpdate() {
  return nullptr;
}

}  // namespace zuv::catalogue
