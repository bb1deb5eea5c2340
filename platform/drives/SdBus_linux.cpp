/*
 * Loads libsystemd at run time and fills a table of its bus functions, complete or not at all.
 */
#include <dlfcn.h>

#include <optional>

#include "platform/drives/SdBus.h"

namespace zuv::platform {

namespace {

std::optional<SdBus> Load() {
  // RTLD_NOW makes unresolved symbols fail here rather than in a later call; RTLD_NODELETE keeps
  // the library mapped even after dlclose.
  void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!library) return std::nullopt;
  SdBus functions;
  bool complete = true;
#define ZUV_SD_BUS_RESOLVE(name)                                                                  \
  functions.name = reinterpret_cast<decltype(functions.name)>(::dlsym(library, "sd_bus_" #name)); \
  complete = complete && functions.name != nullptr;
  ZUV_SD_BUS_FUNCTIONS(ZUV_SD_BUS_RESOLVE)
#undef ZUV_SD_BUS_RESOLVE
  if (!complete) {
    ::dlclose(library);
    return std::nullopt;
  }
  return functions;
}

}  // namespace

const SdBus* LoadSdBus() {
  // A failed load is remembered too, so it isn't tried again.
  static const std::optional<SdBus> functions = Load();
  return functions ? &*functions : nullptr;
}

}  // namespace zuv::platform
