/*
 * Asks the C runtime whether a standard stream's descriptor is a character device; _isatty may
 * answer with any nonzero value, not just 1.
 */
#include <io.h>
#include <stdio.h>

#include "Terminal.h"

namespace zuv::platform {

void OpenClosedStandardStreams() {}

bool IsTerminal(StandardStream stream) {
  FILE* file = stream == StandardStream::Input    ? stdin
               : stream == StandardStream::Output ? stdout
                                                  : stderr;
  return _isatty(_fileno(file)) != 0;
}

}  // namespace zuv::platform
