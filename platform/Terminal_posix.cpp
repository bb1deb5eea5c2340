/*
 * Tells whether a standard stream is a terminal by asking isatty about its descriptor; a closed
 * descriptor counts as none.
 */
#include <unistd.h>

#include "Terminal.h"

namespace zuv::platform {

bool IsTerminal(StandardStream stream) {
  const int fd = stream == StandardStream::Input    ? STDIN_FILENO
                 : stream == StandardStream::Output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

}  // namespace zuv::platform
