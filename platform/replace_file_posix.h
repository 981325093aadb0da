// The POSIX replacement of a file as a whole, behind platform::ReplaceFile, with the few
// file-system calls it makes open to fault injection in its tests.
#ifndef TAVO_PLATFORM_REPLACE_FILE_POSIX_H_
#define TAVO_PLATFORM_REPLACE_FILE_POSIX_H_

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace tavo::platform {

// The few file-system calls a save makes; tests put faults in through it. Each returns what the
// POSIX call does (-1 with errno on failure).
class SaveFileSystem {
 public:
  virtual ~SaveFileSystem() = default;
  // An unnamed file in `dir` where `unnamed` asks for one and the platform has them (O_TMPFILE),
  // else a new named one whose path goes to `*named`.
  virtual int OpenTemporary(const std::string& dir, const std::string& name_prefix, bool unnamed,
                            std::string* named);
  virtual ssize_t Write(int fd, const void* data, std::size_t size);
  virtual int Chmod(int fd, mode_t mode);
  virtual int Chown(int fd, uid_t uid, gid_t gid);
  // Gives `to` the extended attributes (and so the access control list) of the file `from`.
  virtual int CopyAttributes(const std::string& from, int to);
  virtual int Sync(int fd);
  // Gives the unnamed file `fd` the name `path`.
  virtual int Link(int fd, const std::string& path);
  virtual int Close(int fd);
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int Unlink(const std::string& path);
  virtual int SyncDirectory(const std::string& dir);
};

SaveFileSystem& PosixSaveFileSystem();

// Takes the next piece of a file's content; false if it could not be written.
using ByteWriter = std::function<bool(std::string_view)>;
// Produces a file's content through the writer it is given; false on any failure.
using ContentProducer = std::function<bool(const ByteWriter&)>;

// Writes `bytes` to a new file beside the one `path` names (following symbolic links), flushes it
// to disk and renames it over the old one, which keeps its permissions and, where the process may
// keep them, its owner. On failure the old file is as it was and no new file remains. Files that
// an earlier save of the same target left behind when it was killed are removed.
// With `expected`, the save fails (errno ESTALE) unless the path still leads to that file, when
// it starts and when the new file is ready. A file that this process could not write where it
// stands (no write permission) is not replaced either.
bool ReplaceFileAtomically(const char* path, const ContentProducer& produce,
                           SaveFileSystem& fs = PosixSaveFileSystem(),
                           const FileIdentity* expected = nullptr);
bool ReplaceFileAtomically(const char* path, std::string_view bytes,
                           SaveFileSystem& fs = PosixSaveFileSystem(),
                           const FileIdentity* expected = nullptr);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_REPLACE_FILE_POSIX_H_
