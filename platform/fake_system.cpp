/*
 * Keeps an in-memory file system, with locks, environment, programs and a terminal, so that code
 * written against the system interfaces can run with chosen faults, power cuts and thread
 * switches. Calls that may fail go through Begin, which records the call and decides whether it
 * takes effect. Names live in entries_ and point at numbered inodes; flushed_entries_ and the
 * flushed fields of an inode hold what is on disk, and Reboot goes back to those. ReplaceFile,
 * CreateFile and LockTarget run the shared save logic over the POSIX or Windows calls, whichever
 * the flavor says. Set-up and inspection methods skip Begin, so they neither fail nor shift the
 * call numbers that faults are aimed at.
 */
#include "platform/fake_system.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "platform/save_logic.h"

namespace tavo::platform {
namespace {

// Each identity carries this one device, so two identities differ only where their inode numbers
// do.
constexpr std::uint64_t kDevice = 1;

// Which of the runs of RunInTurns this thread is.
thread_local std::size_t this_run = 0;

// The code is the same for both flavors; only the text follows the system being imitated.
Status NotFound(FakeSystem::Flavor flavor) {
  return Status::Error(Status::Code::kNotFound, flavor == FakeSystem::Flavor::kWindows
                                                    ? "The system cannot find the file specified"
                                                    : "No such file or directory");
}

Status SharingViolation() {
  return Status::Error(
      Status::Code::kInUse,
      "The process cannot access the file because it is being used by another process");
}

// For a handle number that is not in handles_, or, where InodeOf looked it up, one that belongs to
// a mutex.
Status BadHandle() { return Status::Error(Status::Code::kIoError, "Bad file descriptor"); }

// A lock that holds nothing, as a lock the system refused does.
class NoLock final : public FileLock {
 public:
  bool Holds() const override { return false; }
};

}  // namespace

// --- The POSIX calls. ---------------------------------------------------------------------------

class FakeSystem::PosixCalls final : public PosixFileOperations {
 public:
  explicit PosixCalls(FakeSystem& fake) : fake_(fake) {}

  // Resolve cannot fail: it hands back a path whether or not something is there. The Find after it
  // is what turns a missing file or a dangling link into an error, and resolved is left alone
  // then.
  Status ResolvePath(const std::string& path, std::string& resolved) override {
    Status failure;
    if (!fake_.Begin("ResolvePath", failure)) return failure;
    const std::string target = fake_.Resolve(path);
    if (fake_.Find(target) == nullptr) return NotFound(fake_.flavor_);
    resolved = target;
    return Status::Ok();
  }
  // With follow_links off, a link is reported as itself, neither regular nor directory.
  Status StatusOf(const std::string& path, bool follow_links, FileStatus& status) override {
    Status failure;
    if (!fake_.Begin("StatusOf", failure)) return failure;
    const Entry* entry = fake_.Find(follow_links ? fake_.Resolve(path) : Normal(path));
    if (entry == nullptr) return NotFound(fake_.flavor_);
    status = FileStatus();
    status.regular = entry->kind == Entry::Kind::kFile;
    status.directory = entry->kind == Entry::Kind::kDirectory;
    // MakeSymlink creates no inode for a link, so looking one up here would be wrong; identity,
    // mode and owner keep their defaults.
    if (entry->kind != Entry::Kind::kSymlink) {
      const Inode& inode = fake_.inodes_.at(entry->inode);
      status.identity = {kDevice, entry->inode};
      status.mode = inode.mode;
      status.owner = inode.owner;
      status.group = inode.group;
    }
    return Status::Ok();
  }
  Status CheckWritable(const std::string& path) override {
    Status failure;
    if (!fake_.Begin("CheckWritable", failure)) return failure;
    const Entry* entry = fake_.Find(fake_.Resolve(path));
    if (entry == nullptr) return NotFound(fake_.flavor_);
    const Inode& inode = fake_.inodes_.at(entry->inode);
    // One class of bits decides, the first that fits: owner, then group, then others. With mode
    // 0464 the file's owner is tested against 0200 and refused, although the group bits would let
    // a member write. Owner 0 passes whatever the mode.
    const std::uint32_t bit = fake_.process_owner_ == inode.owner   ? 0200
                              : fake_.process_group_ == inode.group ? 0020
                                                                    : 0002;
    if (fake_.process_owner_ == 0 || (inode.mode & bit) != 0) return Status::Ok();
    return Status::Error(Status::Code::kAccessDenied, "Permission denied");
  }
  void ProcessOwner(std::uint32_t& owner, std::uint32_t& group) override {
    owner = fake_.process_owner_;
    group = fake_.process_group_;
  }
  // With a umask of 022 this gives 0666 & ~022 = 0644. It is not a recorded call and cannot fail.
  std::uint32_t CreationMode() override { return 0666 & ~fake_.umask_; }
  Status ListDirectory(const std::string& dir, std::vector<std::string>& names) override {
    Status failure;
    if (!fake_.Begin("ListDirectory", failure)) return failure;
    if (!fake_.DirectoryExists(fake_.Resolve(dir))) return NotFound(fake_.flavor_);
    names = fake_.Names(fake_.Resolve(dir));
    return Status::Ok();
  }
  // The inode starts with mode 0600 and no flushed bytes, so until Sync a reboot would leave it
  // empty under whatever name it has been given.
  Status OpenTemporary(const std::string& dir, const std::string& prefix, bool unnamed,
                       FileHandle& file, std::string& named) override {
    Status failure;
    if (!fake_.Begin("OpenTemporary", failure)) return failure;
    const std::string folder = fake_.Resolve(dir);
    if (!fake_.DirectoryExists(folder)) return NotFound(fake_.flavor_);
    const std::uint64_t inode = fake_.NewInode(0600);
    named.clear();
    // An unnamed file needs both the caller's wish and the fake's support. It then has no entry,
    // named stays empty, and the handle is the only way to it until Link gives it a name.
    if (!(unnamed && fake_.unnamed_temporaries_)) {
      do {
        constexpr std::string_view kLetters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::string unique;
        // Six base-62 digits, lowest first: 63 gives 1, 1, 0, 0, 0, 0, hence "bbaaaa". The counter
        // moves on at each try, so a name already taken leads to another one and the loop can end.
        for (std::uint64_t n = fake_.next_unique_++, i = 0; i < 6; ++i, n /= kLetters.size()) {
          unique += kLetters[n % kLetters.size()];
        }
        named = Normal(folder + "/" + prefix + unique);
      } while (fake_.Find(named) != nullptr);
      fake_.SetEntry(named, Entry{Entry::Kind::kFile, inode, {}});
    }
    // The true is share_delete: this handle does not make Held report the file as in use.
    file = fake_.NewHandle(Handle{Handle::Kind::kFile, inode, true, {}});
    return Status::Ok();
  }
  Status Write(FileHandle file, std::string_view bytes, std::size_t& written) override {
    return fake_.WriteTo(file, bytes, written);
  }
  // A bad handle is reported before the missing right. Only owner 0 may change the owner, even to
  // the values the file already has.
  Status SetOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) override {
    Status failure;
    if (!fake_.Begin("SetOwner", failure)) return failure;
    Inode* inode = fake_.InodeOf(file);
    if (inode == nullptr) return BadHandle();
    if (fake_.process_owner_ != 0) {
      return Status::Error(Status::Code::kAccessDenied, "Operation not permitted");
    }
    inode->owner = owner;
    inode->group = group;
    return Status::Ok();
  }
  // Changes the live mode alone. Sync must follow for it to outlast a reboot, so the order of
  // SetMode and Sync matters to the save logic.
  Status SetMode(FileHandle file, std::uint32_t mode) override {
    Status failure;
    if (!fake_.Begin("SetMode", failure)) return failure;
    Inode* inode = fake_.InodeOf(file);
    if (inode == nullptr) return BadHandle();
    inode->mode = mode;
    return Status::Ok();
  }
  // Attributes have no flushed copy, so unlike data and mode they outlast a reboot without a Sync.
  Status CopyAttributes(const std::string& from, FileHandle to) override {
    Status failure;
    if (!fake_.Begin("CopyAttributes", failure)) return failure;
    const Entry* source = fake_.Find(fake_.Resolve(from));
    Inode* inode = fake_.InodeOf(to);
    if (source == nullptr) return NotFound(fake_.flavor_);
    if (inode == nullptr) return BadHandle();
    inode->attributes = fake_.inodes_.at(source->inode).attributes;
    return Status::Ok();
  }
  Status Sync(FileHandle file) override { return fake_.FlushFile("Sync", file); }
  // Gives the handle's inode a name and refuses one that is taken, even by a dangling link, since
  // the name is not resolved. The new name is lost in a reboot until its folder is synced.
  Status Link(FileHandle file, const std::string& path) override {
    Status failure;
    if (!fake_.Begin("Link", failure)) return failure;
    const auto handle = fake_.handles_.find(file);
    if (handle == fake_.handles_.end()) return BadHandle();
    const std::string name = Normal(path);
    if (fake_.Find(name) != nullptr) return Status::Error(Status::Code::kExists, "File exists");
    if (!fake_.DirectoryExists(Parent(name))) return NotFound(fake_.flavor_);
    fake_.SetEntry(name, Entry{Entry::Kind::kFile, handle->second.inode, {}});
    return Status::Ok();
  }
  // Afterwards both names carry the same inode number, so bytes written to the file show under
  // either one.
  Status LinkName(const std::string& from, const std::string& to) override {
    Status failure;
    if (!fake_.Begin("LinkName", failure)) return failure;
    const Entry* entry = fake_.Find(Normal(from));
    if (entry == nullptr) return NotFound(fake_.flavor_);
    const std::string name = Normal(to);
    if (fake_.Find(name) != nullptr) return Status::Error(Status::Code::kExists, "File exists");
    if (!fake_.DirectoryExists(Parent(name))) return NotFound(fake_.flavor_);
    fake_.SetEntry(name, *entry);
    return Status::Ok();
  }
  Status Close(FileHandle file) override { return fake_.CloseFile(file); }
  // A file already at the destination loses that name without an error. Its inode stays in
  // inodes_, so handles opened on it still reach the old bytes.
  Status Rename(const std::string& from, const std::string& to) override {
    Status failure;
    if (!fake_.Begin("Rename", failure)) return failure;
    const std::string source = Normal(from);
    const std::string destination = Normal(to);
    const Entry* entry = fake_.Find(source);
    if (entry == nullptr || !fake_.DirectoryExists(Parent(destination))) {
      return NotFound(fake_.flavor_);
    }
    // Copied first, because entry points into entries_ and the next line erases what it points at.
    // Erasing before setting also keeps a file that is renamed to its own name.
    const Entry moved = *entry;
    fake_.SetEntry(source, std::nullopt);
    fake_.SetEntry(destination, moved);
    return Status::Ok();
  }
  // Removes the name itself, not what a link leads to. The inode remains for its other names and
  // open handles.
  Status Unlink(const std::string& path) override {
    Status failure;
    if (!fake_.Begin("Unlink", failure)) return failure;
    const Entry* entry = fake_.Find(Normal(path));
    if (entry == nullptr) return NotFound(fake_.flavor_);
    if (entry->kind == Entry::Kind::kDirectory) {
      return Status::Error(Status::Code::kIoError, "Is a directory");
    }
    fake_.SetEntry(Normal(path), std::nullopt);
    return Status::Ok();
  }
  // The step that makes POSIX links, renames and unlinks last; before it they exist in entries_
  // only.
  Status SyncDirectory(const std::string& dir) override {
    Status failure;
    if (!fake_.Begin("SyncDirectory", failure)) return failure;
    const std::string folder = fake_.Resolve(dir);
    if (!fake_.DirectoryExists(folder)) return NotFound(fake_.flavor_);
    fake_.FlushDirectory(folder);
    return Status::Ok();
  }
  // Follows links and never creates the file, unlike OpenLockFile on the Windows side.
  Status OpenForLock(const std::string& path, FileHandle& file) override {
    Status failure;
    if (!fake_.Begin("OpenForLock", failure)) return failure;
    const Entry* entry = fake_.Find(fake_.Resolve(path));
    if (entry == nullptr) return NotFound(fake_.flavor_);
    file = fake_.NewHandle(Handle{Handle::Kind::kFile, entry->inode, true, {}});
    return Status::Ok();
  }
  Status LockExclusive(FileHandle file) override {
    return fake_.LockWholeFile("LockExclusive", file);
  }
  // Answers for the file that was opened, not for its name. After a rename over the path the
  // handle still gives the old inode number while StatusOf gives the new one, so a caller can tell
  // that it locked a replaced file.
  Status IdentityOfHandle(FileHandle file, FileIdentity& identity) override {
    Status failure;
    if (!fake_.Begin("IdentityOfHandle", failure)) return failure;
    const auto handle = fake_.handles_.find(file);
    if (handle == fake_.handles_.end()) return BadHandle();
    identity = {kDevice, handle->second.inode};
    return Status::Ok();
  }

 private:
  FakeSystem& fake_;
};

// --- The Windows calls. -------------------------------------------------------------------------

class FakeSystem::WindowsCalls final : public WindowsFileOperations {
 public:
  explicit WindowsCalls(FakeSystem& fake) : fake_(fake) {}

  // Only tidies the spelling: links are not followed, and a path with nothing behind it succeeds
  // too.
  Status TargetPath(const std::string& path, std::string& target) override {
    Status failure;
    if (!fake_.Begin("TargetPath", failure)) return failure;
    target = Normal(path);
    return Status::Ok();
  }
  Status IdentityOf(const std::string& path, FileIdentity& identity) override {
    Status failure;
    if (!fake_.Begin("IdentityOf", failure)) return failure;
    const Entry* entry = fake_.Find(Normal(path));
    if (entry == nullptr) return NotFound(fake_.flavor_);
    identity = {kDevice, entry->inode};
    return Status::Ok();
  }
  Status CheckWritable(const std::string& path) override {
    Status failure;
    if (!fake_.Begin("CheckWritable", failure)) return failure;
    const Entry* entry = fake_.Find(Normal(path));
    if (entry == nullptr) return NotFound(fake_.flavor_);
    // The owner's write bit alone stands for the read-only attribute here: 0444 is refused, 0644
    // is not. Who the process runs as plays no part.
    if ((fake_.inodes_.at(entry->inode).mode & 0200) == 0) {
      return Status::Error(Status::Code::kAccessDenied, "Access is denied");
    }
    return Status::Ok();
  }
  // An injected fault or a power cut reads as "not there", since a bool has no room for the error.
  bool Exists(const std::string& path) override {
    Status failure;
    return fake_.Begin("Exists", failure) && fake_.Find(Normal(path)) != nullptr;
  }
  Status ListDirectory(const std::string& dir, std::vector<std::string>& names) override {
    Status failure;
    if (!fake_.Begin("ListDirectory", failure)) return failure;
    if (!fake_.DirectoryExists(Normal(dir))) return NotFound(fake_.flavor_);
    names = fake_.Names(dir);
    return Status::Ok();
  }
  // The handle it returns blocks Replace, Move, MoveNew and Delete of the file with a sharing
  // violation, so the caller must close it before giving the file its final name.
  Status CreateNew(const std::string& path, FileHandle& file) override {
    Status failure;
    if (!fake_.Begin("CreateNew", failure)) return failure;
    const std::string name = Normal(path);
    if (fake_.Find(name) != nullptr) {
      return Status::Error(Status::Code::kExists, "The file exists");
    }
    if (!fake_.DirectoryExists(Parent(name))) {
      return Status::Error(Status::Code::kNotFound, "The system cannot find the path specified");
    }
    const std::uint64_t inode = fake_.NewInode(0644);
    fake_.SetEntry(name, Entry{Entry::Kind::kFile, inode, {}});
    // No sharing: nothing else opens it while it is written.
    file = fake_.NewHandle(Handle{Handle::Kind::kFile, inode, false, {}});
    return Status::Ok();
  }
  Status Write(FileHandle file, std::string_view bytes, std::size_t& written) override {
    return fake_.WriteTo(file, bytes, written);
  }
  Status Flush(FileHandle file) override { return fake_.FlushFile("Flush", file); }
  Status Close(FileHandle file) override { return fake_.CloseFile(file); }
  // Copies the named attributes and leaves the mode alone; CopyAttributes below does the opposite.
  Status CopyAccessControl(const std::string& from, const std::string& to) override {
    Status failure;
    if (!fake_.Begin("CopyAccessControl", failure)) return failure;
    const Entry* source = fake_.Find(Normal(from));
    const Entry* target = fake_.Find(Normal(to));
    if (source == nullptr || target == nullptr) return NotFound(fake_.flavor_);
    fake_.inodes_.at(target->inode).attributes = fake_.inodes_.at(source->inode).attributes;
    return Status::Ok();
  }
  Status CopyAttributes(const std::string& from, const std::string& to) override {
    Status failure;
    if (!fake_.Begin("CopyAttributes", failure)) return failure;
    const Entry* source = fake_.Find(Normal(from));
    const Entry* target = fake_.Find(Normal(to));
    if (source == nullptr || target == nullptr) return NotFound(fake_.flavor_);
    Inode& inode = fake_.inodes_.at(target->inode);
    // Both modes are set at once, so this change needs no Flush to survive a reboot.
    inode.mode = inode.flushed_mode = fake_.inodes_.at(source->inode).mode;
    return Status::Ok();
  }
  // Has three points where it can be stopped, each recorded by Begin under its own name. A fault
  // aimed at "Replace" stops it at the first; one aimed at "Replace:rename" lets it get halfway.
  Status Replace(const std::string& replaced, const std::string& replacement) override {
    const std::string target = Normal(replaced);
    const std::string source = Normal(replacement);
    Status failure;
    if (!fake_.Begin("Replace", failure)) return failure;
    const Entry* old = fake_.Find(target);
    const Entry* fresh = fake_.Find(source);
    if (old == nullptr || fresh == nullptr) return NotFound(fake_.flavor_);
    if (fake_.Held(target) || fake_.Held(source)) return SharingViolation();
    // The replacement takes the attributes of the file it replaces.
    const Inode& kept = fake_.inodes_.at(old->inode);
    Inode& inode = fake_.inodes_.at(fresh->inode);
    inode.mode = inode.flushed_mode = kept.mode;
    inode.attributes = kept.attributes;
    // Taken before the entries change, because fresh points into the map that the steps below
    // erase from.
    const Entry moved = *fresh;
    // A stop here leaves both files under their names, but the replacement already has the mode
    // and attributes of the old file.
    if (!fake_.Begin("Replace:remove", failure)) return failure;
    fake_.SetEntry(target, std::nullopt);
    // A stop here is the worst state a caller must recover from: the target's name is gone and the
    // new bytes are still under the replacement's name.
    if (!fake_.Begin("Replace:rename", failure)) return failure;
    fake_.SetEntry(source, std::nullopt);
    fake_.SetEntry(target, moved);
    return Status::Ok();
  }
  // Takes over an existing target only where one_step_replace_ is on; otherwise it answers
  // kNotSupported and has changed nothing, so that the caller can fall back on another way.
  Status Move(const std::string& from, const std::string& to) override {
    const std::string source = Normal(from);
    const std::string target = Normal(to);
    Status failure;
    if (!fake_.Begin("Move", failure)) return failure;
    const Entry* entry = fake_.Find(source);
    if (entry == nullptr || !fake_.DirectoryExists(Parent(target))) {
      return NotFound(fake_.flavor_);
    }
    const bool over = fake_.Find(target) != nullptr;
    if (over && !fake_.one_step_replace_) {
      return Status::Error(Status::Code::kNotSupported, "The request is not supported");
    }
    if (fake_.Held(source) || (over && fake_.Held(target))) return SharingViolation();
    // One step: the file that was there is gone when the moved one takes its name.
    const Entry moved = *entry;
    fake_.SetEntry(source, std::nullopt);
    fake_.SetEntry(target, moved);
    return Status::Ok();
  }
  // Never takes over an existing name: a target that is there gives kExists and both files stay as
  // they were.
  Status MoveNew(const std::string& from, const std::string& to) override {
    const std::string source = Normal(from);
    const std::string target = Normal(to);
    Status failure;
    if (!fake_.Begin("MoveNew", failure)) return failure;
    const Entry* entry = fake_.Find(source);
    if (entry == nullptr || !fake_.DirectoryExists(Parent(target))) {
      return NotFound(fake_.flavor_);
    }
    if (fake_.Find(target) != nullptr) {
      return Status::Error(Status::Code::kExists,
                           "Cannot create a file when that file already exists");
    }
    if (fake_.Held(source)) return SharingViolation();
    const Entry moved = *entry;
    fake_.SetEntry(source, std::nullopt);
    fake_.SetEntry(target, moved);
    return Status::Ok();
  }
  // Names the file itself and fails while a handle without share_delete is open on it.
  Status Delete(const std::string& path) override {
    Status failure;
    if (!fake_.Begin("Delete", failure)) return failure;
    const std::string name = Normal(path);
    if (fake_.Find(name) == nullptr) return NotFound(fake_.flavor_);
    if (fake_.Held(name)) return SharingViolation();
    fake_.SetEntry(name, std::nullopt);
    return Status::Ok();
  }
  std::uint64_t UniqueNumber() override { return fake_.next_unique_++; }
  void Sleep(unsigned milliseconds) override { fake_.SleepFor(milliseconds); }

  // Opens the file or creates it empty. Bytes already in it are kept, and because the handle
  // shares deletion, the lock file can be removed while it is open.
  Status OpenLockFile(const std::string& path, FileHandle& file) override {
    Status failure;
    if (!fake_.Begin("OpenLockFile", failure)) return failure;
    const std::string name = Normal(path);
    const Entry* entry = fake_.Find(name);
    if (entry == nullptr) {
      if (!fake_.DirectoryExists(Parent(name))) {
        return Status::Error(Status::Code::kNotFound, "The system cannot find the path specified");
      }
      fake_.SetEntry(name, Entry{Entry::Kind::kFile, fake_.NewInode(0644), {}});
      // Looked up again, because entry was null before SetEntry put the file there.
      entry = fake_.Find(name);
    }
    file = fake_.NewHandle(Handle{Handle::Kind::kFile, entry->inode, true, {}});
    return Status::Ok();
  }
  // One range, the first byte, is all the lock logic takes: a lock of it is a lock of the file.
  Status LockRange(FileHandle file) override { return fake_.LockWholeFile("LockRange", file); }

  // Makes spellings of one path agree on one mutex name: "C:\Dir\A.xml" and "c:/dir/./a.xml" both
  // give "/c:/dir/a.xml". Only the letters A to Z are folded.
  std::u16string LockKey(const std::string& path) override {
    std::u16string key;
    for (const char c : Normal(path)) {
      key += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return key;
  }
  // Each open gives a handle of its own; what they share is the name, and mutex_holders_ is keyed
  // by that.
  Status OpenMutex(const std::u16string& name, FileHandle& mutex) override {
    Status failure;
    if (!fake_.Begin("OpenMutex", failure)) return failure;
    mutex = fake_.NewHandle(Handle{Handle::Kind::kMutex, 0, true, name});
    return Status::Ok();
  }
  // A handle that already holds the mutex may wait again and succeeds at once. No count is kept,
  // so a single release frees it.
  Status WaitMutex(FileHandle mutex) override {
    Status failure;
    if (!fake_.Begin("WaitMutex", failure)) return failure;
    const auto handle = fake_.handles_.find(mutex);
    if (handle == fake_.handles_.end()) return BadHandle();
    // A copy, since other runs may open and close handles while this one waits, and a reference
    // into handles_ might not outlive that.
    const std::u16string name = handle->second.mutex;
    const bool taken = fake_.WaitFor([this, &name, mutex] {
      const auto holder = fake_.mutex_holders_.find(name);
      return holder != fake_.mutex_holders_.end() && holder->second != mutex;
    });
    if (!taken) return Status::Error(Status::Code::kIoError, "the lock's holder never let go");
    fake_.mutex_holders_[name] = mutex;
    return Status::Ok();
  }
  void ReleaseMutex(FileHandle mutex) override {
    // Goes by handle and not by name, so a handle that does not hold the mutex cannot free it for
    // another. The handle is dropped too, which leaves a later CloseMutex nothing to do.
    for (auto holder = fake_.mutex_holders_.begin(); holder != fake_.mutex_holders_.end();) {
      holder = holder->second == mutex ? fake_.mutex_holders_.erase(holder) : std::next(holder);
    }
    fake_.handles_.erase(mutex);
  }
  // Leaves mutex_holders_ as it is, so a mutex that is held has to go through ReleaseMutex
  // instead.
  void CloseMutex(FileHandle mutex) override { fake_.handles_.erase(mutex); }

 private:
  FakeSystem& fake_;
};

// --- The terminal. ------------------------------------------------------------------------------

class FakeSystem::Screen final : public Terminal {
 public:
  explicit Screen(FakeSystem& fake) : fake_(fake) {}

  // Text written after a power cut or under a fault is dropped, and the caller is not told.
  void Write(std::string_view text) override {
    Status failure;
    if (fake_.Begin("WriteTerminal", failure)) fake_.terminal_screen_.append(text);
  }
  // Returns at once and counts the wait, so a test never needs a real key press.
  void WaitForEnter() override {
    Status failure;
    if (fake_.Begin("WaitForEnter", failure)) ++fake_.enters_waited_;
  }

 private:
  FakeSystem& fake_;
};

// --- The fake's own workings. -------------------------------------------------------------------

FakeSystem::FakeSystem(Flavor flavor)
    : flavor_(flavor),
      posix_calls_(std::make_unique<PosixCalls>(*this)),
      windows_calls_(std::make_unique<WindowsCalls>(*this)) {
  // Put into both maps, so the root is still there after a reboot. It has to exist, because Parent
  // gives "/" for top-level names and the calls check that this folder is there.
  Entry root{Entry::Kind::kDirectory, NewInode(0755), {}};
  entries_["/"] = root;
  flushed_entries_["/"] = root;
}

FakeSystem::~FakeSystem() = default;

PosixFileOperations& FakeSystem::posix_calls() { return *posix_calls_; }
WindowsFileOperations& FakeSystem::windows_calls() { return *windows_calls_; }

// Returns true if the call may take effect; otherwise failure is filled and the caller must return
// without changing anything. Its steps are ordered: other runs get their turn, the call is
// numbered, then the power is checked, then the faults.
bool FakeSystem::Begin(const std::string& name, Status& failure) {
  // Asked with the number of calls already recorded, so the first call is 0 here, while faults and
  // cuts count it as 1.
  if (turns_ != nullptr && turns_->switch_here(calls_.size())) {
    std::unique_lock<std::mutex> held(turns_->mutex);
    PassTurn(held);
  }
  // Recorded after the turn has come back, because other runs add calls in the meantime. A call
  // that then fails is recorded too, so it still uses up a number.
  calls_.push_back(name);
  const std::size_t number = calls_.size();
  // The call at the cut is itself lost, and so is each later one until Reboot. Numbers start at 1,
  // so a cut_at_ of 0 never matches.
  if (!power_out_ && (number == cut_at_ || (!cut_at_name_.empty() && name == cut_at_name_))) {
    power_out_ = true;
  }
  if (power_out_) {
    failure = Status::Error(Status::Code::kIoError, "the power is out");
    return false;
  }
  // The first fault that fits, in the order they were added, supplies the error.
  for (const Fault& fault : faults_) {
    // Number 0 marks a fault aimed by name. "Replace" also covers "Replace:remove" because of the
    // colon, but not "ReplaceFile", which is another call.
    const bool named =
        fault.number == 0 && (name == fault.name || name.starts_with(fault.name + ":"));
    if (fault.number == number || named) {
      failure = Status::Error(fault.error, fault.text);
      return false;
    }
  }
  return true;
}

// Gives the one spelling that keys entries_. "a/./b\..\c" becomes "/a/c", and a relative path
// counts from the root.
std::string FakeSystem::Normal(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::string text = path;
  std::replace(text.begin(), text.end(), '\\', '/');
  // The loop stores a part when it meets a slash, so without this one the last part would be lost.
  text += '/';
  for (const char c : text) {
    if (c != '/') {
      part += c;
      continue;
    }
    if (part == "..") {
      // At the root there is nothing to go up from, so "/../a" is "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  }
  std::string normal;
  for (const std::string& each : parts) normal += "/" + each;
  return normal.empty() ? "/" : normal;
}

// Expects a path from Normal: "/a/b" gives "/a" and "/a" gives "/". The root is its own parent,
// which is why loops over the children of a folder must leave "/" out.
std::string FakeSystem::Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Follows a link only where the whole path names it; a link among the folders above is not looked
// through. A missing path comes back as it is.
std::string FakeSystem::Resolve(const std::string& path) const {
  std::string at = Normal(path);
  // The limit ends a loop of links, which would otherwise go round for ever.
  for (int hops = 0; hops < 40; ++hops) {
    const auto entry = entries_.find(at);
    if (entry == entries_.end() || entry->second.kind != Entry::Kind::kSymlink) return at;
    const std::string& link = entry->second.link;
    // A relative link counts from the folder that holds it: "/a/l" pointing to "../b" becomes
    // "/a/../b", then "/b".
    at = Normal(link.starts_with("/") ? link : Parent(at) + "/" + link);
  }
  return at;
}

// Looks for the exact key, so the path must have been through Normal or Resolve. The pointer goes
// into entries_ and must not be used once that entry is erased.
const FakeSystem::Entry* FakeSystem::Find(const std::string& path) const {
  const auto entry = entries_.find(path);
  return entry == entries_.end() ? nullptr : &entry->second;
}

bool FakeSystem::DirectoryExists(const std::string& path) const {
  const Entry* entry = Find(path);
  return entry != nullptr && entry->kind == Entry::Kind::kDirectory;
}

// The mode counts as flushed from the start but the data does not, so a new file that is never
// synced comes back from a reboot empty. Inodes are not removed when their last name goes.
std::uint64_t FakeSystem::NewInode(std::uint32_t mode) {
  const std::uint64_t number = next_inode_++;
  Inode& inode = inodes_[number];
  inode.mode = inode.flushed_mode = mode;
  inode.owner = process_owner_;
  inode.group = process_group_;
  return number;
}

// An empty entry removes the name. In the POSIX flavor this touches only the live names, and
// FlushDirectory carries them to disk.
void FakeSystem::SetEntry(const std::string& path, std::optional<Entry> entry) {
  if (entry) {
    entries_[path] = *entry;
  } else {
    entries_.erase(path);
  }
  // Windows: a change of a folder is on disk once its call returns.
  if (flavor_ == Flavor::kWindows) {
    if (entry) {
      flushed_entries_[path] = *entry;
    } else {
      flushed_entries_.erase(path);
    }
  }
}

// Covers the direct children of one folder. After a move from "/a/x" to "/b/x", syncing only "/a"
// and rebooting leaves neither name, since the new one was never flushed.
void FakeSystem::FlushDirectory(const std::string& dir) {
  // The old names go first, so that names removed since the last flush are gone from the disk too
  // and not only new ones added.
  for (auto entry = flushed_entries_.begin(); entry != flushed_entries_.end();) {
    const bool inside = entry->first != "/" && Parent(entry->first) == dir;
    entry = inside ? flushed_entries_.erase(entry) : std::next(entry);
  }
  for (const auto& [path, entry] : entries_) {
    if (path != "/" && Parent(path) == dir) flushed_entries_[path] = entry;
  }
}

// Compares inodes and not paths, so a handle opened through another name of the same file counts
// as well. A missing path is not held.
bool FakeSystem::Held(const std::string& path, FileHandle except) const {
  const Entry* entry = Find(path);
  if (entry == nullptr) return false;
  for (const auto& [number, handle] : handles_) {
    if (number != except && handle.kind == Handle::Kind::kFile && handle.inode == entry->inode &&
        !handle.share_delete) {
      return true;
    }
  }
  return false;
}

// Handle numbers are not used twice, so a handle kept after its close is found to be bad and does
// not reach another file.
FileHandle FakeSystem::NewHandle(Handle handle) {
  const FileHandle number = next_handle_++;
  handles_[number] = std::move(handle);
  return number;
}

// Null for a closed handle and for a mutex, so callers can turn both into BadHandle.
FakeSystem::Inode* FakeSystem::InodeOf(FileHandle file) {
  const auto handle = handles_.find(file);
  if (handle == handles_.end() || handle->second.kind != Handle::Kind::kFile) return nullptr;
  return &inodes_.at(handle->second.inode);
}

Status FakeSystem::WriteTo(FileHandle file, std::string_view bytes, std::size_t& written) {
  Status failure;
  if (!Begin("Write", failure)) return failure;
  Inode* inode = InodeOf(file);
  if (inode == nullptr) return BadHandle();
  // Zero means no limit. With a limit of 4, ten bytes take three calls of 4, 4 and 2, so the
  // caller has to loop on written until all is out.
  written = largest_write_ == 0 ? bytes.size() : std::min(bytes.size(), largest_write_);
  // Bytes are always added at the end; a handle has no position. They reach only the live data
  // until FlushFile.
  inode->data.append(bytes.substr(0, written));
  return Status::Ok();
}

// The name is passed in so that Sync and Flush are recorded, and can be made to fail, separately.
// Names are not flushed here; in the POSIX flavor the folder needs its own sync.
Status FakeSystem::FlushFile(const std::string& call, FileHandle file) {
  Status failure;
  if (!Begin(call, failure)) return failure;
  Inode* inode = InodeOf(file);
  if (inode == nullptr) return BadHandle();
  inode->flushed_data = inode->data;
  inode->flushed_mode = inode->mode;
  return Status::Ok();
}

Status FakeSystem::CloseFile(FileHandle file) {
  Status failure;
  const bool ok = Begin("Close", failure);
  // The handle is gone even where the call reports a failure, as close(2) has it.
  if (handles_.erase(file) == 0) return BadHandle();
  // A file lock ends with the handle that took it; locks of other handles stay.
  for (auto lock = file_locks_.begin(); lock != file_locks_.end();) {
    lock = lock->second == file ? file_locks_.erase(lock) : std::next(lock);
  }
  return ok ? Status::Ok() : failure;
}

// The lock belongs to the inode, so it is the same under each name of the file and stays with the
// old file after a rename over its path. The handle that has it may take it again.
Status FakeSystem::LockWholeFile(const std::string& call, FileHandle file) {
  Status failure;
  if (!Begin(call, failure)) return failure;
  const auto handle = handles_.find(file);
  if (handle == handles_.end()) return BadHandle();
  const std::uint64_t inode = handle->second.inode;
  const bool taken = WaitFor([this, inode, file] {
    const auto holder = file_locks_.find(inode);
    return holder != file_locks_.end() && holder->second != file;
  });
  if (!taken) return Status::Error(Status::Code::kIoError, "the lock's holder never let go");
  file_locks_[inode] = file;
  return Status::Ok();
}

// Needs the turns' mutex locked through held. Returns once it is this run's turn again, or at once
// if this run has ended.
void FakeSystem::PassTurn(std::unique_lock<std::mutex>& held) {
  Turns& turns = *turns_;
  const std::size_t count = turns.ended.size();
  // Tries the runs in a circle, this one last: of three, run 1 looks at 2, 0, then 1. Where the
  // others have ended, it gives the turn back to itself and the wait below ends at once.
  for (std::size_t step = 1; step <= count; ++step) {
    const std::size_t next = (this_run + step) % count;
    if (!turns.ended[next]) {
      turns.current = next;
      break;
    }
  }
  turns.changed.notify_all();
  // A run that has ended must not wait, since no one would hand it the turn again and its thread
  // could not be joined.
  if (!turns.ended[this_run]) {
    turns.changed.wait(held, [&] { return turns.current == this_run; });
  }
}

// Returns whether the lock is free to take; the caller then records itself as the holder. The test
// is asked anew after each chance for others to act.
bool FakeSystem::WaitFor(const std::function<bool()>& taken_by_another) {
  if (!taken_by_another()) return true;
  if (turns_ != nullptr) {
    std::unique_lock<std::mutex> held(turns_->mutex);
    turns_->waiting[this_run] = true;
    while (taken_by_another()) {
      bool all_wait = true;
      for (std::size_t run = 0; run < turns_->ended.size(); ++run) {
        all_wait = all_wait && (turns_->ended[run] || turns_->waiting[run]);
      }
      // With each run either ended or waiting, passing the turn on would go round for ever, so the
      // wait is given up and the caller reports that the holder never let go.
      if (all_wait) break;
      PassTurn(held);
    }
    turns_->waiting[this_run] = false;
    return !taken_by_another();
  }
  if (while_lock_is_held_) {
    // Moved out and cleared before it is called, so that it runs once, even if it makes calls that
    // come back to this wait.
    const std::function<void()> finish = std::move(while_lock_is_held_);
    while_lock_is_held_ = nullptr;
    finish();
  }
  return !taken_by_another();
}

// Runs each function on its own thread, yet only the one whose number is current goes on, so the
// fake's maps need no lock of their own. The same switch_here answers give the same order of calls
// each time.
void FakeSystem::RunInTurns(const std::vector<std::function<void()>>& runs,
                            std::function<bool(std::size_t)> switch_here) {
  turns_ = std::make_unique<Turns>();
  turns_->ended.assign(runs.size(), false);
  turns_->waiting.assign(runs.size(), false);
  turns_->switch_here = std::move(switch_here);
  std::vector<std::thread> threads;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    threads.emplace_back([this, run, &runs] {
      this_run = run;
      {
        // Held only for the wait. Begin locks this mutex as well, so keeping it while the run
        // works would block the thread on itself.
        std::unique_lock<std::mutex> held(turns_->mutex);
        turns_->changed.wait(held, [&] { return turns_->current == run; });
      }
      runs[run]();
      std::unique_lock<std::mutex> held(turns_->mutex);
      // Set before the turn is passed, so PassTurn neither picks this run again nor waits in it.
      turns_->ended[run] = true;
      PassTurn(held);
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Only after the joins, as the threads use it to the end. With it null, Begin no longer switches
  // and WaitFor uses the single-run way.
  turns_.reset();
}

// --- Set-up and inspection. ---------------------------------------------------------------------

void FakeSystem::MakeDirectory(const std::string& path) {
  // Goes straight into both maps, so it counts as on disk. Folders above it are not made; the
  // calls would fail to find them.
  const Entry entry{Entry::Kind::kDirectory, NewInode(0755), {}};
  entries_[Normal(path)] = entry;
  flushed_entries_[Normal(path)] = entry;
}

void FakeSystem::PutFile(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  // A fresh inode even if the path has a file already, so handles and other names of the old file
  // keep its bytes, and the identity at the path changes.
  const std::uint64_t number = NewInode(mode);
  Inode& inode = inodes_.at(number);
  inode.data = inode.flushed_data = std::string(bytes);
  const Entry entry{Entry::Kind::kFile, number, {}};
  entries_[Normal(path)] = entry;
  flushed_entries_[Normal(path)] = entry;
}

void FakeSystem::MakeSymlink(const std::string& link, const std::string& target) {
  // The target is stored as written and need not exist; Resolve reads it when the link is used.
  const Entry entry{Entry::Kind::kSymlink, 0, target};
  entries_[Normal(link)] = entry;
  flushed_entries_[Normal(link)] = entry;
}

void FakeSystem::SetAttribute(const std::string& path, const std::string& name,
                              const std::string& value) {
  // Acts on the file behind a link, and does nothing if the path is missing.
  if (const Entry* entry = Find(Resolve(path))) inodes_.at(entry->inode).attributes[name] = value;
}

void FakeSystem::SetOwner(const std::string& path, std::uint32_t owner, std::uint32_t group) {
  if (const Entry* entry = Find(Resolve(path))) {
    inodes_.at(entry->inode).owner = owner;
    inodes_.at(entry->inode).group = group;
  }
}

// Applies to files made from now on and to the permission checks; files already there keep their
// owner.
void FakeSystem::SetProcessOwner(std::uint32_t owner, std::uint32_t group) {
  process_owner_ = owner;
  process_group_ = group;
}

// Shows the live bytes, flushed or not, so a test of what survives a power cut must call Reboot
// first. An empty file gives an empty string, a missing path or a folder gives no value.
std::optional<std::string> FakeSystem::Content(const std::string& path) const {
  const Entry* entry = Find(Resolve(path));
  if (entry == nullptr || entry->kind != Entry::Kind::kFile) return std::nullopt;
  return inodes_.at(entry->inode).data;
}

std::optional<std::uint32_t> FakeSystem::Mode(const std::string& path) const {
  const Entry* entry = Find(Resolve(path));
  if (entry == nullptr) return std::nullopt;
  return inodes_.at(entry->inode).mode;
}

std::optional<std::string> FakeSystem::Attribute(const std::string& path,
                                                 const std::string& name) const {
  const Entry* entry = Find(Resolve(path));
  if (entry == nullptr) return std::nullopt;
  const auto& attributes = inodes_.at(entry->inode).attributes;
  const auto found = attributes.find(name);
  if (found == attributes.end()) return std::nullopt;
  return found->second;
}

// Direct children only, by their last part: in "/a", the file "/a/b/c" shows only through its
// folder "b".
std::vector<std::string> FakeSystem::Names(const std::string& dir) const {
  const std::string folder = Normal(dir);
  std::vector<std::string> names;
  for (const auto& [path, entry] : entries_) {
    if (path != "/" && Parent(path) == folder) names.push_back(path.substr(path.rfind('/') + 1));
  }
  return names;
}

std::vector<std::string> FakeSystem::NamesBesideLockFiles(const std::string& dir) const {
  std::vector<std::string> names = Names(dir);
  // Only an empty lock file is hidden. One with bytes in it stays in the list, so a save that
  // wrote into it shows up.
  std::erase_if(names, [&](const std::string& name) {
    const std::optional<std::string> content = Content(dir + "/" + name);
    return name.starts_with('.') && name.ends_with(".tavo-lock") && content && content->empty();
  });
  return names;
}

// Counts exact names, so "Replace" does not include "Replace:remove", although a fault of that
// name would reach it.
std::size_t FakeSystem::CallsNamed(std::string_view name) const {
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
}

// Numbers start at 1 and go on from the calls already recorded, so the third call since the last
// reboot is 3.
void FakeSystem::FailCall(std::size_t number, std::string text, Status::Code error) {
  faults_.push_back(Fault{number, {}, std::move(text), error});
}

// The number 0 makes Begin match by name. The fault stays, hitting each such call, until
// ClearFaults or Reboot.
void FakeSystem::FailCallsNamed(std::string name, std::string text, Status::Code error) {
  faults_.push_back(Fault{0, std::move(name), std::move(text), error});
}

void FakeSystem::ClearFaults() { faults_.clear(); }

void FakeSystem::Reboot(Directories directories) {
  // Here unsynced name changes did reach the disk, but file data still goes back to what was
  // flushed. A temporary that was renamed over the target without a Sync leaves the target empty,
  // which is the case that catches a missing flush.
  if (directories == Directories::kAllKept) flushed_entries_ = entries_;
  entries_ = flushed_entries_;
  for (auto& [number, inode] : inodes_) {
    inode.data = inode.flushed_data;
    inode.mode = inode.flushed_mode;
  }
  // Open files and locks do not outlive a restart. Calls are cleared as well, so numbers start at
  // 1 again, and the faults and the cut are gone so that recovery can run.
  handles_.clear();
  file_locks_.clear();
  mutex_holders_.clear();
  calls_.clear();
  faults_.clear();
  cut_at_ = 0;
  cut_at_name_.clear();
  power_out_ = false;
}

// Stands for another program with the file open. With share_delete off, Windows replaces, moves
// and deletes fail until Release; a missing path gives kNoHandle.
FileHandle FakeSystem::HoldOpen(const std::string& path, bool share_delete) {
  const Entry* entry = Find(Resolve(path));
  if (entry == nullptr) return kNoHandle;
  return NewHandle(Handle{Handle::Kind::kFile, entry->inode, share_delete, {}});
}

void FakeSystem::Release(FileHandle handle) { handles_.erase(handle); }

void FakeSystem::ReleaseAfterSleeping(FileHandle handle, unsigned milliseconds) {
  // Due on the fake's own clock: after 100 ms slept, a delay of 50 falls due when the total
  // reaches 150.
  releases_.emplace_back(handle, slept_ + milliseconds);
}

// No real time passes. Retry loops in the save logic move the clock, and that is what lets a held
// file go in time for a later try.
void FakeSystem::SleepFor(unsigned milliseconds) {
  slept_ += milliseconds;
  std::erase_if(releases_, [&](const std::pair<FileHandle, unsigned long long>& release) {
    if (release.second > slept_) return false;
    Release(release.first);
    return true;
  });
}

void FakeSystem::SetEnvironment(const std::string& name, const std::string& value) {
  environment_[name] = value;
}

// Two steps, as in use: FindProgram turns the name into the path, and RunProgram finds the
// function by that path.
void FakeSystem::AddProgram(const std::string& name, const std::string& path, Program program) {
  program_paths_[name] = path;
  programs_[path] = std::move(program);
}

// --- System. ------------------------------------------------------------------------------------

bool FakeSystem::PathExists(const char* path) {
  Status failure;
  // Begin comes first, so the call is recorded even for a null path.
  return Begin("PathExists", failure) && path != nullptr && Find(Resolve(path)) != nullptr;
}

Status FakeSystem::ReadFile(const char* path, std::size_t max_bytes, std::string& bytes,
                            FileIdentity& identity) {
  Status failure;
  if (!Begin("ReadFile", failure)) return failure;
  const Entry* entry = Find(Resolve(path));
  if (entry == nullptr) return NotFound(flavor_);
  if (entry->kind != Entry::Kind::kFile) return Status::IoError("Is a directory");
  const std::string& data = inodes_.at(entry->inode).data;
  // A file of exactly max_bytes is still read. On each failure bytes and identity stay as they
  // were.
  if (data.size() > max_bytes) return Status::IoError("File too large");
  bytes = data;
  identity = {kDevice, entry->inode};
  return Status::Ok();
}

// Recorded as a call of its own before the smaller calls it makes, so a fault can refuse the whole
// save or stop it at one inner step.
Status FakeSystem::ReplaceFile(const char* path, std::span<const std::string_view> pieces,
                               const FileIdentity* expected) {
  Status failure;
  if (!Begin("ReplaceFile", failure)) return failure;
  return flavor_ == Flavor::kWindows
             ? ReplaceFileWithWindowsCalls(*windows_calls_, path, pieces, expected)
             : ReplaceFileWithPosixCalls(*posix_calls_, path, pieces, expected);
}

Status FakeSystem::CreateFile(const char* path, std::span<const std::string_view> pieces) {
  Status failure;
  if (!Begin("CreateFile", failure)) return failure;
  return flavor_ == Flavor::kWindows ? CreateFileWithWindowsCalls(*windows_calls_, path, pieces)
                                     : CreateFileWithPosixCalls(*posix_calls_, path, pieces);
}

std::string_view FakeSystem::LineEnd() { return flavor_ == Flavor::kWindows ? "\r\n" : "\n"; }

std::unique_ptr<FileLock> FakeSystem::LockTarget(const char* path) {
  Status failure;
  // The caller gets an object and not null, and learns from Holds that there is no lock.
  if (!Begin("LockTarget", failure)) return std::make_unique<NoLock>();
  return flavor_ == Flavor::kWindows ? LockTargetWithWindowsCalls(*windows_calls_, path)
                                     : LockTargetWithPosixCalls(*posix_calls_, path);
}

std::optional<std::string> FakeSystem::Environment(const char* name) {
  Status failure;
  if (!Begin("Environment", failure)) return std::nullopt;
  const auto value = environment_.find(name);
  // A variable set to an empty value reads as unset here, though EnvironmentVariables still lists
  // it as "NAME=".
  if (value == environment_.end() || value->second.empty()) return std::nullopt;
  return value->second;
}

std::vector<std::string> FakeSystem::EnvironmentVariables() {
  Status failure;
  if (!Begin("EnvironmentVariables", failure)) return {};
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment_) variables.push_back(name + "=" + value);
  return variables;
}

std::string FakeSystem::FindProgram(std::string_view program) {
  Status failure;
  if (!Begin("FindProgram", failure)) return {};
  const auto path = program_paths_.find(std::string(program));
  // An empty path says that the program was not found, and a failed call gives the same answer.
  return path == program_paths_.end() ? std::string() : path->second;
}

bool FakeSystem::IsSocket(const std::string& path) {
  Status failure;
  // The path must be spelled as it was registered; it is neither tidied nor resolved.
  return Begin("IsSocket", failure) && sockets_.contains(path);
}

ProgramRun FakeSystem::RunProgram(const std::string& path, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& environment,
                                  std::string_view input) {
  Status failure;
  if (!Begin("RunProgram", failure)) return ProgramRun();
  const auto program = programs_.find(path);
  // An unknown path gives the same default result as a failed call.
  if (program == programs_.end()) return ProgramRun();
  return program->second(argv, environment, input);
}

std::unique_ptr<Terminal> FakeSystem::OpenTerminal() {
  Status failure;
  if (!Begin("OpenTerminal", failure) || !has_terminal_) return nullptr;
  // Each opening gives a new object, but they all write to the one screen text kept in the fake.
  return std::make_unique<Screen>(*this);
}

void FakeSystem::WriteStandardError(std::string_view bytes) {
  Status failure;
  if (Begin("WriteStandardError", failure)) standard_error_.append(bytes);
}

bool FakeSystem::StandardErrorIsTerminal() {
  Status failure;
  return Begin("StandardErrorIsTerminal", failure) && standard_error_is_terminal_;
}

void FakeSystem::ExitWithStatusOnInterrupt(int status) {
  Status failure;
  // Only noted for a test to look at; no handler is installed.
  if (Begin("ExitWithStatusOnInterrupt", failure)) interrupt_status_ = status;
}

bool FakeSystem::WindowStationVisible() {
  Status failure;
  // A failed call answers true, unlike the other yes-or-no questions here, which answer false.
  return !Begin("WindowStationVisible", failure) || window_station_visible_;
}

std::optional<unsigned long> FakeSystem::SessionId() {
  Status failure;
  if (!Begin("SessionId", failure)) return std::nullopt;
  return session_id_;
}

}  // namespace tavo::platform
