// Linux: the drawing libraries (fontconfig, FreeType, libpng) are loaded when a listing is first
// drawn, so that the commands that never draw one never map them: each costs every start of the
// tool time and memory.
#pragma once

#include <optional>

namespace zuv::listing {

// The address of the function `name` in the shared library `soname`, loaded on the first call
// (RTLD_NOW, never unloaded); null where the library can't be loaded or lacks the name.
void* LoadedFunction(const char* soname, const char* name);

}  // namespace zuv::listing

// Declares `struct TYPE` with a member for each function of LIST (an X-macro of names), of the
// function's own type and name, and `const TYPE* LOADER()`: the functions, looked up in SONAME
// on the first call only, or null where any is missing.
#define ZUV_LOADED_FUNCTIONS(TYPE, LOADER, SONAME, LIST)                       \
  struct TYPE {                                                                \
    LIST(ZUV_LOADED_MEMBER)                                                    \
  };                                                                           \
  const TYPE* LOADER() {                                                       \
    static const std::optional<TYPE> functions = []() -> std::optional<TYPE> { \
      constexpr const char* soname = SONAME;                                   \
      TYPE loaded;                                                             \
      bool complete = true;                                                    \
      LIST(ZUV_LOADED_RESOLVE)                                                 \
      if (!complete) return std::nullopt;                                      \
      return loaded;                                                           \
    }();                                                                       \
    return functions ? &*functions : nullptr;                                  \
  }
#define ZUV_LOADED_MEMBER(name) decltype(&::name) name = nullptr;
#define ZUV_LOADED_RESOLVE(name)                                                          \
  loaded.name =                                                                           \
      reinterpret_cast<decltype(&::name)>(::zuv::listing::LoadedFunction(soname, #name)); \
  complete = complete && loaded.name != nullptr;
