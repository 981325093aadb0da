/*
 * Replaces a file by writing a temporary one in the same directory and renaming it over the
 * target. ReplaceFile drives the order: resolve the path, clear leftovers, write, set mode and
 * owner, flush, give the file a name if it has none, close, rename, flush the directory. The
 * system calls that change something mostly go through SaveFileSystem, so that a caller can
 * substitute its own. An empty name from OpenTemporary tells ReplaceFile that the file has yet to
 * be linked.
 */
#include "xml/file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace tavo::xml {
namespace {

// Gives "/a" for "/a/b.xml", "/" for "/b.xml" and "." for a bare name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool WriteAll(SaveFileSystem& fs, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = fs.Write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that takes nothing would otherwise repeat forever.
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Saves run under the target's lock, so a temporary file of this target that exists now was left
// by a run that was killed.
void RemoveLeftovers(SaveFileSystem& fs, const std::string& dir, const std::string& prefix) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    // The six characters are those mkostemp puts in place of XXXXXX: for db.xml the prefix
    // ".db.xml.tavo-" has 13, so only names of 19 match.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      fs.Unlink(dir + "/" + name);
    }
  }
  closedir(listing);
}

}  // namespace

int SaveFileSystem::OpenTemporary(const std::string& dir, const std::string& name_prefix,
                                  std::string* named) {
  named->clear();
#ifdef O_TMPFILE
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // These errors can mean that the kernel or the file system has no unnamed files, so a named one
  // is tried; others, such as EACCES, go to the caller.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return -1;
#endif
  *named = dir + "/" + name_prefix + "XXXXXX";
  return mkostemp(named->data(), O_CLOEXEC);
}

ssize_t SaveFileSystem::Write(int fd, const void* data, std::size_t size) {
  return write(fd, data, size);
}
int SaveFileSystem::Chmod(int fd, mode_t mode) { return fchmod(fd, mode); }
int SaveFileSystem::Chown(int fd, uid_t uid, gid_t gid) { return fchown(fd, uid, gid); }
int SaveFileSystem::Sync(int fd) { return fsync(fd); }
int SaveFileSystem::Link(int fd, const std::string& path) {
  // The entry in /proc is a symbolic link to the open file, and following it gives a name to a
  // file that has none.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}
int SaveFileSystem::Close(int fd) { return close(fd); }
int SaveFileSystem::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str());
}
int SaveFileSystem::Unlink(const std::string& path) { return unlink(path.c_str()); }
int SaveFileSystem::SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = fsync(fd);
  close(fd);
  return result;
}

SaveFileSystem& PosixSaveFileSystem() {
  static SaveFileSystem posix;
  return posix;
}

bool ReplaceFile(const char* path, std::string_view bytes, SaveFileSystem& fs) {
  return ReplaceFile(
      path, [bytes](const ByteWriter& write) { return write(bytes); }, fs);
}

bool ReplaceFile(const char* path, const ContentProducer& produce, SaveFileSystem& fs) {
  // The first call that fails says why; what is cleaned up after it must not overwrite that.
  int error = 0;
  auto step = [&error](bool succeeded) {
    // If a write fails with ENOSPC and the close after it with EIO, ENOSPC is reported. A failure
    // that leaves errno at zero becomes EIO.
    if (!succeeded && error == 0) error = errno != 0 ? errno : EIO;
    return succeeded;
  };
  auto fail = [&error] {
    errno = error;
    return false;
  };
  // The file a symbolic link names is the one replaced; the link stays a link.
  char resolved[PATH_MAX];
  if (!step(realpath(path, resolved) != nullptr)) return fail();
  const std::string target = resolved;
  struct stat old_stat;
  if (!step(stat(target.c_str(), &old_stat) == 0)) return fail();
  if (!S_ISREG(old_stat.st_mode)) {
    errno = S_ISDIR(old_stat.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  const std::string dir = DirectoryOf(target);
  const std::string prefix = "." + BaseName(target) + ".tavo-";
  RemoveLeftovers(fs, dir, prefix);

  std::string named;
  // Cleared so that an error ignored while removing leftovers is not taken for the reason of a
  // later failure.
  errno = 0;
  const int fd = fs.OpenTemporary(dir, prefix, &named);
  if (!step(fd >= 0)) return fail();
  bool ok = step(produce([&fs, fd](std::string_view piece) { return WriteAll(fs, fd, piece); })) &&
            step(fs.Chmod(fd, old_stat.st_mode & 07777) == 0);
  if (ok && (old_stat.st_uid != geteuid() || old_stat.st_gid != getegid())) {
    // Only a privileged process may give a file away; the content and mode are what matter.
    fs.Chown(fd, old_stat.st_uid, old_stat.st_gid);
  }
  // The content must be on disk before the rename, or a crash could leave the target's name on an
  // incomplete file.
  ok = ok && step(fs.Sync(fd) == 0);
  if (ok && named.empty()) {
    // Named only now, when it is whole; a run killed before this leaves nothing behind.
    std::string link_path = dir + "/" + prefix + "XXXXXX";
    // linkat refuses a name that exists, so mkostemp finds a free one and its empty file is
    // removed again before the link.
    const int probe = mkostemp(link_path.data(), O_CLOEXEC);
    if (step(probe >= 0)) {
      close(probe);
      unlink(link_path.c_str());
      ok = step(fs.Link(fd, link_path) == 0);
      if (ok) named = link_path;
    } else {
      ok = false;
    }
  }
  // The close stands first so that it runs after a failed step too; its own failure also stops the
  // rename.
  ok = step(fs.Close(fd) == 0) && ok;
  ok = ok && step(fs.Rename(named, target) == 0);
  if (!ok) {
    // An unnamed file vanished when it was closed; only a named one has to be removed.
    if (!named.empty()) fs.Unlink(named);
    return fail();
  }
  // The new content is already in place here, so a failure to flush the directory is not reported
  // as a failed replacement.
  fs.SyncDirectory(dir);
  return true;
}

}  // namespace tavo::xml
