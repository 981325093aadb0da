// The POSIX file calls of the fake, on its disk.
#include "platform/testing/fake_errors.h"
#include "platform/testing/fake_system.h"

namespace tavo::platform {
using fake::BadHandle;
using fake::kDevice;
using fake::NotFound;
using fake::SharingViolation;

// --- The POSIX calls. ---------------------------------------------------------------------------

class FakeSystem::PosixCalls final : public PosixFileOperations {
 public:
  // Runs while FakeSystem is still being constructed, so it may only keep the reference and must
  // not call into the fake.
  explicit PosixCalls(FakeSystem& fake) : fake_(fake) {}

  // Leaves resolved untouched on failure, which includes a link whose target is missing.
  Status ResolvePath(const std::string& path, std::string& resolved) override {
    return fake_.Call("ResolvePath", [&] {
      const std::string target = fake_.Resolve(path);
      if (fake_.Find(target) == nullptr) return NotFound(fake_.flavor_);
      resolved = target;
      return Status::Ok();
    });
  }
  // Without follow_links a link is neither regular nor directory, and its identity, mode and owner
  // keep their defaults, because a link has no inode to read them from.
  Status StatusOf(const std::string& path, bool follow_links, FileStatus& status) override {
    return fake_.Call("StatusOf", [&] {
      const Entry* entry = fake_.Find(follow_links ? fake_.Resolve(path) : Normal(path));
      if (entry == nullptr) return NotFound(fake_.flavor_);
      status = FileStatus();
      status.regular = entry->kind == Entry::Kind::kFile;
      status.directory = entry->kind == Entry::Kind::kDirectory;
      if (entry->kind != Entry::Kind::kSymlink) {
        const Inode& inode = fake_.inodes_.at(entry->inode);
        status.identity = {kDevice, entry->inode};
        status.mode = inode.mode;
        status.owner = inode.owner;
        status.group = inode.group;
      }
      return Status::Ok();
    });
  }
  Status CheckWritable(const std::string& path) override {
    return fake_.Call("CheckWritable", [&] {
      const Entry* entry = fake_.Find(fake_.Resolve(path));
      if (entry == nullptr) return NotFound(fake_.flavor_);
      const Inode& inode = fake_.inodes_.at(entry->inode);
      // One class of bits decides, the first that fits: with mode 0466 the owner is refused,
      // although the group bits would allow writing. Owner 0 passes whatever the mode.
      const std::uint32_t bit = fake_.process_owner_ == inode.owner   ? 0200
                                : fake_.process_group_ == inode.group ? 0020
                                                                      : 0002;
      if (fake_.process_owner_ == 0 || (inode.mode & bit) != 0) return Status::Ok();
      return Status::Error(Status::Code::kAccessDenied, "Permission denied");
    });
  }
  void ProcessOwner(std::uint32_t& owner, std::uint32_t& group) override {
    owner = fake_.process_owner_;
    group = fake_.process_group_;
  }
  // With a umask of 0022 this gives 0644. It does not pass Enter, so it takes no call number and
  // cannot fail.
  std::uint32_t CreationMode() override { return 0666 & ~fake_.umask_; }
  Status ListDirectory(const std::string& dir, std::vector<std::string>& names) override {
    return fake_.Call("ListDirectory", [&] {
      if (!fake_.DirectoryExists(fake_.Resolve(dir))) return NotFound(fake_.flavor_);
      names = fake_.Names(fake_.Resolve(dir));
      return Status::Ok();
    });
  }
  // An unnamed file has an inode and a handle but no entry, and named comes back empty; it gets a
  // name only through Link. Where unnamed files are switched off, the request falls back to a
  // named one, so callers have to look at named.
  Status OpenTemporary(const std::string& dir, const std::string& prefix, bool unnamed,
                       FileHandle& file, std::string& named) override {
    return fake_.Call("OpenTemporary", [&] {
      const std::string folder = fake_.Resolve(dir);
      if (!fake_.DirectoryExists(folder)) return NotFound(fake_.flavor_);
      const std::uint64_t inode = fake_.NewInode(0600);
      named.clear();
      if (!(unnamed && fake_.unnamed_temporaries_)) {
        do {
          constexpr std::string_view kLetters =
              "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
          std::string unique;
          // Writes the counter as six digits in base 62, lowest first: 0 gives "aaaaaa", 1 gives
          // "baaaaa", 62 gives "abaaaa". The counter moves on with each try, so a name already
          // taken leads to the next one.
          for (std::uint64_t n = fake_.next_unique_++, i = 0; i < 6; ++i, n /= kLetters.size()) {
            unique += kLetters[n % kLetters.size()];
          }
          named = Normal(folder + "/" + prefix + unique);
        } while (fake_.Find(named) != nullptr);
        fake_.SetEntry(named, Entry{Entry::Kind::kFile, inode, {}});
      }
      // share_delete is true because an open file does not block a rename or removal under POSIX
      // rules, so Held passes over this handle.
      file = fake_.NewHandle(Handle{Handle::Kind::kFile, inode, true, {}});
      return Status::Ok();
    });
  }
  Status Write(FileHandle file, std::string_view bytes, std::size_t& written) override {
    return fake_.WriteTo(file, bytes, written);
  }
  Status SetOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) override {
    return fake_.Call("SetOwner", [&] {
      Inode* inode = fake_.InodeOf(file);
      if (inode == nullptr) return BadHandle();
      // Refused for any process owner but 0, even where owner and group would stay the same.
      if (fake_.process_owner_ != 0) {
        return Status::Error(Status::Code::kAccessDenied, "Operation not permitted");
      }
      inode->owner = owner;
      inode->group = group;
      return Status::Ok();
    });
  }
  // Changes only the live mode. A SetMode after the last Sync is undone by a Reboot.
  Status SetMode(FileHandle file, std::uint32_t mode) override {
    return fake_.Call("SetMode", [&] {
      Inode* inode = fake_.InodeOf(file);
      if (inode == nullptr) return BadHandle();
      inode->mode = mode;
      return Status::Ok();
    });
  }
  Status CopyAttributes(const std::string& from, FileHandle to) override {
    return fake_.Call("CopyAttributes", [&] {
      const Entry* source = fake_.Find(fake_.Resolve(from));
      Inode* inode = fake_.InodeOf(to);
      if (source == nullptr) return NotFound(fake_.flavor_);
      if (inode == nullptr) return BadHandle();
      // Replaces the whole set, so attributes the target had before are gone.
      inode->attributes = fake_.inodes_.at(source->inode).attributes;
      return Status::Ok();
    });
  }
  Status Sync(FileHandle file) override { return fake_.FlushFile("Sync", file); }
  // Gives the inode behind an open handle a name, and never replaces: a name in use is refused.
  // Because the path is not resolved, a link there counts as in use even if it leads nowhere.
  Status Link(FileHandle file, const std::string& path) override {
    return fake_.Call("Link", [&] {
      const auto handle = fake_.handles_.find(file);
      if (handle == fake_.handles_.end()) return BadHandle();
      const std::string name = Normal(path);
      if (fake_.Find(name) != nullptr) return Status::Error(Status::Code::kExists, "File exists");
      if (!fake_.DirectoryExists(Parent(name))) return NotFound(fake_.flavor_);
      fake_.SetEntry(name, Entry{Entry::Kind::kFile, handle->second.inode, {}});
      return Status::Ok();
    });
  }
  Status LinkName(const std::string& from, const std::string& to) override {
    return fake_.Call("LinkName", [&] {
      const Entry* entry = fake_.Find(Normal(from));
      if (entry == nullptr) return NotFound(fake_.flavor_);
      const std::string name = Normal(to);
      if (fake_.Find(name) != nullptr) return Status::Error(Status::Code::kExists, "File exists");
      if (!fake_.DirectoryExists(Parent(name))) return NotFound(fake_.flavor_);
      // Both names now share one inode, so a write through either shows in both. A symbolic link
      // is itself given the second name, not its target.
      fake_.SetEntry(name, *entry);
      return Status::Ok();
    });
  }
  Status Close(FileHandle file) override { return fake_.CloseFile(file); }
  Status Rename(const std::string& from, const std::string& to) override {
    return fake_.Call("Rename", [&] {
      const std::string source = Normal(from);
      const std::string destination = Normal(to);
      const Entry* entry = fake_.Find(source);
      if (entry == nullptr || !fake_.DirectoryExists(Parent(destination))) {
        return NotFound(fake_.flavor_);
      }
      // A copy, since the next line erases the entry that the pointer leads to. An existing
      // destination is overwritten, while handles open on it keep their inode.
      const Entry moved = *entry;
      fake_.SetEntry(source, std::nullopt);
      // Removal and new name are two entries; with the POSIX flavor, a rename across folders lasts
      // only once SyncDirectory ran on both.
      fake_.SetEntry(destination, moved);
      return Status::Ok();
    });
  }
  Status Unlink(const std::string& path) override {
    return fake_.Call("Unlink", [&] {
      const Entry* entry = fake_.Find(Normal(path));
      if (entry == nullptr) return NotFound(fake_.flavor_);
      if (entry->kind == Entry::Kind::kDirectory) {
        return Status::Error(Status::Code::kIoError, "Is a directory");
      }
      // Removes only the name: the inode stays, so open handles can go on reading and writing it.
      // A link is removed itself, not its target.
      fake_.SetEntry(Normal(path), std::nullopt);
      return Status::Ok();
    });
  }
  Status SyncDirectory(const std::string& dir) override {
    return fake_.Call("SyncDirectory", [&] {
      const std::string folder = fake_.Resolve(dir);
      if (!fake_.DirectoryExists(folder)) return NotFound(fake_.flavor_);
      fake_.FlushDirectory(folder);
      return Status::Ok();
    });
  }
  // The handle stays on the inode found now, even if another file takes the path while
  // LockExclusive waits. Comparing IdentityOfHandle with StatusOf on the path shows whether the
  // locked file is still the one named there.
  Status OpenForLock(const std::string& path, FileHandle& file) override {
    return fake_.Call("OpenForLock", [&] {
      const Entry* entry = fake_.Find(fake_.Resolve(path));
      if (entry == nullptr) return NotFound(fake_.flavor_);
      file = fake_.NewHandle(Handle{Handle::Kind::kFile, entry->inode, true, {}});
      return Status::Ok();
    });
  }
  Status LockExclusive(FileHandle file) override {
    return fake_.LockWholeFile("LockExclusive", file);
  }
  Status IdentityOfHandle(FileHandle file, FileIdentity& identity) override {
    return fake_.Call("IdentityOfHandle", [&] {
      const auto handle = fake_.handles_.find(file);
      if (handle == fake_.handles_.end()) return BadHandle();
      identity = {kDevice, handle->second.inode};
      return Status::Ok();
    });
  }

 private:
  FakeSystem& fake_;
};

// Has to be defined after the class, because make_unique needs PosixCalls complete.
std::unique_ptr<PosixFileOperations> FakeSystem::NewPosixCalls(FakeSystem& fake) {
  return std::make_unique<PosixCalls>(fake);
}

}  // namespace tavo::platform
