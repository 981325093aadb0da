// The file calls that a save and a target's lock make, one interface for each platform's set, so
// that the logic above them (save_logic.h) is written once and runs against the real calls of the
// system or against the in-memory fake of the tests. Paths are UTF-8; no system type appears.
#ifndef TAVO_PLATFORM_FILE_OPERATIONS_H_
#define TAVO_PLATFORM_FILE_OPERATIONS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "platform/platform.h"

namespace tavo::platform {

// Every call gives Ok or the system's refusal, with the system's words as its cause; the codes
// that the logic tells apart are kNotFound, kExists, kNotSupported, kInUse and kAccessDenied, and
// any other refusal is kIoError.

// An open file, lock or mutex as the calls hand it out; what it means is theirs.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoHandle = -1;

struct FileStatus {
  FileIdentity identity;
  bool regular = false;
  bool directory = false;
  std::uint32_t mode = 0;  // permission bits, set-ID and sticky bits included
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
};

// The calls of a POSIX system. A call interrupted by a signal is made again inside it.
class PosixFileOperations {
 public:
  virtual ~PosixFileOperations() = default;

  // The absolute path `path` leads to, symbolic links followed (realpath).
  virtual Status ResolvePath(const std::string& path, std::string& resolved) = 0;
  // stat, or lstat where `follow_links` is false.
  virtual Status StatusOf(const std::string& path, bool follow_links, FileStatus& status) = 0;
  // Whether this process may write the file where it stands (its effective IDs).
  virtual Status CheckWritable(const std::string& path) = 0;
  // The process's effective user and group.
  virtual void ProcessOwner(std::uint32_t& owner, std::uint32_t& group) = 0;
  // The permission bits a new file gets here: 0666 less the process's umask.
  virtual std::uint32_t CreationMode() = 0;
  // The names in folder `dir`.
  virtual Status ListDirectory(const std::string& dir, std::vector<std::string>& names) = 0;

  // An unnamed file in `dir` where `unnamed` asks for one and the file system has them
  // (O_TMPFILE), else a new file named `dir`/`prefix` and six letters or digits, whose path goes
  // to `named` (empty for an unnamed one). Open for writing, mode 0600.
  virtual Status OpenTemporary(const std::string& dir, const std::string& prefix, bool unnamed,
                               FileHandle& file, std::string& named) = 0;
  // One write, which may take fewer bytes than given (`written`).
  virtual Status Write(FileHandle file, std::string_view bytes, std::size_t& written) = 0;
  virtual Status SetOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) = 0;
  virtual Status SetMode(FileHandle file, std::uint32_t mode) = 0;
  // Gives `to` the extended attributes (and so the access control list) of the file `from`.
  virtual Status CopyAttributes(const std::string& from, FileHandle to) = 0;
  // Flushes the file's content and metadata to disk (fsync).
  virtual Status Sync(FileHandle file) = 0;
  // Gives the unnamed file `file` the name `path`; kExists where the name is taken.
  virtual Status Link(FileHandle file, const std::string& path) = 0;
  // Gives the file named `from` the name `to` as well (link); kExists where `to` is taken.
  virtual Status LinkName(const std::string& from, const std::string& to) = 0;
  virtual Status Close(FileHandle file) = 0;
  // Replaces `to` with `from` in one step.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;
  virtual Status Unlink(const std::string& path) = 0;
  // Makes the folder's entries as they are now survive a crash.
  virtual Status SyncDirectory(const std::string& dir) = 0;

  // Opens `path` for reading without waiting (a FIFO is no reason to wait), to lock it.
  virtual Status OpenForLock(const std::string& path, FileHandle& file) = 0;
  // Takes the exclusive advisory lock of the open file (flock), waiting for its holder.
  virtual Status LockExclusive(FileHandle file) = 0;
  // Which file the open handle is (fstat).
  virtual Status IdentityOfHandle(FileHandle file, FileIdentity& identity) = 0;
};

// The calls of Windows.
class WindowsFileOperations {
 public:
  virtual ~WindowsFileOperations() = default;

  // The absolute path `path` names, in the form the wide calls take, with its last part as the
  // folder holds it (a name given in another case replaces the file under its own name).
  virtual Status TargetPath(const std::string& path, std::string& target) = 0;
  // Which file `path` is, through a handle that shares everything and is closed again.
  virtual Status IdentityOf(const std::string& path, FileIdentity& identity) = 0;
  // Whether the file may be written where it stands: not when it is marked read-only.
  virtual Status CheckWritable(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // The names in folder `dir`.
  virtual Status ListDirectory(const std::string& dir, std::vector<std::string>& names) = 0;

  // A new file for writing that no other handle may open meanwhile (CREATE_NEW, no sharing);
  // kExists if the name is taken.
  virtual Status CreateNew(const std::string& path, FileHandle& file) = 0;
  virtual Status Write(FileHandle file, std::string_view bytes, std::size_t& written) = 0;
  // Flushes the file's content to disk (FlushFileBuffers).
  virtual Status Flush(FileHandle file) = 0;
  virtual Status Close(FileHandle file) = 0;
  // Gives the file `to` the access control list of `from` (protected from inheritance as that
  // one is), and its owner where this process may set it (a refusal of the owner is no
  // failure). kNotSupported where the file system keeps none.
  virtual Status CopyAccessControl(const std::string& from, const std::string& to) = 0;
  // Gives the file `to` the hidden, system, archive and not-indexed attributes of `from`.
  virtual Status CopyAttributes(const std::string& from, const std::string& to) = 0;
  // ReplaceFileW without a backup: `replacement` takes the place, attributes and access control
  // list of `replaced`. Not one step: a failure or a crash may come between the removal of
  // `replaced` and the renaming of `replacement`.
  virtual Status Replace(const std::string& replaced, const std::string& replacement) = 0;
  // MoveFileExW, replacing what is at `to` and returning once the move is on disk. One step
  // where the file system renames over a file (NTFS does); where it refuses, kNotSupported or the
  // system's refusal, and nothing has changed.
  virtual Status Move(const std::string& from, const std::string& to) = 0;
  // MoveFileExW without replacing: kExists where `to` is taken. Returns once the move is on disk.
  virtual Status MoveNew(const std::string& from, const std::string& to) = 0;
  virtual Status Delete(const std::string& path) = 0;
  // A number that differs from call to call, for the names of temporary files.
  virtual std::uint64_t UniqueNumber() = 0;
  // Waits `milliseconds` (while another program that holds the target lets go of it).
  virtual void Sleep(unsigned milliseconds) = 0;

  // Opens the lock file `path`, made empty where it is missing (OPEN_ALWAYS), shared for reading,
  // writing and deleting, so that its handle never keeps another run from opening it nor anyone
  // from renaming or deleting it. Nothing is ever written to it.
  virtual Status OpenLockFile(const std::string& path, FileHandle& file) = 0;
  // Takes the exclusive byte-range lock on the first byte of the open file (LockFileEx), waiting
  // for its holder; closing the handle lets go, and so does the end of its process.
  virtual Status LockRange(FileHandle file) = 0;

  // The target's name for its lock: its folder as the system resolves it and its file name, in
  // the one case a case-insensitive file system does not tell apart, in UTF-16.
  virtual std::u16string LockKey(const std::string& path) = 0;
  // Opens (or makes) the named mutex `name`. Where the variable TAVO_TEST_NO_MUTEX is 1, the real
  // calls refuse every mutex, so that tests see the runs take turns by the lock file alone.
  virtual Status OpenMutex(const std::u16string& name, FileHandle& mutex) = 0;
  // Waits for the mutex; one whose holder died unreleased counts as taken.
  virtual Status WaitMutex(FileHandle mutex) = 0;
  // Releases a taken mutex and closes it.
  virtual void ReleaseMutex(FileHandle mutex) = 0;
  // Closes a mutex that was not taken.
  virtual void CloseMutex(FileHandle mutex) = 0;
};

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_FILE_OPERATIONS_H_
