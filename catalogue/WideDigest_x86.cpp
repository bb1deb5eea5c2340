// Built for every x86 processor: asks this one whether it has AVX2 before any of it runs.
#include "catalogue/WideDigest.h"

namespace zuv::catalogue {

StateUpdate WideUpdate() {
  return __builtin_cpu_supports("avx2") ? Avx2Update : nullptr;
}

}  // namespace zuv::catalogue
