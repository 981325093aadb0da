/*
 * Makes the POSIX system calls behind a save, a creation and a target's lock, and turns each
 * failure into a Status from errno. A save gets a temporary file beside its target, writes it,
 * gives it owner, mode and extended attributes, syncs and closes it, then renames it over the
 * target and syncs the folder. The order is the caller's to keep, since the calls hold no state
 * and pass descriptors around as FileHandle values. A lock is an flock on the target itself, so
 * the caller compares the handle's identity with the path's afterwards.
 */
#include "platform/replace_file_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace tavo::platform {
namespace {

// Callers branch on the codes chosen here: kExists from a link, for one, means the name is taken,
// while other link failures make a creation try a named file.
Status FromErrno(int code) {
  Status::Code error = Status::Code::kIoError;
  switch (code) {
    case ENOENT:
      error = Status::Code::kNotFound;
      break;
    case EEXIST:
      error = Status::Code::kExists;
      break;
    case EACCES:
    case EPERM:
      error = Status::Code::kAccessDenied;
      break;
    case EOPNOTSUPP:
      error = Status::Code::kNotSupported;
      break;
    default:
      break;
  }
  // An errno of 0 would read as success in the text, so it is reported with the words of EIO.
  return Status::Error(error, std::strerror(code != 0 ? code : EIO));
}

// The result of a call that gives 0 on success and -1 with errno on failure.
Status Checked(int result) { return result == 0 ? Status::Ok() : FromErrno(errno); }

int Fd(FileHandle file) { return static_cast<int>(file); }

FileStatus StatusFrom(const struct stat& st) {
  FileStatus status;
  status.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  // Drops the file type bits and keeps the permission, set-ID and sticky bits: 0100604 becomes
  // 0604.
  status.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.owner = static_cast<std::uint32_t>(st.st_uid);
  status.group = static_cast<std::uint32_t>(st.st_gid);
  return status;
}

constexpr std::string_view kUniqueTemplate = "XXXXXX";  // what mkostemp fills in

// Gives the new file the extended attributes of the old one, which carry its access control list
// among others. Those of the security and trusted namespaces are the system's to set, and one that
// may not be copied is left to it; any other that cannot be copied fails the save, since the
// file would otherwise lose who may read or write it.
bool CopyExtendedAttributes(const std::string& from, int to) {
  // Each list and value is fetched twice, first with no buffer to learn its size, then for real.
  // One that grew in between fails with ERANGE; one that shrank is cut by the resize.
  const ssize_t size = listxattr(from.c_str(), nullptr, 0);
  // A file system without extended attributes has none to lose, so that counts as copied.
  if (size < 0) return errno == ENOTSUP;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t listed = listxattr(from.c_str(), names.data(), names.size());
  if (listed < 0) return false;
  names.resize(static_cast<std::size_t>(listed));
  for (std::size_t at = 0; at < names.size();) {
    // The names lie end to end, each closed by a null byte: for "user.a" and "user.b", `at` goes
    // 0, 7, 14 and stops.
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

Status PosixFileCalls::ResolvePath(const std::string& path, std::string& resolved) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return FromErrno(errno);
  resolved = buffer;
  return Status::Ok();
}

// Without `follow_links` a symbolic link is described itself and so is not regular, which keeps
// the removal of leftovers off links.
Status PosixFileCalls::StatusOf(const std::string& path, bool follow_links, FileStatus& status) {
  struct stat st;
  if ((follow_links ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) {
    return FromErrno(errno);
  }
  status = StatusFrom(st);
  return Status::Ok();
}

Status PosixFileCalls::CheckWritable(const std::string& path) {
  // AT_EACCESS asks for the effective user and group, the ones that opening the file would be
  // judged by.
  return Checked(faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS));
}

void PosixFileCalls::ProcessOwner(std::uint32_t& owner, std::uint32_t& group) {
  owner = static_cast<std::uint32_t>(geteuid());
  group = static_cast<std::uint32_t>(getegid());
}

std::uint32_t PosixFileCalls::CreationMode() {
  // The umask is read by setting it; the tool runs on one thread.
  const mode_t mask = umask(022);
  umask(mask);
  // With a umask of 022 this gives 0644.
  return 0666 & ~static_cast<std::uint32_t>(mask);
}

Status PosixFileCalls::ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return FromErrno(errno);
  names.clear();
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(listing);
  return Status::Ok();
}

Status PosixFileCalls::OpenTemporary(const std::string& dir, const std::string& prefix,
                                     bool unnamed, FileHandle& file, std::string& named) {
  // An empty `named` is how the caller learns that the file has no name yet and must be linked.
  named.clear();
#ifdef O_TMPFILE
  if (unnamed) {
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
      file = fd;
      return Status::Ok();
    }
    // These errors can mean that the kernel or file system has no O_TMPFILE, so a named file is
    // tried. A folder that is really missing fails again there with ENOENT.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) {
      return FromErrno(errno);
    }
  }
#endif
  std::string path = dir + "/" + prefix + std::string(kUniqueTemplate);
  // mkostemp writes the six unique characters over the template inside `path`, so `path` then
  // holds the file's real name.
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  file = fd;
  named = std::move(path);
  return Status::Ok();
}

// May take fewer bytes than given; the caller goes on from `written`. Only an interrupted call is
// repeated here.
Status PosixFileCalls::Write(FileHandle file, std::string_view bytes, std::size_t& written) {
  for (;;) {
    const ssize_t n = write(Fd(file), bytes.data(), bytes.size());
    if (n >= 0) {
      written = static_cast<std::size_t>(n);
      return Status::Ok();
    }
    if (errno != EINTR) return FromErrno(errno);
  }
}

Status PosixFileCalls::SetOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) {
  return Checked(fchown(Fd(file), static_cast<uid_t>(owner), static_cast<gid_t>(group)));
}

// Unlike the mode given to open, fchmod's is not cut by the umask.
Status PosixFileCalls::SetMode(FileHandle file, std::uint32_t mode) {
  return Checked(fchmod(Fd(file), static_cast<mode_t>(mode)));
}

Status PosixFileCalls::CopyAttributes(const std::string& from, FileHandle to) {
  return CopyExtendedAttributes(from, Fd(to)) ? Status::Ok() : FromErrno(errno);
}

Status PosixFileCalls::Sync(FileHandle file) { return Checked(fsync(Fd(file))); }

// Names an unnamed file through its /proc entry, which is a symbolic link and must be followed to
// reach the file. An existing `path` is refused with EEXIST, never replaced.
Status PosixFileCalls::Link(FileHandle file, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(Fd(file));
  return Checked(linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW));
}

Status PosixFileCalls::LinkName(const std::string& from, const std::string& to) {
  return Checked(link(from.c_str(), to.c_str()));
}

Status PosixFileCalls::Close(FileHandle file) { return Checked(close(Fd(file))); }

Status PosixFileCalls::Rename(const std::string& from, const std::string& to) {
  return Checked(rename(from.c_str(), to.c_str()));
}

Status PosixFileCalls::Unlink(const std::string& path) { return Checked(unlink(path.c_str())); }

Status PosixFileCalls::SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  // The result is taken before close, which could change errno.
  const Status synced = Checked(fsync(fd));
  close(fd);
  return synced;
}

Status PosixFileCalls::OpenForLock(const std::string& path, FileHandle& file) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; it does not affect flock,
  // which still waits.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return FromErrno(errno);
  file = fd;
  return Status::Ok();
}

Status PosixFileCalls::LockExclusive(FileHandle file) {
  while (flock(Fd(file), LOCK_EX) != 0) {
    if (errno != EINTR) return FromErrno(errno);
  }
  return Status::Ok();
}

// Describes the open file even after its path was given to another, which shows a waiting locker
// that its lock is on a replaced file.
Status PosixFileCalls::IdentityOfHandle(FileHandle file, FileIdentity& identity) {
  struct stat st;
  if (fstat(Fd(file), &st) != 0) return FromErrno(errno);
  identity = StatusFrom(st).identity;
  return Status::Ok();
}

PosixFileCalls& RealPosixFileCalls() {
  static PosixFileCalls calls;
  return calls;
}

}  // namespace tavo::platform
