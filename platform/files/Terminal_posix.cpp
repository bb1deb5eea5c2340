#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/Terminal.h"
#include "platform/files/UniqueFd.h"

namespace zuv::platform {

bool IsTerminal(StandardStream stream) {
  const int fd = stream == StandardStream::Input    ? STDIN_FILENO
                 : stream == StandardStream::Output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  return ::isatty(fd) == 1;
}

bool ShowsEscapes(StandardStream stream) {
  return IsTerminal(stream);
}

void WriteUtf8ToConsole() {}

void OpenClosedStandardStreams() {
  // Goes upwards because open returns the lowest free number: with 0 and 2 closed, the first open
  // gives 0 and the next gives 2.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    UniqueFd opened(::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY));
    // Opened into the free slot itself, it stays there; elsewhere it is copied in.
    if (opened.Get() == fd) {
      // Released so that the owner's destructor doesn't close the slot just filled.
      opened.Release();
    } else if (opened) {
      ::dup2(opened.Get(), fd);
    }
  }
}

}  // namespace zuv::platform
