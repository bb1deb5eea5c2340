// Linux: the bus functions of libsystemd, loaded when a drive list first needs them, so that
// commands that never reach the disk service never map the library.
#pragma once

#include <systemd/sd-bus.h>

namespace zuv::platform {

// Each member is the sd_bus_ function of the same name without its prefix (open_system is
// sd_bus_open_system).
#define ZUV_SD_BUS_FUNCTIONS(X)                  \
  X(open_system)                                 \
  X(flush_close_unref)                           \
  X(set_allow_interactive_authorization)         \
  X(is_open)                                     \
  X(call)                                        \
  X(process)                                     \
  X(get_fd)                                      \
  X(get_events)                                  \
  X(add_match)                                   \
  X(match_signal)                                \
  X(slot_unref)                                  \
  X(error_free)                                  \
  X(error_has_name)                              \
  X(message_new_method_call)                     \
  X(message_set_allow_interactive_authorization) \
  X(message_unref)                               \
  X(message_append)                              \
  X(message_read)                                \
  X(message_read_basic)                          \
  X(message_read_array)                          \
  X(message_read_strv)                           \
  X(message_enter_container)                     \
  X(message_exit_container)                      \
  X(message_at_end)                              \
  X(message_peek_type)                           \
  X(message_skip)

struct SdBus {
#define ZUV_SD_BUS_MEMBER(name) decltype(&::sd_bus_##name) name = nullptr;
  ZUV_SD_BUS_FUNCTIONS(ZUV_SD_BUS_MEMBER)
#undef ZUV_SD_BUS_MEMBER
};

// The functions, loaded from "libsystemd.so.0" and resolved on the first call only (safe from
// any thread); null where the library can't be loaded or lacks one of them. Never unloaded.
const SdBus* LoadSdBus();

// The functions, for code that runs only once LoadSdBus() has given them (a UDisks2 service
// exists only then: ConnectUDisks2).
inline const SdBus& Sd() {
  return *LoadSdBus();
}

}  // namespace zuv::platform
