/*
 * Takes an exclusive flock on the file a path names and holds it until destruction. Where opening
 * or locking fails, the constructor returns without setting handle_.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace tavo::platform {

TargetLock::TargetLock(const char* path) {
  for (;;) {
    // O_NONBLOCK keeps open from waiting on a FIFO; flock below still blocks.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return;
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd);
        return;
      }
    }
    struct stat locked;
    struct stat named;
    if (fstat(fd, &locked) == 0 && stat(path, &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      handle_ = fd;
      return;
    }
    close(fd);  // replaced while we waited: lock the file that is there now
  }
}

TargetLock::~TargetLock() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
}

}  // namespace tavo::platform
