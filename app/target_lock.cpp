/*
 * Takes an flock on the file and keeps its descriptor open, since closing it in the destructor is
 * what releases the lock.
 */
#include "app/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavo {

TargetLock::TargetLock(const char* path) {
  for (;;) {
    // O_NONBLOCK keeps the open itself from hanging on a FIFO; flock below still waits.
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
    // If a rename put inode 8 at the path while we waited on inode 7, our lock would not exclude a
    // run that opens 8.
    if (fstat(fd, &locked) == 0 && stat(path, &named) == 0 && locked.st_dev == named.st_dev &&
        locked.st_ino == named.st_ino) {
      fd_ = fd;
      return;
    }
    close(fd);  // replaced while we waited: lock the file that is there now
  }
}

TargetLock::~TargetLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace tavo
