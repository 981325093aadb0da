#include "platform/save_logic.h"

#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/write_pieces.h"

namespace tavo::platform {
namespace {

constexpr std::string_view kTemporaryTag = ".tavo-save-";
// The temporary files of a POSIX creation, which holds no lock.
constexpr std::string_view kNewTag = ".tavo-new-";
constexpr std::size_t kUniqueLength = 6;
// The name a Windows save gives its new file once it is whole and flushed, and the name under
// which a recovery keeps one that may be the only copy of a database.
constexpr std::string_view kReadyTag = ".tavo-ready";
constexpr std::string_view kRecoveredTag = ".tavo-recovered-";
// The lock file beside a Windows target: empty, never written, never removed (a run that removed
// it could let two others lock two different files), and named as no save names its files.
constexpr std::string_view kLockTag = ".tavo-lock";

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Whether `suffix` is what the unique part of a temporary's name can be: six letters or digits
// (mkostemp's), or six upper-case hexadecimal digits (the Windows save's).
bool IsUniqueSuffix(std::string_view suffix, bool hexadecimal) {
  if (suffix.size() != kUniqueLength) return false;
  for (const char c : suffix) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (hexadecimal ? !(digit || (c >= 'A' && c <= 'F')) : !(digit || upper || lower)) return false;
  }
  return true;
}

// What a save reports where the path leads to another file than the one that was read.
Status NotTheFileRead() {
  return Status::Error(Status::Code::kChanged, "the file there is no longer the one that was read");
}

// A creation that could not make its first file in the folder: where the folder is missing, it
// says so, since a creation never makes one.
Status FolderFailed(const Status& result) {
  if (result.code() != Status::Code::kNotFound) return result;
  return Status::Error(result.code(), "its folder does not exist (" + result.cause() + ")");
}

// Writes `content` to `file`, one call at a time however little each takes. A failing call is
// the failure, ahead of what the content says once it stopped.
template <typename Calls>
Status WriteContent(Calls& calls, FileHandle file, FileContent& content) {
  Status failure;
  Status made = content.WriteTo([&](std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t written = 0;
      Status wrote = calls.Write(file, bytes, written);
      if (!wrote.ok()) {
        failure = std::move(wrote);
        return false;
      }
      if (written == 0) {
        failure = Status::IoError("Input/output error");
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  });
  return failure.ok() ? made : failure;
}

// Keeps the first of the failures it is shown: what is cleaned up after a failed call must not
// hide why the save failed.
class FirstFailure {
 public:
  bool Step(Status result) {
    if (!result.ok() && failure_.ok()) failure_ = std::move(result);
    return result.ok();
  }
  bool ok() const { return failure_.ok(); }
  const Status& failure() const { return failure_; }

 private:
  Status failure_;
};

// --- POSIX -------------------------------------------------------------------------------------

std::string PosixDirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string PosixJoin(const std::string& dir, std::string_view name) {
  return dir == "/" ? "/" + std::string(name) : dir + "/" + std::string(name);
}

// Run once the lock on the target is held, on the file the path names now. Saves write their
// temporaries only while they hold that lock, so one there now is either a killed run's or a
// run's whose lock is on a file that the path no longer names, whose save would find that and
// fail: none can be the only copy of a database (the target is there, and a temporary becomes
// the database only by its rename) nor part of a save that could still succeed. Only what is
// provably a save's temporary goes: a regular file of this process's user, named as a save
// names them (a creation's, which holds no lock, are named apart).
void RemovePosixLeftovers(PosixFileOperations& calls, const std::string& target) {
  const std::string dir = PosixDirectoryOf(target);
  const std::string prefix =
      "." + target.substr(target.rfind('/') + 1) + std::string(kTemporaryTag);
  std::vector<std::string> names;
  if (!calls.ListDirectory(dir, names).ok()) return;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  calls.ProcessOwner(owner, group);
  for (const std::string& name : names) {
    if (!name.starts_with(prefix) || !IsUniqueSuffix(name.substr(prefix.size()), false)) continue;
    const std::string path = PosixJoin(dir, name);
    FileStatus status;
    if (calls.StatusOf(path, false, status).ok() && status.regular && status.owner == owner) {
      (void)calls.Unlink(path);
    }
  }
}

class PosixLock final : public FileLock {
 public:
  PosixLock(PosixFileOperations& calls, FileHandle file) : calls_(calls), file_(file) {}
  ~PosixLock() override {
    if (file_ != kNoHandle) (void)calls_.Close(file_);
  }
  bool Holds() const override { return file_ != kNoHandle; }

 private:
  PosixFileOperations& calls_;
  FileHandle file_;
};

// --- Windows -----------------------------------------------------------------------------------

std::size_t WindowsLastSlash(const std::string& path) { return path.find_last_of("\\/"); }

// A Windows path's folder and its last part.
struct WindowsPathParts {
  std::string dir;
  std::string name;
};

WindowsPathParts SplitWindowsPath(const std::string& path) {
  const std::size_t slash = WindowsLastSlash(path);
  if (slash == std::string::npos) return {".", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// The name a Windows save gives its new file once it is whole and flushed: the target's, with
// the identity of the file that it was written to replace. The name is given in one step with
// the file already whole, so what it records survives any crash with it; a recovery reads it to
// tell a save that never took effect (the very file it was to replace is still there) from a
// database that must be kept.
std::string ReadyName(const std::string& target, const FileIdentity& replaced) {
  const WindowsPathParts parts = SplitWindowsPath(target);
  char identity[48];
  std::snprintf(identity, sizeof identity, "-%llx-%llx",
                static_cast<unsigned long long>(replaced.device),
                static_cast<unsigned long long>(replaced.inode));
  return parts.dir + "\\." + parts.name + std::string(kReadyTag) + identity;
}

// What a name in the target's folder is, after the part ".TARGET.tavo-ready" that ready files
// of the target begin with: none of them (kNone), one that records no identity (as saves made
// them before they recorded one), or one that records `identity`.
enum class ReadyKind { kNone, kUnknown, kIdentified };

ReadyKind ReadReadySuffix(std::string_view suffix, FileIdentity& identity) {
  if (suffix.empty()) return ReadyKind::kUnknown;
  std::uint64_t numbers[2] = {0, 0};
  for (std::uint64_t& number : numbers) {
    if (suffix.empty() || suffix.front() != '-') return ReadyKind::kNone;
    suffix.remove_prefix(1);
    const auto [end, failure] =
        std::from_chars(suffix.data(), suffix.data() + suffix.size(), number, 16);
    if (failure != std::errc() || end == suffix.data()) return ReadyKind::kNone;
    suffix.remove_prefix(static_cast<std::size_t>(end - suffix.data()));
  }
  if (!suffix.empty()) return ReadyKind::kNone;
  identity = {numbers[0], numbers[1]};
  return ReadyKind::kIdentified;
}

// As on POSIX: under the target's lock, a temporary of this target was left by a killed run. It
// is never the only copy of a database (only a whole file takes the ready name), and a live
// writer's is held without sharing, so that it cannot be deleted.
void RemoveWindowsLeftovers(WindowsFileOperations& calls, const std::string& target) {
  const WindowsPathParts parts = SplitWindowsPath(target);
  const std::string prefix = "." + parts.name + std::string(kTemporaryTag);
  std::vector<std::string> names;
  if (!calls.ListDirectory(parts.dir, names).ok()) return;
  for (const std::string& name : names) {
    if (name.starts_with(prefix) && IsUniqueSuffix(name.substr(prefix.size()), true)) {
      (void)calls.Delete(parts.dir + "\\" + name);
    }
  }
}

// The part of a new file's name that differs from call to call and from attempt to attempt:
// `digits` (at most eight) upper-case hexadecimal digits.
std::string UniquePart(WindowsFileOperations& calls, int attempt, std::size_t digits) {
  const std::uint64_t mask = (std::uint64_t{1} << (4 * digits)) - 1;
  char unique[16];
  std::snprintf(unique, sizeof unique, "%0*X", static_cast<int>(digits),
                static_cast<unsigned>((calls.UniqueNumber() * 2654435761u + attempt) & mask));
  return unique;
}

// Gives the file at `from` a new name in its folder that no other file has, made from `prefix`
// and a unique part, without replacing anything; the name goes to `to`.
Status MoveToUniqueName(WindowsFileOperations& calls, const std::string& from,
                        const std::string& prefix, std::string& to) {
  Status moved;
  for (int attempt = 0; attempt < 100; ++attempt) {
    to = prefix + UniquePart(calls, attempt, 8);
    moved = calls.MoveNew(from, to);
    if (moved.code() != Status::Code::kExists) break;
  }
  return moved;
}

// Under the target's lock, before anything looks for the target: the ready files that killed
// saves left beside `target`. Where the target is missing, one takes its place: it is the
// database. Where the target is there, a ready file written to replace that very file is a save
// that never took effect and goes; any other (written to replace a file that is gone, or from
// before ready files recorded it) may be the only copy of a database and is kept under a name
// that nothing writes to, and `lock` notes it. `shown_dir` is the target's folder as the user
// gave it (empty for none), for the notes.
void RecoverInterruptedSave(WindowsFileOperations& calls, const std::string& target,
                            const std::string& shown_dir, FileLock& lock) {
  const WindowsPathParts parts = SplitWindowsPath(target);
  const std::string ready_prefix = "." + parts.name + std::string(kReadyTag);
  std::vector<std::string> names;
  if (!calls.ListDirectory(parts.dir, names).ok()) return;
  bool there = false;
  bool put_back = false;
  FileIdentity now;
  bool known = false;
  bool looked = false;
  for (const std::string& name : names) {
    FileIdentity recorded;
    const ReadyKind kind =
        name.starts_with(ready_prefix)
            ? ReadReadySuffix(std::string_view(name).substr(ready_prefix.size()), recorded)
            : ReadyKind::kNone;
    if (kind == ReadyKind::kNone) continue;
    if (!looked) {
      there = calls.Exists(target);
      known = there && calls.IdentityOf(target, now).ok();
      looked = true;
    }
    const std::string ready = parts.dir + "\\" + name;
    const std::string shown = shown_dir + name;
    const std::string shown_target = shown_dir + parts.name;
    if (!there) {
      const Status moved = calls.MoveNew(ready, target);
      if (moved.ok()) {
        lock.AddNote("put back \"" + shown + "\" as \"" + shown_target +
                     "\": a save cut short had left the database under that name");
        there = put_back = true;
        continue;
      }
      lock.AddNote("could not put back \"" + shown + "\" as \"" + shown_target +
                   "\": " + moved.cause());
      continue;
    }
    // After a ready file was put back, any other is kept: which of them was newer, nothing says.
    if (!put_back && known && kind == ReadyKind::kIdentified && SameFile(recorded, now)) {
      (void)calls.Delete(ready);
      continue;
    }
    std::string kept;
    const Status moved = MoveToUniqueName(
        calls, ready, parts.dir + "\\." + parts.name + std::string(kRecoveredTag), kept);
    if (moved.ok()) {
      lock.AddNote("kept \"" + shown_dir + SplitWindowsPath(kept).name +
                   "\": a save cut short left it beside \"" + shown_target + "\", " +
                   (put_back ? "which another such file was put back as"
                    : kind == ReadyKind::kIdentified
                        ? "which is another file than the one it was written to replace"
                        : "and it does not say which file it was written to replace") +
                   "; compare the two");
    } else {
      lock.AddNote("\"" + shown +
                   "\", which a save cut short left, stays as it is: " + moved.cause());
    }
  }
}

// A new file beside `target` with `content`, flushed and closed (no handle may be open on a file
// that is moved), under a save's temporary name, which goes to `temporary`. On failure nothing
// is left.
Status WriteWindowsTemporary(WindowsFileOperations& calls, const std::string& target,
                             FileContent& content, std::string& temporary) {
  const WindowsPathParts parts = SplitWindowsPath(target);
  const std::string prefix = "." + parts.name + std::string(kTemporaryTag);
  FileHandle file = kNoHandle;
  Status created;
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Six digits, as the removal of a killed save's leftovers knows them.
    temporary = parts.dir + "\\" + prefix + UniquePart(calls, attempt, kUniqueLength);
    created = calls.CreateNew(temporary, file);
    if (created.code() != Status::Code::kExists) break;
  }
  if (!created.ok()) return created;
  FirstFailure write;
  const bool ok = write.Step(WriteContent(calls, file, content)) && write.Step(calls.Flush(file));
  if (write.Step(calls.Close(file)) && ok) return Status::Ok();
  (void)calls.Delete(temporary);
  return write.failure();
}

// How long a save waits for another program that holds the target open without sharing its
// deletion (an editor or an IDE reading the database) to let go, in steps of kSharingStep.
constexpr unsigned kSharingWait = 5000;
constexpr unsigned kSharingStep = 100;

// Makes `call` again while it fails with a sharing violation and `waited` (shared by the steps of
// one save, so that a save never waits more than kSharingWait in all) allows.
template <typename Call>
Status RetryWhileShared(WindowsFileOperations& calls, unsigned& waited, Call call) {
  Status result = call();
  while (result.code() == Status::Code::kInUse && waited < kSharingWait) {
    calls.Sleep(kSharingStep);
    waited += kSharingStep;
    result = call();
  }
  return result;
}

// The cause of a save refused because another program still has the target open.
Status HeldByAnotherProgram(const Status& result) {
  if (result.code() != Status::Code::kInUse) return result;
  return Status::Error(Status::Code::kInUse, "another program has the file open (" +
                                                 result.cause() + "); close it and run again");
}

// Holds the lock file's range and the mutex, where each was taken; the range goes first, with
// the handle that holds it.
class WindowsLock final : public FileLock {
 public:
  WindowsLock(WindowsFileOperations& calls, FileHandle mutex, FileHandle file)
      : calls_(calls), mutex_(mutex), file_(file) {}
  ~WindowsLock() override {
    if (file_ != kNoHandle) (void)calls_.Close(file_);
    if (mutex_ != kNoHandle) calls_.ReleaseMutex(mutex_);
  }
  bool Holds() const override { return mutex_ != kNoHandle || file_ != kNoHandle; }

 private:
  WindowsFileOperations& calls_;
  FileHandle mutex_;
  FileHandle file_;
};

// The named mutex of the target, taken; kNoHandle where none could be made or waited for.
FileHandle TakeWindowsMutex(WindowsFileOperations& calls, std::u16string_view name) {
  // Global, so that installers in other sessions see it, where this process may make one.
  FileHandle mutex = kNoHandle;
  if (!calls.OpenMutex(u"Global\\" + std::u16string(name), mutex).ok() &&
      !calls.OpenMutex(u"Local\\" + std::u16string(name), mutex).ok()) {
    return kNoHandle;
  }
  if (!calls.WaitMutex(mutex).ok()) {
    calls.CloseMutex(mutex);
    return kNoHandle;
  }
  return mutex;
}

// The range of the lock file beside `target`, taken; kNoHandle where the file can be neither
// opened nor made (a folder that may not be written) or the lock is refused.
FileHandle TakeWindowsLockFile(WindowsFileOperations& calls, const std::string& target) {
  const WindowsPathParts parts = SplitWindowsPath(target);
  FileHandle file = kNoHandle;
  if (!calls.OpenLockFile(parts.dir + "\\." + parts.name + std::string(kLockTag), file).ok()) {
    return kNoHandle;
  }
  if (!calls.LockRange(file).ok()) {
    (void)calls.Close(file);
    return kNoHandle;
  }
  return file;
}

std::uint64_t Fnv1a(std::u16string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char16_t c : text) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::u16string Utf16OfAscii(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The file a POSIX save replaces, as it was when the save began.
struct PosixReplaced {
  std::string path;  // symbolic links followed: the link stays a link
  std::string dir;
  std::string prefix;  // of the save's temporaries
  FileStatus status;
  std::uint32_t process_owner = 0;
  std::uint32_t process_group = 0;
};

// Where `path` leads, and whether that may be replaced: a regular file, the very one that was
// read where `expected` is given, and one this process could write where it stands.
Status FindReplaced(PosixFileOperations& calls, const char* path, const FileIdentity* expected,
                    PosixReplaced& replaced) {
  if (Status resolved = calls.ResolvePath(path, replaced.path); !resolved.ok()) return resolved;
  if (Status stated = calls.StatusOf(replaced.path, true, replaced.status); !stated.ok()) {
    return stated;
  }
  if (!replaced.status.regular) {
    return Status::IoError(replaced.status.directory ? "Is a directory" : "Invalid argument");
  }
  if (expected != nullptr && !SameFile(replaced.status.identity, *expected)) {
    return NotTheFileRead();
  }
  if (Status writable = calls.CheckWritable(replaced.path); !writable.ok()) return writable;
  replaced.dir = PosixDirectoryOf(replaced.path);
  replaced.prefix =
      "." + replaced.path.substr(replaced.path.rfind('/') + 1) + std::string(kTemporaryTag);
  calls.ProcessOwner(replaced.process_owner, replaced.process_group);
  return Status::Ok();
}

// Writes the new file beside `replaced`: `content`, then the old file's owner (where the process
// may), mode and extended attributes, flushed and closed, under a temporary name that goes to
// `named`. An `unnamed` one (O_TMPFILE) gets its name only once it is whole, so that a run killed
// before leaves nothing behind; where that naming fails (it goes through /proc, which a chroot
// may lack), `link_failed` says so and nothing is left. Gives the first failure.
Status WritePosixReplacement(PosixFileOperations& calls, const PosixReplaced& replaced,
                             FileContent& content, bool unnamed, std::string& named,
                             bool& link_failed) {
  link_failed = false;
  FileHandle file = kNoHandle;
  if (Status opened = calls.OpenTemporary(replaced.dir, replaced.prefix, unnamed, file, named);
      !opened.ok()) {
    return opened;
  }
  const FileStatus& old = replaced.status;
  FirstFailure save;
  bool ok = save.Step(WriteContent(calls, file, content));
  // Owner first: giving a file away clears its set-user-ID and set-group-ID bits, which the mode
  // then sets again. Only a privileged process may give a file away at all.
  if (ok && (old.owner != replaced.process_owner || old.group != replaced.process_group)) {
    (void)calls.SetOwner(file, old.owner, old.group);
  }
  ok = ok && save.Step(calls.SetMode(file, old.mode & 07777)) &&
       save.Step(calls.CopyAttributes(replaced.path, file)) && save.Step(calls.Sync(file));
  if (ok && named.empty()) {
    // The name is made unique as a named temporary's would be, and freed for the link.
    FileHandle probe = kNoHandle;
    std::string link_path;
    if (save.Step(calls.OpenTemporary(replaced.dir, replaced.prefix, false, probe, link_path))) {
      (void)calls.Close(probe);
      (void)calls.Unlink(link_path);
      link_failed = !calls.Link(file, link_path).ok();
      if (link_failed) {
        (void)calls.Unlink(link_path);  // the probe, if it could not be removed before
      } else {
        named = link_path;
      }
    }
  }
  save.Step(calls.Close(file));
  return save.failure();
}

// One way of a POSIX save: the new file written, then renamed over the target in one step if
// the path still leads to the file that the save began with; the folder is flushed after.
Status ReplaceOnce(PosixFileOperations& calls, const PosixReplaced& replaced, FileContent& content,
                   bool unnamed, bool& link_failed) {
  std::string named;
  Status saved = WritePosixReplacement(calls, replaced, content, unnamed, named, link_failed);
  if (link_failed) return saved;
  bool stale = false;
  if (saved.ok()) {
    FileStatus now;
    stale = !calls.StatusOf(replaced.path, true, now).ok() ||
            !SameFile(now.identity, replaced.status.identity);
  }
  if (saved.ok() && !stale) saved = calls.Rename(named, replaced.path);
  if (stale || !saved.ok()) {
    if (!named.empty()) (void)calls.Unlink(named);
    return stale ? NotTheFileRead() : saved;
  }
  (void)calls.SyncDirectory(replaced.dir);
  return Status::Ok();
}

// The file a POSIX creation makes.
struct PosixCreated {
  std::string path;
  std::string dir;
  std::string prefix;  // of the creation's temporaries
  std::uint32_t mode = 0;
};

// One way of a POSIX creation: an `unnamed` file is linked to its path at once, so that a run
// killed at any moment leaves nothing behind; where that cannot be done (no /proc),
// `retry_named` says so, and a named one is linked to the path and unlinked again.
Status CreateOnce(PosixFileOperations& calls, const PosixCreated& created, FileContent& content,
                  bool unnamed, bool& retry_named) {
  retry_named = false;
  FileHandle file = kNoHandle;
  std::string named;
  if (Status opened = calls.OpenTemporary(created.dir, created.prefix, unnamed, file, named);
      !opened.ok()) {
    return FolderFailed(opened);
  }
  FirstFailure create;
  bool ok = create.Step(WriteContent(calls, file, content)) &&
            create.Step(calls.SetMode(file, created.mode)) && create.Step(calls.Sync(file));
  if (ok && named.empty()) {
    const Status linked = calls.Link(file, created.path);
    retry_named = !linked.ok() && linked.code() != Status::Code::kExists;
    ok = create.Step(linked);
  }
  ok = create.Step(calls.Close(file)) && ok;
  if (retry_named) return create.failure();
  if (ok && !named.empty()) ok = create.Step(calls.LinkName(named, created.path));
  if (!named.empty()) (void)calls.Unlink(named);
  if (!ok) return create.failure();
  (void)calls.SyncDirectory(created.dir);
  return Status::Ok();
}

}  // namespace

Status HeldContent::WriteTo(const std::function<bool(std::string_view)>& write) {
  WritePieces(pieces_, write);
  return Status::Ok();
}

Status ReplaceFileWithPosixCalls(PosixFileOperations& calls, const char* path, FileContent& content,
                                 const FileIdentity* expected) {
  PosixReplaced replaced;
  if (Status found = FindReplaced(calls, path, expected, replaced); !found.ok()) return found;
  bool link_failed = false;
  Status saved = ReplaceOnce(calls, replaced, content, true, link_failed);
  // A named file needs no link.
  if (link_failed) saved = ReplaceOnce(calls, replaced, content, false, link_failed);
  return saved;
}

Status CreateFileWithPosixCalls(PosixFileOperations& calls, const char* path,
                                FileContent& content) {
  // The name itself is what must be free: a symbolic link there, even one that leads nowhere,
  // is something that a creation must not replace.
  PosixCreated created;
  created.path = path;
  created.dir = PosixDirectoryOf(created.path);
  // Not a save's tag: a creation holds no lock (there is no file to lock yet), and a save's
  // removal of its leftovers must never take a live creation's file.
  created.prefix = "." + created.path.substr(created.path.rfind('/') + 1) + std::string(kNewTag);
  created.mode = calls.CreationMode();
  bool retry_named = false;
  Status made = CreateOnce(calls, created, content, true, retry_named);
  // A named file is linked by its name, which needs no /proc.
  if (retry_named) made = CreateOnce(calls, created, content, false, retry_named);
  return made;
}

std::unique_ptr<FileLock> LockTargetWithPosixCalls(PosixFileOperations& calls, const char* path) {
  for (;;) {
    FileHandle file = kNoHandle;
    if (!calls.OpenForLock(path, file).ok()) return std::make_unique<PosixLock>(calls, kNoHandle);
    if (!calls.LockExclusive(file).ok()) {
      (void)calls.Close(file);
      return std::make_unique<PosixLock>(calls, kNoHandle);
    }
    FileIdentity locked;
    FileStatus named;
    if (calls.IdentityOfHandle(file, locked).ok() && calls.StatusOf(path, true, named).ok() &&
        SameFile(locked, named.identity)) {
      std::string target;
      if (calls.ResolvePath(path, target).ok()) RemovePosixLeftovers(calls, target);
      return std::make_unique<PosixLock>(calls, file);
    }
    (void)calls.Close(file);  // replaced while we waited: lock the file that is there now
  }
}

Status ReplaceFileWithWindowsCalls(WindowsFileOperations& calls, const char* path,
                                   FileContent& content, const FileIdentity* expected) {
  std::string target;
  if (Status found = calls.TargetPath(path, target); !found.ok()) return found;
  // The file written is the one that was read.
  FileIdentity identity;
  if (Status identified = calls.IdentityOf(target, identity); !identified.ok()) {
    return identified;
  }
  if (expected != nullptr && !SameFile(identity, *expected)) return NotTheFileRead();
  if (Status writable = calls.CheckWritable(target); !writable.ok()) {
    return writable;
  }
  std::string temporary;
  if (Status written = WriteWindowsTemporary(calls, target, content, temporary); !written.ok()) {
    return written;
  }
  // What ReplaceFileW would keep of the target, given to the new file before it takes the
  // target's place in one step. A file system without access control lists has none to give.
  const Status access = calls.CopyAccessControl(target, temporary);
  const bool kept = (access.ok() || access.code() == Status::Code::kNotSupported) &&
                    calls.CopyAttributes(target, temporary).ok();
  // Only a whole, flushed file bears the ready name, so that the next run may put it in the
  // target's place if a crash comes between the steps of ReplaceFileW below.
  const std::string ready = ReadyName(target, identity);
  if (Status named = calls.Move(temporary, ready); !named.ok()) {
    (void)calls.Delete(temporary);
    return named;
  }
  FirstFailure replace;
  // A target that another program holds open cannot be replaced until it lets go: each step
  // that meets it is made again for a few seconds before the save gives up.
  unsigned waited = 0;
  // One step: at no moment is there no target. A file system that has no such step says so,
  // which is no reason for the save to fail.
  if (kept) {
    const Status moved = RetryWhileShared(calls, waited, [&] { return calls.Move(ready, target); });
    if (moved.ok()) return Status::Ok();
    if (moved.code() != Status::Code::kNotSupported) replace.Step(HeldByAnotherProgram(moved));
  }
  // Where the file system refuses that, or the new file could not be given what the target has,
  // ReplaceFileW, which keeps it itself but goes in steps; it may stop after it removed the
  // target, and MoveFileExW then completes it. A target still held after the wait would refuse
  // it too (and it may leave a backup of its own behind), so it is not tried then.
  if (replace.failure().code() != Status::Code::kInUse) {
    if (replace.Step(HeldByAnotherProgram(
            RetryWhileShared(calls, waited, [&] { return calls.Replace(target, ready); })))) {
      return Status::Ok();
    }
    if (!calls.Exists(target) && replace.Step(calls.MoveNew(ready, target))) {
      return Status::Ok();
    }
  }
  // With the very file it was written to replace still there, the ready file is a save that
  // never took effect; without a target, it is the database, which the next lock puts back.
  FileIdentity now;
  if (calls.IdentityOf(target, now).ok() && SameFile(now, identity)) (void)calls.Delete(ready);
  return replace.failure();
}

Status CreateFileWithWindowsCalls(WindowsFileOperations& calls, const char* path,
                                  FileContent& content) {
  std::string target;
  if (Status found = calls.TargetPath(path, target); !found.ok()) {
    return found;
  }
  // Under the target's lock, which does not need the file: the temporary is a save's, which
  // the next save removes if this run is killed before it is moved.
  std::string temporary;
  if (Status written = WriteWindowsTemporary(calls, target, content, temporary); !written.ok()) {
    return FolderFailed(written);
  }
  const Status moved = calls.MoveNew(temporary, target);
  if (moved.ok()) return Status::Ok();
  (void)calls.Delete(temporary);
  return moved;
}

std::unique_ptr<FileLock> LockTargetWithWindowsCalls(WindowsFileOperations& calls,
                                                     const char* path) {
  char name[64];
  std::snprintf(name, sizeof name, "tavo-projects-%016llx",
                static_cast<unsigned long long>(Fnv1a(calls.LockKey(path))));
  // The mutex first, then the file: every run takes them in this order, so that none holds one
  // while it waits for the other against a run that holds that other.
  const FileHandle mutex = TakeWindowsMutex(calls, Utf16OfAscii(name));
  std::string target;
  const bool found = calls.TargetPath(path, target).ok();
  const FileHandle file = found ? TakeWindowsLockFile(calls, target) : kNoHandle;
  auto lock = std::make_unique<WindowsLock>(calls, mutex, file);
  if (found && lock->Holds()) {
    const std::string given = path;
    const std::size_t slash = WindowsLastSlash(given);
    RecoverInterruptedSave(calls, target,
                           slash == std::string::npos ? std::string() : given.substr(0, slash + 1),
                           *lock);
    RemoveWindowsLeftovers(calls, target);
  }
  return lock;
}

}  // namespace tavo::platform
