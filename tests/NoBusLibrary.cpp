// A library named as the bus library but without its functions: the tool loading it must go
// on without the disk service. Where NO_BUS_LIBRARY_MARK names a file, loading it creates that
// file, so that a test sees which commands load the library at all.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

struct Mark {
  Mark() {
    if (const char* path = std::getenv("NO_BUS_LIBRARY_MARK")) {
      const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) ::close(fd);
    }
  }
} mark;

}  // namespace
