// The disk of the fake and its power: files and folders, what of them is flushed, handles and
// locks, the gate every call passes, faults and power cuts, runs taking turns, and the System's
// calls on files.
#include <algorithm>
#include <thread>
#include <utility>

#include "platform/save_logic.h"
#include "platform/testing/fake_errors.h"
#include "platform/testing/fake_system.h"

namespace tavo::platform {
namespace {

// Which of the runs of RunInTurns this thread is.
thread_local std::size_t this_run = 0;

// A lock that holds nothing, as a lock the system refused does.
class NoLock final : public FileLock {
 public:
  bool Holds() const override { return false; }
};

}  // namespace

using fake::BadHandle;
using fake::kDevice;
using fake::NotFound;
using fake::SharingViolation;

// The root goes into both maps with one inode, so a Reboot that keeps only flushed entries still
// finds "/" as a directory.
FakeSystem::FakeSystem(Flavor flavor)
    : flavor_(flavor), posix_calls_(NewPosixCalls(*this)), windows_calls_(NewWindowsCalls(*this)) {
  Entry root{Entry::Kind::kDirectory, NewInode(0755), {}};
  entries_["/"] = root;
  flushed_entries_["/"] = root;
}

FakeSystem::~FakeSystem() = default;

PosixFileOperations& FakeSystem::posix_calls() { return *posix_calls_; }
WindowsFileOperations& FakeSystem::windows_calls() { return *windows_calls_; }

// Counts the call, then decides whether it fails. A power cut comes before faults and stays on:
// the call it strikes and those after it fail until Reboot. Among faults, the first match in the
// order they were added wins.
Status FakeSystem::Enter(std::string_view name) {
  // The turn passes before this call is recorded, so calls the other runs make meanwhile get the
  // lower numbers. switch_here receives the count of calls so far, 0 before the first.
  if (turns_ != nullptr && turns_->switch_here(calls_.size())) {
    std::unique_lock<std::mutex> held(turns_->mutex);
    PassTurn(held);
  }
  calls_.emplace_back(name);
  // Numbers start at 1, so a cut_at_ of 0 matches no call, and neither does the 0 that marks a
  // fault as set by name.
  const std::size_t number = calls_.size();
  if (!power_out_ && (number == cut_at_ || (!cut_at_name_.empty() && name == cut_at_name_))) {
    power_out_ = true;
  }
  if (power_out_) return Status::Error(Status::Code::kIoError, "the power is out");
  for (const Fault& fault : faults_) {
    // A fault named "Sync" strikes "Sync" and names that begin with "Sync:", but not
    // "SyncDirectory".
    const bool named =
        fault.number == 0 && (name == fault.name || name.starts_with(fault.name + ":"));
    if (fault.number == number || named) return Status::Error(fault.error, fault.text);
  }
  return Status::Ok();
}

// Works on the text alone, without looking at links: "C:\a\..\b" becomes "/C:/b". A ".." at the
// root is dropped, and an empty path becomes "/".
std::string FakeSystem::Normal(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  std::string text = path;
  std::replace(text.begin(), text.end(), '\\', '/');
  // The added slash ends the last part, so the loop needs no extra step after it.
  text += '/';
  for (const char c : text) {
    if (c != '/') {
      part += c;
      continue;
    }
    if (part == "..") {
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
// which is why walks over a folder's entries leave "/" out.
std::string FakeSystem::Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Follows a link only where the whole path names it; a link in the middle of a path is not
// replaced. A link to nothing gives the path of its missing target, so callers still have to look
// the result up. The limit of 40 hops ends a cycle.
std::string FakeSystem::Resolve(const std::string& path) const {
  std::string at = Normal(path);
  for (int hops = 0; hops < 40; ++hops) {
    const auto entry = entries_.find(at);
    if (entry == entries_.end() || entry->second.kind != Entry::Kind::kSymlink) return at;
    const std::string& link = entry->second.link;
    // A relative target starts at the folder of the link: "/d/l" pointing to "f" leads to "/d/f".
    at = Normal(link.starts_with("/") ? link : Parent(at) + "/" + link);
  }
  return at;
}

// Takes a path as Normal or Resolve returns it. The pointer leads into entries_, so copy the entry
// before removing it, as Rename does.
const FakeSystem::Entry* FakeSystem::Find(const std::string& path) const {
  const auto entry = entries_.find(path);
  return entry == entries_.end() ? nullptr : &entry->second;
}

bool FakeSystem::DirectoryExists(const std::string& path) const {
  const Entry* entry = Find(path);
  return entry != nullptr && entry->kind == Entry::Kind::kDirectory;
}

std::uint64_t FakeSystem::NewInode(std::uint32_t mode) {
  const std::uint64_t number = next_inode_++;
  Inode& inode = inodes_[number];
  // The mode counts as flushed from the start, while data written later is lost in a Reboot unless
  // FlushFile ran.
  inode.mode = inode.flushed_mode = mode;
  inode.owner = process_owner_;
  inode.group = process_group_;
  return number;
}

// No entry means removal. With the POSIX flavor the change stays in entries_ alone, and a Reboot
// undoes it unless FlushDirectory ran on the parent folder.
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

// Drops the flushed names of the folder first and then copies the present ones, so removals last
// as well as additions. Only direct children count: flushing "/a" covers "/a/b" but not "/a/b/c",
// and a rename between two folders needs both flushed.
void FakeSystem::FlushDirectory(const std::string& dir) {
  for (auto entry = flushed_entries_.begin(); entry != flushed_entries_.end();) {
    const bool inside = entry->first != "/" && Parent(entry->first) == dir;
    entry = inside ? flushed_entries_.erase(entry) : std::next(entry);
  }
  for (const auto& [path, entry] : entries_) {
    if (path != "/" && Parent(path) == dir) flushed_entries_[path] = entry;
  }
}

// Compares inodes, not paths, so a handle opened under another name of the same file counts too.
// The handle given as except is left out, which lets a caller ignore its own.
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

FileHandle FakeSystem::NewHandle(Handle handle) {
  const FileHandle number = next_handle_++;
  handles_[number] = std::move(handle);
  return number;
}

// Null for a handle that is closed, unknown or not of a file; callers answer that with BadHandle.
FakeSystem::Inode* FakeSystem::InodeOf(FileHandle file) {
  const auto handle = handles_.find(file);
  if (handle == handles_.end() || handle->second.kind != Handle::Kind::kFile) return nullptr;
  return &inodes_.at(handle->second.inode);
}

Status FakeSystem::WriteTo(FileHandle file, std::string_view bytes, std::size_t& written) {
  return Call("Write", [&] {
    Inode* inode = InodeOf(file);
    if (inode == nullptr) return BadHandle();
    // A limit makes short writes: with largest_write_ at 4, ten bytes report 4 written and the
    // caller has to send the other 6. A limit of 0 means none.
    written = largest_write_ == 0 ? bytes.size() : std::min(bytes.size(), largest_write_);
    inode->data.append(bytes.substr(0, written));
    return Status::Ok();
  });
}

// Makes the bytes and the mode last together, but not the file's name: with the POSIX flavor that
// takes FlushDirectory. Owner and attributes have no flushed copy, and Reboot leaves them as they
// are.
Status FakeSystem::FlushFile(const std::string& call, FileHandle file) {
  if (Status entered = Enter(call); !entered.ok()) return entered;
  Inode* inode = InodeOf(file);
  if (inode == nullptr) return BadHandle();
  inode->flushed_data = inode->data;
  inode->flushed_mode = inode->mode;
  return Status::Ok();
}

Status FakeSystem::CloseFile(FileHandle file) {
  const Status entered = Enter("Close");
  // The handle is gone even where the call reports a failure, as close(2) has it.
  if (handles_.erase(file) == 0) return BadHandle();
  // A lock belongs to the handle that took it, so closing that handle frees the file for the next
  // LockWholeFile.
  for (auto lock = file_locks_.begin(); lock != file_locks_.end();) {
    lock = lock->second == file ? file_locks_.erase(lock) : std::next(lock);
  }
  return entered;
}

// Locks are kept by inode: a file put in place of another under the same name has a lock of its
// own. A handle that already holds the lock gets it again without waiting.
Status FakeSystem::LockWholeFile(const std::string& call, FileHandle file) {
  if (Status entered = Enter(call); !entered.ok()) return entered;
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

// The caller holds the mutex. The search starts after this run and comes back to it last: with
// three runs, run 1 tries 2, 0, 1. If no other run is left, the turn stays here and the wait below
// returns at once.
void FakeSystem::PassTurn(std::unique_lock<std::mutex>& held) {
  Turns& turns = *turns_;
  const std::size_t count = turns.ended.size();
  for (std::size_t step = 1; step <= count; ++step) {
    const std::size_t next = (this_run + step) % count;
    if (!turns.ended[next]) {
      turns.current = next;
      break;
    }
  }
  turns.changed.notify_all();
  // A run that has ended must not wait, or its thread could not be joined.
  if (!turns.ended[this_run]) {
    turns.changed.wait(held, [&] { return turns.current == this_run; });
  }
}

// Returns true once nothing else holds the lock, false if it is still held when waiting stops. In
// RunInTurns the other runs get turns to let go; otherwise the one callback in while_lock_is_held_
// gets a single chance.
bool FakeSystem::WaitFor(const std::function<bool()>& taken_by_another) {
  if (!taken_by_another()) return true;
  if (turns_ != nullptr) {
    std::unique_lock<std::mutex> held(turns_->mutex);
    turns_->waiting[this_run] = true;
    while (taken_by_another()) {
      // When each run has ended or is waiting, the loop gives up, since passing the turn around
      // could go on forever. LockWholeFile then reports an error instead of hanging the test.
      bool all_wait = true;
      for (std::size_t run = 0; run < turns_->ended.size(); ++run) {
        all_wait = all_wait && (turns_->ended[run] || turns_->waiting[run]);
      }
      if (all_wait) break;
      PassTurn(held);
    }
    turns_->waiting[this_run] = false;
    return !taken_by_another();
  }
  if (while_lock_is_held_) {
    const std::function<void()> finish = std::move(while_lock_is_held_);
    // Cleared before the call, so that a lock waited for inside finish does not start it again.
    while_lock_is_held_ = nullptr;
    finish();
  }
  return !taken_by_another();
}

// Gives each run a thread but lets only the one whose turn it is proceed, so the order of calls
// follows from switch_here and lock waits, not from the scheduler. The fake's state relies on
// this: Enter changes calls_ without holding the mutex.
void FakeSystem::RunInTurns(const std::vector<std::function<void()>>& runs,
                            std::function<bool(std::size_t)> switch_here) {
  turns_ = std::make_unique<Turns>();
  turns_->ended.assign(runs.size(), false);
  turns_->waiting.assign(runs.size(), false);
  turns_->switch_here = std::move(switch_here);
  std::vector<std::thread> threads;
  for (std::size_t run = 0; run < runs.size(); ++run) {
    threads.emplace_back([this, run, &runs] {
      // Set before anything else in the thread, because PassTurn and WaitFor use it to tell which
      // run they act for.
      this_run = run;
      {
        std::unique_lock<std::mutex> held(turns_->mutex);
        turns_->changed.wait(held, [&] { return turns_->current == run; });
      }
      runs[run]();
      std::unique_lock<std::mutex> held(turns_->mutex);
      // Marked before PassTurn, which then hands the turn on without waiting for it to return.
      turns_->ended[run] = true;
      PassTurn(held);
    });
  }
  // The threads use runs and turns_ by reference, so both have to outlive the joins. Once turns_
  // is gone, Enter no longer switches.
  for (std::thread& thread : threads) thread.join();
  turns_.reset();
}

// --- Set-up and inspection. ---------------------------------------------------------------------

void FakeSystem::MakeDirectory(const std::string& path) {
  // Set-up writes both maps and does not pass Enter: it is not counted as a call, cannot fail by a
  // fault, and survives a Reboot. Parent folders are not made.
  const Entry entry{Entry::Kind::kDirectory, NewInode(0755), {}};
  entries_[Normal(path)] = entry;
  flushed_entries_[Normal(path)] = entry;
}

// Puts a new inode at the path even where a file exists, so the file's identity changes and
// handles open on the old one keep the old bytes. Rewrite is the way to change bytes under the
// same identity.
void FakeSystem::PutFile(const std::string& path, std::string_view bytes, std::uint32_t mode) {
  const std::uint64_t number = NewInode(mode);
  Inode& inode = inodes_.at(number);
  inode.data = inode.flushed_data = std::string(bytes);
  const Entry entry{Entry::Kind::kFile, number, {}};
  entries_[Normal(path)] = entry;
  flushed_entries_[Normal(path)] = entry;
}

// Keeps inode, mode and attributes, so only the content tells that the file changed. Does nothing
// where the path leads to no file.
void FakeSystem::Rewrite(const std::string& path, std::string_view bytes) {
  if (const Entry* entry = Find(Resolve(path));
      entry != nullptr && entry->kind == Entry::Kind::kFile) {
    Inode& inode = inodes_.at(entry->inode);
    inode.data = inode.flushed_data = std::string(bytes);
  }
}

void FakeSystem::MakeSymlink(const std::string& link, const std::string& target) {
  // A link has no Inode of its own. Code that reads inodes_ has to resolve the path first or check
  // the kind, as StatusOf does.
  const Entry entry{Entry::Kind::kSymlink, 0, target};
  entries_[Normal(link)] = entry;
  flushed_entries_[Normal(link)] = entry;
}

void FakeSystem::SetAttribute(const std::string& path, const std::string& name,
                              const std::string& value) {
  if (const Entry* entry = Find(Resolve(path))) inodes_.at(entry->inode).attributes[name] = value;
}

void FakeSystem::SetOwner(const std::string& path, std::uint32_t owner, std::uint32_t group) {
  if (const Entry* entry = Find(Resolve(path))) {
    inodes_.at(entry->inode).owner = owner;
    inodes_.at(entry->inode).group = group;
  }
}

void FakeSystem::SetProcessOwner(std::uint32_t owner, std::uint32_t group) {
  process_owner_ = owner;
  process_group_ = group;
}

// The bytes as a reader sees them now, flushed or not; what would survive a power cut shows only
// after Reboot.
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

// Direct children only, without their folder: with "/a/b" and "/a/b/c", the names of "/a" are just
// "b". The folder itself is not resolved, so a caller with a link resolves it first, as
// ListDirectory does.
std::vector<std::string> FakeSystem::Names(const std::string& dir) const {
  const std::string folder = Normal(dir);
  std::vector<std::string> names;
  for (const auto& [path, entry] : entries_) {
    if (path != "/" && Parent(path) == folder) names.push_back(path.substr(path.rfind('/') + 1));
  }
  return names;
}

// Only empty lock files are left out; one that has bytes in it stays in the list, where a test can
// notice it.
std::vector<std::string> FakeSystem::NamesBesideLockFiles(const std::string& dir) const {
  std::vector<std::string> names = Names(dir);
  std::erase_if(names, [&](const std::string& name) {
    const std::optional<std::string> content = Content(dir + "/" + name);
    return name.starts_with('.') && name.ends_with(".tavo-lock") && content && content->empty();
  });
  return names;
}

// Counts exact names, so "Sync" leaves out a "Sync:" name that a fault on "Sync" would strike.
std::size_t FakeSystem::CallsNamed(std::string_view name) const {
  return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), name));
}

// Strikes one call, counted from 1 since the start or the last Reboot. A fault from FailCallsNamed
// strikes each matching call until the faults are cleared.
void FakeSystem::FailCall(std::size_t number, std::string text, Status::Code error) {
  faults_.push_back(Fault{number, {}, std::move(text), error});
}

void FakeSystem::FailCallsNamed(std::string name, std::string text, Status::Code error) {
  faults_.push_back(Fault{0, std::move(name), std::move(text), error});
}

void FakeSystem::ClearFaults() { faults_.clear(); }

void FakeSystem::Reboot(Directories directories) {
  // Keeps names that were never flushed, but not bytes: a file created and written without a flush
  // comes back under its name, empty. This has to precede the next line, which drops unflushed
  // names.
  if (directories == Directories::kAllKept) flushed_entries_ = entries_;
  entries_ = flushed_entries_;
  for (auto& [number, inode] : inodes_) {
    inode.data = inode.flushed_data;
    inode.mode = inode.flushed_mode;
  }
  handles_.clear();
  file_locks_.clear();
  mutex_holders_.clear();
  // Call numbers start at 1 again, so a cut or fault by number set after this counts from the
  // reboot.
  calls_.clear();
  faults_.clear();
  cut_at_ = 0;
  cut_at_name_.clear();
  power_out_ = false;
}

// Stands for another program with the file open. With share_delete false, Held reports the file as
// in use until Release. A path that leads nowhere gives kNoHandle.
FileHandle FakeSystem::HoldOpen(const std::string& path, bool share_delete) {
  const Entry* entry = Find(Resolve(path));
  if (entry == nullptr) return kNoHandle;
  return NewHandle(Handle{Handle::Kind::kFile, entry->inode, share_delete, {}});
}

void FakeSystem::Release(FileHandle handle) { handles_.erase(handle); }

void FakeSystem::ReleaseAfterSleeping(FileHandle handle, unsigned milliseconds) {
  // Due on the fake's clock, not at once: after 100 ms slept, a delay of 50 falls due at 150.
  releases_.emplace_back(handle, slept_ + milliseconds);
}

// No real time passes; only the counter moves. A release due exactly now happens in this call.
void FakeSystem::SleepFor(unsigned milliseconds) {
  slept_ += milliseconds;
  std::erase_if(releases_, [&](const std::pair<FileHandle, unsigned long long>& release) {
    if (release.second > slept_) return false;
    Release(release.first);
    return true;
  });
}

// --- The System's calls on files. --------------------------------------------------------------

bool FakeSystem::PathExists(const char* path) {
  // Enter comes first, so the call is counted even with a null path, and the null check comes
  // before a string is made of it. A fault reads as "does not exist".
  return Enter("PathExists").ok() && path != nullptr && Find(Resolve(path)) != nullptr;
}

Status FakeSystem::ReadFile(const char* path, std::size_t max_bytes, FileSink& sink) {
  return Call("ReadFile", [&] {
    const Entry* entry = Find(Resolve(path));
    if (entry == nullptr) return NotFound(flavor_);
    if (entry->kind != Entry::Kind::kFile) return Status::IoError("Is a directory");
    // A copy: what the sink does cannot change the bytes being read.
    const std::string data = inodes_.at(entry->inode).data;
    if (data.size() > max_bytes) return Status::IoError("File too large");
    sink.Start({kDevice, entry->inode}, data.size());
    // Feeds the sink in pieces no larger than largest_read_ or the room it offers: ten bytes with
    // a limit of 4 arrive as 4, 4 and 2. An empty file gets Start and nothing more. An error from
    // the sink ends the read and is returned.
    for (std::size_t used = 0; used < data.size();) {
      std::size_t most = data.size() - used;
      if (largest_read_ != 0) most = std::min(most, largest_read_);
      const std::span<char> room = sink.Room(most);
      const std::size_t n = std::min(room.size(), most);
      std::copy_n(data.data() + used, n, room.data());
      used += n;
      if (Status filled = sink.Filled(n); !filled.ok()) return filled;
    }
    return Status::Ok();
  });
}

Status FakeSystem::ReplaceFile(const char* path, FileContent& content,
                               const FileIdentity* expected) {
  // The steps run on the fake's own file calls, and those, such as Sync and Close, pass Enter too.
  // So a fault or power cut can strike in the middle of a replacement, not just at its start.
  return Call("ReplaceFile", [&] {
    return flavor_ == Flavor::kWindows
               ? ReplaceFileWithWindowsCalls(*windows_calls_, path, content, expected)
               : ReplaceFileWithPosixCalls(*posix_calls_, path, content, expected);
  });
}

Status FakeSystem::CreateFile(const char* path, FileContent& content) {
  return Call("CreateFile", [&] {
    return flavor_ == Flavor::kWindows ? CreateFileWithWindowsCalls(*windows_calls_, path, content)
                                       : CreateFileWithPosixCalls(*posix_calls_, path, content);
  });
}

std::string_view FakeSystem::LineEnd() { return flavor_ == Flavor::kWindows ? "\r\n" : "\n"; }

// A refusal gives a NoLock rather than null, so callers can ask Holds without a check.
std::unique_ptr<FileLock> FakeSystem::LockTarget(const char* path) {
  if (!Enter("LockTarget").ok()) return std::make_unique<NoLock>();
  return flavor_ == Flavor::kWindows ? LockTargetWithWindowsCalls(*windows_calls_, path)
                                     : LockTargetWithPosixCalls(*posix_calls_, path);
}
}  // namespace tavo::platform
