// The Windows file calls of the fake, on its disk, with Windows's rules: ReplaceFileW in steps, a
// rename over a file in one step where the file system has it, handles that keep a file from
// being replaced, named mutexes.
#include "platform/testing/fake_errors.h"
#include "platform/testing/fake_system.h"

namespace tavo::platform {
using fake::BadHandle;
using fake::kDevice;
using fake::NotFound;
using fake::SharingViolation;

// --- The Windows calls. -------------------------------------------------------------------------

class FakeSystem::WindowsCalls final : public WindowsFileOperations {
 public:
  explicit WindowsCalls(FakeSystem& fake) : fake_(fake) {}

  // Only the spelling of the path is normalised; no symbolic link is followed here, as Resolve
  // would do.
  Status TargetPath(const std::string& path, std::string& target) override {
    return fake_.Call("TargetPath", [&] {
      target = Normal(path);
      return Status::Ok();
    });
  }
  Status IdentityOf(const std::string& path, FileIdentity& identity) override {
    return fake_.Call("IdentityOf", [&] {
      const Entry* entry = fake_.Find(Normal(path));
      if (entry == nullptr) return NotFound(fake_.flavor_);
      // The inode number tells files apart on the one device, so another file put under the same
      // name has a different identity.
      identity = {kDevice, entry->inode};
      return Status::Ok();
    });
  }
  Status CheckWritable(const std::string& path) override {
    return fake_.Call("CheckWritable", [&] {
      const Entry* entry = fake_.Find(Normal(path));
      if (entry == nullptr) return NotFound(fake_.flavor_);
      // The owner's write bit stands for the read-only attribute: 0444 & 0200 is 0 and is refused,
      // 0644 & 0200 is 0200 and passes.
      if ((fake_.inodes_.at(entry->inode).mode & 0200) == 0) {
        return Status::Error(Status::Code::kAccessDenied, "Access is denied");
      }
      return Status::Ok();
    });
  }
  bool Exists(const std::string& path) override {
    // A refused gate gives false as well, so the caller cannot tell a failed call from a file that
    // is not there.
    return fake_.Enter("Exists").ok() && fake_.Find(Normal(path)) != nullptr;
  }
  Status ListDirectory(const std::string& dir, std::vector<std::string>& names) override {
    return fake_.Call("ListDirectory", [&] {
      // A missing folder is an error, not an empty list, and `names` then keeps what it held.
      if (!fake_.DirectoryExists(Normal(dir))) return NotFound(fake_.flavor_);
      names = fake_.Names(dir);
      return Status::Ok();
    });
  }
  // Never opens a file that is there already. The new handle does not share deletion, so Move,
  // MoveNew, Replace and Delete meet a sharing violation on this file until it is closed.
  Status CreateNew(const std::string& path, FileHandle& file) override {
    return fake_.Call("CreateNew", [&] {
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
    });
  }
  Status Write(FileHandle file, std::string_view bytes, std::size_t& written) override {
    return fake_.WriteTo(file, bytes, written);
  }
  Status Flush(FileHandle file) override { return fake_.FlushFile("Flush", file); }
  Status Close(FileHandle file) override { return fake_.CloseFile(file); }
  Status CopyAccessControl(const std::string& from, const std::string& to) override {
    return fake_.Call("CopyAccessControl", [&] {
      const Entry* source = fake_.Find(Normal(from));
      const Entry* target = fake_.Find(Normal(to));
      if (source == nullptr || target == nullptr) return NotFound(fake_.flavor_);
      // The attribute map stands for the access control. It is replaced whole, so attributes that
      // only the target had are gone.
      fake_.inodes_.at(target->inode).attributes = fake_.inodes_.at(source->inode).attributes;
      return Status::Ok();
    });
  }
  Status CopyAttributes(const std::string& from, const std::string& to) override {
    return fake_.Call("CopyAttributes", [&] {
      const Entry* source = fake_.Find(Normal(from));
      const Entry* target = fake_.Find(Normal(to));
      if (source == nullptr || target == nullptr) return NotFound(fake_.flavor_);
      Inode& inode = fake_.inodes_.at(target->inode);
      // Setting the flushed mode along with the current one puts the change on disk at once, with
      // no Flush needed.
      inode.mode = inode.flushed_mode = fake_.inodes_.at(source->inode).mode;
      return Status::Ok();
    });
  }
  // Passes the gate up to three times, so a fault can stop it halfway. Stopped at
  // "Replace:remove", both names are still there, but the replacement already has the old file's
  // mode and attributes. Stopped at "Replace:rename", the target's name is gone and the new
  // content is still under the replacement's name.
  Status Replace(const std::string& replaced, const std::string& replacement) override {
    const std::string target = Normal(replaced);
    const std::string source = Normal(replacement);
    return fake_.Call("Replace", [&] {
      const Entry* old = fake_.Find(target);
      const Entry* fresh = fake_.Find(source);
      if (old == nullptr || fresh == nullptr) return NotFound(fake_.flavor_);
      // No handle is excepted, so the caller's own handle counts too if it does not share
      // deletion: it has to be closed first.
      if (fake_.Held(target) || fake_.Held(source)) return SharingViolation();
      // The replacement takes the attributes of the file it replaces.
      const Inode& kept = fake_.inodes_.at(old->inode);
      Inode& inode = fake_.inodes_.at(fresh->inode);
      inode.mode = inode.flushed_mode = kept.mode;
      inode.attributes = kept.attributes;
      // A copy, because `fresh` points to the entry that the removal of `source` below takes away.
      const Entry moved = *fresh;
      if (Status step = fake_.Enter("Replace:remove"); !step.ok()) return step;
      fake_.SetEntry(target, std::nullopt);
      if (Status step = fake_.Enter("Replace:rename"); !step.ok()) return step;
      fake_.SetEntry(source, std::nullopt);
      fake_.SetEntry(target, moved);
      return Status::Ok();
    });
  }
  Status Move(const std::string& from, const std::string& to) override {
    const std::string source = Normal(from);
    const std::string target = Normal(to);
    return fake_.Call("Move", [&] {
      const Entry* entry = fake_.Find(source);
      if (entry == nullptr || !fake_.DirectoryExists(Parent(target))) {
        return NotFound(fake_.flavor_);
      }
      // Decides both checks below: a move to a free name needs no one-step replace and has no
      // target that could be held.
      const bool over = fake_.Find(target) != nullptr;
      if (over && !fake_.one_step_replace_) {
        return Status::Error(Status::Code::kNotSupported, "The request is not supported");
      }
      if (fake_.Held(source) || (over && fake_.Held(target))) return SharingViolation();
      // One step: the file that was there is gone when the moved one takes its name.
      const Entry moved = *entry;
      // No gate stands between the two changes, so no fault or power cut can leave the file under
      // neither name. Moving a file onto itself removes its entry and puts it back.
      fake_.SetEntry(source, std::nullopt);
      fake_.SetEntry(target, moved);
      return Status::Ok();
    });
  }
  Status MoveNew(const std::string& from, const std::string& to) override {
    const std::string source = Normal(from);
    const std::string target = Normal(to);
    return fake_.Call("MoveNew", [&] {
      const Entry* entry = fake_.Find(source);
      if (entry == nullptr || !fake_.DirectoryExists(Parent(target))) {
        return NotFound(fake_.flavor_);
      }
      // Unlike Move, refuses any name in use, even when both paths are the same, so it does not
      // depend on the one-step replace.
      if (fake_.Find(target) != nullptr) {
        return Status::Error(Status::Code::kExists,
                             "Cannot create a file when that file already exists");
      }
      // The target is known to be free here, so only the source can be held.
      if (fake_.Held(source)) return SharingViolation();
      const Entry moved = *entry;
      fake_.SetEntry(source, std::nullopt);
      fake_.SetEntry(target, moved);
      return Status::Ok();
    });
  }
  Status Delete(const std::string& path) override {
    return fake_.Call("Delete", [&] {
      const std::string name = Normal(path);
      if (fake_.Find(name) == nullptr) return NotFound(fake_.flavor_);
      if (fake_.Held(name)) return SharingViolation();
      fake_.SetEntry(name, std::nullopt);
      return Status::Ok();
    });
  }
  // Counts up from 1 without passing the gate: it is not among the counted calls and cannot be
  // made to fail.
  std::uint64_t UniqueNumber() override { return fake_.next_unique_++; }
  void Sleep(unsigned milliseconds) override { fake_.SleepFor(milliseconds); }

  // Opens the lock file, making it if needed. Each open gives a handle of its own to the same
  // inode, which is what lets two openers compete in LockRange. The handle shares deletion, so
  // holding it does not keep the file from being deleted.
  Status OpenLockFile(const std::string& path, FileHandle& file) override {
    return fake_.Call("OpenLockFile", [&] {
      const std::string name = Normal(path);
      const Entry* entry = fake_.Find(name);
      if (entry == nullptr) {
        if (!fake_.DirectoryExists(Parent(name))) {
          return Status::Error(Status::Code::kNotFound,
                               "The system cannot find the path specified");
        }
        fake_.SetEntry(name, Entry{Entry::Kind::kFile, fake_.NewInode(0644), {}});
        // Looked up again because `entry` is still null from before the file was made.
        entry = fake_.Find(name);
      }
      file = fake_.NewHandle(Handle{Handle::Kind::kFile, entry->inode, true, {}});
      return Status::Ok();
    });
  }
  // One range, the first byte, is all the lock logic takes: a lock of it is a lock of the file.
  Status LockRange(FileHandle file) override { return fake_.LockWholeFile("LockRange", file); }

  std::u16string LockKey(const std::string& path) override {
    std::u16string key;
    for (const char c : Normal(path)) {
      // Only A to Z are folded, so "/Data/DB.xml" and "/data/db.xml" share one key. Other bytes go
      // in as they are, one unit for each byte, with no decoding.
      key += static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return key;
  }
  Status OpenMutex(const std::u16string& name, FileHandle& mutex) override {
    return fake_.Call("OpenMutex", [&] {
      // Opening takes no hold. Handles opened with the same name stay distinct, and the name is
      // what they compete for in WaitMutex.
      mutex = fake_.NewHandle(Handle{Handle::Kind::kMutex, 0, true, name});
      return Status::Ok();
    });
  }
  Status WaitMutex(FileHandle mutex) override {
    return fake_.Call("WaitMutex", [&] {
      const auto handle = fake_.handles_.find(mutex);
      if (handle == fake_.handles_.end()) return BadHandle();
      // Copied, since other runs may go on during the wait and change handles_, which could take
      // this handle's record away.
      const std::u16string name = handle->second.mutex;
      // The holder is looked up afresh at each check. A handle that already holds the mutex does
      // not wait for itself, and no count of its waits is kept.
      const bool taken = fake_.WaitFor([this, &name, mutex] {
        const auto holder = fake_.mutex_holders_.find(name);
        return holder != fake_.mutex_holders_.end() && holder->second != mutex;
      });
      if (!taken) return Status::Error(Status::Code::kIoError, "the lock's holder never let go");
      fake_.mutex_holders_[name] = mutex;
      return Status::Ok();
    });
  }
  // Lets go of whatever the handle holds and closes it as well, so no CloseMutex is needed
  // afterwards. It passes no gate and so works even while the power is out.
  void ReleaseMutex(FileHandle mutex) override {
    for (auto holder = fake_.mutex_holders_.begin(); holder != fake_.mutex_holders_.end();) {
      holder = holder->second == mutex ? fake_.mutex_holders_.erase(holder) : std::next(holder);
    }
    fake_.handles_.erase(mutex);
  }
  // Leaves mutex_holders_ alone: a handle that holds the mutex has to go through ReleaseMutex, or
  // the name would stay taken.
  void CloseMutex(FileHandle mutex) override { fake_.handles_.erase(mutex); }

 private:
  FakeSystem& fake_;
};

// WindowsCalls is defined only in this file, so the rest of the fake gets one through here. It
// refers to `fake` and must not outlive it.
std::unique_ptr<WindowsFileOperations> FakeSystem::NewWindowsCalls(FakeSystem& fake) {
  return std::make_unique<WindowsCalls>(fake);
}

}  // namespace tavo::platform
