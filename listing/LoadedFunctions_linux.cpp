#include <dlfcn.h>

#include "listing/LoadedFunctions.h"

namespace zuv::listing {

void* LoadedFunction(const char* soname, const char* name) {
  // A library already loaded is found again, not loaded anew.
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  return library ? ::dlsym(library, name) : nullptr;
}

}  // namespace zuv::listing
