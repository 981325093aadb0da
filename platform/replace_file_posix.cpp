#include "platform/replace_file_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tavo::platform {
namespace {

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
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

constexpr std::string_view kTemporaryTag = ".tavo-save-";
constexpr std::size_t kUniqueLength = 6;  // the XXXXXX that mkostemp fills in
constexpr std::string_view kUniqueTemplate = "XXXXXX";

bool IsUniqueSuffix(std::string_view suffix) {
  if (suffix.size() != kUniqueLength) return false;
  for (const char c : suffix) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Saves run under the target's lock, so a temporary file of this target that exists now was left
// by a run that was killed. Only what is provably such a file goes: a regular file of this
// process's user, named as a save names its temporaries and as mkostemp completes them.
void RemoveLeftovers(SaveFileSystem& fs, const std::string& dir, const std::string& prefix) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix) || !IsUniqueSuffix(name.substr(prefix.size()))) continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid()) {
      fs.Unlink(path);
    }
  }
  closedir(listing);
}

// Gives the new file the extended attributes of the old one, which carry its access control list
// among others. Those of the security and trusted namespaces are the system's to set, and one that
// may not be copied is left to it; any other that cannot be copied fails the save, since the
// file would otherwise lose who may read or write it.
bool CopyExtendedAttributes(const std::string& from, int to) {
  const ssize_t size = listxattr(from.c_str(), nullptr, 0);
  if (size < 0) return errno == ENOTSUP;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t listed = listxattr(from.c_str(), names.data(), names.size());
  if (listed < 0) return false;
  names.resize(static_cast<std::size_t>(listed));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    const bool systems = name.starts_with("security.") || name.starts_with("trusted.");
    const ssize_t length = getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) {
      if (systems) continue;
      return false;
    }
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t read = getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (read < 0 && !systems) return false;
    if (read < 0) continue;
    value.resize(static_cast<std::size_t>(read));
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && !systems) return false;
  }
  return true;
}

}  // namespace

int SaveFileSystem::OpenTemporary(const std::string& dir, const std::string& name_prefix,
                                  bool unnamed, std::string* named) {
  named->clear();
#ifdef O_TMPFILE
  if (unnamed) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return -1;
  }
#endif
  *named = dir + "/" + name_prefix + std::string(kUniqueTemplate);
  return mkostemp(named->data(), O_CLOEXEC);
}

ssize_t SaveFileSystem::Write(int fd, const void* data, std::size_t size) {
  return write(fd, data, size);
}
int SaveFileSystem::Chmod(int fd, mode_t mode) { return fchmod(fd, mode); }
int SaveFileSystem::Chown(int fd, uid_t uid, gid_t gid) { return fchown(fd, uid, gid); }
int SaveFileSystem::CopyAttributes(const std::string& from, int to) {
  return CopyExtendedAttributes(from, to) ? 0 : -1;
}
int SaveFileSystem::Sync(int fd) { return fsync(fd); }
int SaveFileSystem::Link(int fd, const std::string& path) {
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

bool ReplaceFileAtomically(const char* path, std::string_view bytes, SaveFileSystem& fs,
                           const FileIdentity* expected) {
  return ReplaceFileAtomically(
      path, [bytes](const ByteWriter& write) { return write(bytes); }, fs, expected);
}

bool ReplaceFileAtomically(const char* path, const ContentProducer& produce, SaveFileSystem& fs,
                           const FileIdentity* expected) {
  // The first call that fails says why; what is cleaned up after it must not overwrite that.
  int error = 0;
  auto step = [&error](bool succeeded) {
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
  auto same_file = [expected](const struct stat& st) {
    return expected == nullptr || (static_cast<std::uint64_t>(st.st_dev) == expected->device &&
                                   static_cast<std::uint64_t>(st.st_ino) == expected->inode);
  };
  // The file written is the one that was read, never another that the path leads to now.
  if (!same_file(old_stat)) {
    errno = ESTALE;
    return false;
  }
  // A file that could not be written where it stands is not replaced either.
  if (!step(faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0)) return fail();
  const std::string dir = DirectoryOf(target);
  const std::string prefix = "." + BaseName(target) + std::string(kTemporaryTag);
  RemoveLeftovers(fs, dir, prefix);

  for (bool unnamed : {true, false}) {
    error = 0;
    std::string named;
    errno = 0;
    const int fd = fs.OpenTemporary(dir, prefix, unnamed, &named);
    if (!step(fd >= 0)) return fail();
    unnamed = named.empty();
    bool ok = step(produce([&fs, fd](std::string_view piece) { return WriteAll(fs, fd, piece); }));
    // Owner first: giving a file away clears its set-user-ID and set-group-ID bits, which the
    // mode then sets again. Only a privileged process may give a file away at all.
    if (ok && (old_stat.st_uid != geteuid() || old_stat.st_gid != getegid())) {
      fs.Chown(fd, old_stat.st_uid, old_stat.st_gid);
    }
    ok = ok && step(fs.Chmod(fd, old_stat.st_mode & 07777) == 0) &&
         step(fs.CopyAttributes(target, fd) == 0) && step(fs.Sync(fd) == 0);
    bool link_failed = false;
    if (ok && unnamed) {
      // Named only now, when it is whole; a run killed before this leaves nothing behind.
      std::string link_path = dir + "/" + prefix + std::string(kUniqueTemplate);
      const int probe = mkostemp(link_path.data(), O_CLOEXEC);
      if (step(probe >= 0)) {
        close(probe);
        unlink(link_path.c_str());
        ok = fs.Link(fd, link_path) == 0;
        if (ok) named = link_path;
        link_failed = !ok;
      } else {
        ok = false;
      }
    }
    ok = step(fs.Close(fd) == 0) && ok;
    // Naming an unnamed file goes through /proc, which a chroot may lack: write a named one.
    if (link_failed) continue;
    struct stat now;
    if (ok && (stat(target.c_str(), &now) != 0 || now.st_ino != old_stat.st_ino ||
               now.st_dev != old_stat.st_dev)) {
      errno = ESTALE;
      step(false);
      ok = false;
    }
    ok = ok && step(fs.Rename(named, target) == 0);
    if (!ok) {
      if (!named.empty()) fs.Unlink(named);
      return fail();
    }
    fs.SyncDirectory(dir);
    return true;
  }
  return fail();
}

}  // namespace tavo::platform
