#include "platform/replace_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/save_logic.h"
#include "tests/process.h"

namespace tavo::platform {
namespace {

// The real calls, but for the one named `failing`, which fails with "no space left on device".
class FaultyFileCalls : public PosixFileCalls {
 public:
  explicit FaultyFileCalls(std::string failing, bool anonymous)
      : failing_(std::move(failing)), anonymous_(anonymous) {}

  Status OpenTemporary(const std::string& dir, const std::string& prefix, bool unnamed,
                       FileHandle& file, std::string& named) override {
    if (Fails("open")) return NoSpace();
    return PosixFileCalls::OpenTemporary(dir, prefix, unnamed && anonymous_, file, named);
  }
  Status Write(FileHandle file, std::string_view bytes, std::size_t& written) override {
    // Short writes first, as a busy disk may give them.
    if (Fails("write")) return NoSpace();
    return PosixFileCalls::Write(file, bytes.substr(0, 7), written);
  }
  Status SetMode(FileHandle file, std::uint32_t mode) override {
    return Fails("chmod") ? NoSpace() : PosixFileCalls::SetMode(file, mode);
  }
  Status Sync(FileHandle file) override {
    return Fails("fsync") ? NoSpace() : PosixFileCalls::Sync(file);
  }
  Status Link(FileHandle file, const std::string& path) override {
    return Fails("link") ? NoSpace() : PosixFileCalls::Link(file, path);
  }
  Status Close(FileHandle file) override {
    const Status closed = PosixFileCalls::Close(file);
    return Fails("close") ? NoSpace() : closed;
  }
  Status Rename(const std::string& from, const std::string& to) override {
    return Fails("rename") ? NoSpace() : PosixFileCalls::Rename(from, to);
  }

 private:
  static Status NoSpace() {
    return Status::Error(Status::Code::kIoError, "No space left on device");
  }
  bool Fails(const std::string& call) const { return call == failing_; }
  std::string failing_;
  bool anonymous_;
};

Status Replace(PosixFileOperations& calls, const std::string& path, std::string_view bytes,
               const FileIdentity* expected = nullptr) {
  HeldContent content({&bytes, 1});
  return ReplaceFileWithPosixCalls(calls, path.c_str(), content, expected);
}

std::size_t CountEntries(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(ReplaceFileTest, EveryFailingCallLeavesTheOldFileAndNoNewOne) {
  for (const bool anonymous : {true, false}) {
    for (const std::string call : {"open", "write", "chmod", "fsync", "close", "rename"}) {
      testing::TempDir dir;
      const std::string path = dir.Write("db.xml", "old content");
      FaultyFileCalls calls(call, anonymous);
      const Status replaced = Replace(calls, path, "new content that is longer");
      EXPECT_EQ(replaced.cause(), "No space left on device")
          << call << (anonymous ? " (unnamed temporary)" : " (named temporary)");
      EXPECT_EQ(dir.Read("db.xml"), "old content") << call;
      EXPECT_EQ(CountEntries(dir.path()), 1u) << call;
    }
  }
}

// The lock, once it holds, clears what killed saves of its target left; the save replaces in
// short writes and keeps the mode.
TEST(ReplaceFileTest, ReplacesInShortWritesKeepsTheModeAndTheLockClearsLeftovers) {
  for (const bool anonymous : {true, false}) {
    testing::TempDir dir;
    const std::string path = dir.Write("db.xml", "old");
    chmod(path.c_str(), 0604);
    dir.Write(".db.xml.tavo-save-a1B2c3", "left by a killed run");
    dir.Write(".other.xml.tavo-save-a1B2c3", "another target's");
    // Only what is provably a leftover goes: these are the user's, and a creation's, which
    // holds no lock and may be live.
    dir.Write(".db.xml.tavo-backup", "a user's file");
    dir.Write(".db.xml.tavo-save-backup2", "a user's file");
    dir.Write(".db.xml.tavo-new-a1B2c3", "a creation's");
    FaultyFileCalls calls("", anonymous);
    const std::unique_ptr<FileLock> lock = LockTargetWithPosixCalls(calls, path.c_str());
    ASSERT_TRUE(lock->Holds());
    ASSERT_TRUE(Replace(calls, path, "the new database").ok());
    EXPECT_EQ(dir.Read("db.xml"), "the new database");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_FALSE(std::filesystem::exists(dir.File(".db.xml.tavo-save-a1B2c3")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(".other.xml.tavo-save-a1B2c3")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(".db.xml.tavo-backup")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(".db.xml.tavo-save-backup2")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(".db.xml.tavo-new-a1B2c3")));
  }
}

// Without /proc (a chroot) the unnamed file cannot be named: the save writes a named one.
TEST(ReplaceFileTest, AnUnnamedFileThatCannotBeNamedGivesWayToANamedOne) {
  testing::TempDir dir;
  const std::string path = dir.Write("db.xml", "old content");
  FaultyFileCalls calls("link", true);
  EXPECT_TRUE(Replace(calls, path, "new content").ok());
  EXPECT_EQ(dir.Read("db.xml"), "new content");
  EXPECT_EQ(CountEntries(dir.path()), 1u);
}

// What the file had is kept: its extended attributes, and with them its access control list.
TEST(ReplaceFileTest, KeepsExtendedAttributes) {
  testing::TempDir dir;
  const std::string path = dir.Write("db.xml", "old");
  const std::string value = "kept";
  ASSERT_EQ(setxattr(path.c_str(), "user.tavo-test", value.data(), value.size(), 0), 0)
      << "the test folder's file system must hold user attributes";
  ASSERT_TRUE(Replace(RealPosixFileCalls(), path, "new").ok());
  char read[16] = {};
  EXPECT_EQ(getxattr(path.c_str(), "user.tavo-test", read, sizeof read), 4);
  EXPECT_EQ(std::string(read), value);
}

// The file written is the one that was read: if the path leads elsewhere by then, nothing is.
TEST(ReplaceFileTest, APathThatLeadsToAnotherFileByNowIsNotWritten) {
  testing::TempDir dir;
  const std::string a = dir.Write("a.xml", "a");
  dir.Write("b.xml", "b");
  std::filesystem::create_symlink("a.xml", dir.File("db.xml"));
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  const FileIdentity read{static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino)};
  std::filesystem::remove(dir.File("db.xml"));
  std::filesystem::create_symlink("b.xml", dir.File("db.xml"));
  EXPECT_EQ(Replace(RealPosixFileCalls(), dir.File("db.xml"), "new", &read).code(),
            Status::Code::kChanged);
  EXPECT_EQ(dir.Read("a.xml"), "a");
  EXPECT_EQ(dir.Read("b.xml"), "b");
}

}  // namespace
}  // namespace tavo::platform
