#include "xml/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace tavo::xml {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool ReplaceFile(const char* path, std::string_view bytes) {
  // The file a symbolic link names is the one replaced; the link stays a link.
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return false;
  const std::string target = resolved;
  struct stat old_stat;
  if (stat(target.c_str(), &old_stat) != 0 || !S_ISREG(old_stat.st_mode)) return false;

  std::string temp = DirectoryOf(target) + "/.tavo-projects-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, bytes) && fchmod(fd, old_stat.st_mode & 07777) == 0;
  if (ok && fchown(fd, old_stat.st_uid, old_stat.st_gid) != 0) {
    // Another owner may not be given away; the content and permissions still are what matter.
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  const int dir = open(DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

}  // namespace tavo::xml
