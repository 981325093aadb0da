#include "platform/replace_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace tavo::platform {
namespace {

// Fails the one call named `failing` with "no space left on device".
class FaultyFileSystem : public SaveFileSystem {
 public:
  explicit FaultyFileSystem(std::string failing, bool anonymous)
      : failing_(std::move(failing)), anonymous_(anonymous) {}

  int OpenTemporary(const std::string& dir, const std::string& prefix, bool unnamed,
                    std::string* named) override {
    if (Fails("open")) return -1;
    return SaveFileSystem::OpenTemporary(dir, prefix, unnamed && anonymous_, named);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    // Short writes first, as a busy disk may give them.
    if (Fails("write")) return -1;
    return SaveFileSystem::Write(fd, data, size > 7 ? 7 : size);
  }
  int Chmod(int fd, mode_t mode) override {
    return Fails("chmod") ? -1 : SaveFileSystem::Chmod(fd, mode);
  }
  int Sync(int fd) override { return Fails("fsync") ? -1 : SaveFileSystem::Sync(fd); }
  int Link(int fd, const std::string& path) override {
    return Fails("link") ? -1 : SaveFileSystem::Link(fd, path);
  }
  int Close(int fd) override {
    const int result = SaveFileSystem::Close(fd);
    return Fails("close") ? -1 : result;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Fails("rename") ? -1 : SaveFileSystem::Rename(from, to);
  }

 private:
  bool Fails(const std::string& call) {
    if (call != failing_) return false;
    errno = ENOSPC;
    return true;
  }
  std::string failing_;
  bool anonymous_;
};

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
      FaultyFileSystem fs(call, anonymous);
      EXPECT_FALSE(ReplaceFileAtomically(path.c_str(), "new content that is longer", fs))
          << call << (anonymous ? " (unnamed temporary)" : " (named temporary)");
      EXPECT_EQ(dir.Read("db.xml"), "old content") << call;
      EXPECT_EQ(CountEntries(dir.path()), 1u) << call;
    }
  }
}

TEST(ReplaceFileTest, ReplacesInShortWritesKeepsTheModeAndClearsLeftovers) {
  for (const bool anonymous : {true, false}) {
    testing::TempDir dir;
    const std::string path = dir.Write("db.xml", "old");
    chmod(path.c_str(), 0604);
    dir.Write(".db.xml.tavo-save-a1B2c3", "left by a killed run");
    dir.Write(".other.xml.tavo-save-a1B2c3", "another target's");
    // Only what is provably a leftover goes: these are the user's.
    dir.Write(".db.xml.tavo-backup", "a user's file");
    dir.Write(".db.xml.tavo-save-backup2", "a user's file");
    FaultyFileSystem fs("", anonymous);
    ASSERT_TRUE(ReplaceFileAtomically(path.c_str(), "the new database", fs));
    EXPECT_EQ(dir.Read("db.xml"), "the new database");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_FALSE(std::filesystem::exists(dir.File(".db.xml.tavo-save-a1B2c3")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(".other.xml.tavo-save-a1B2c3")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(".db.xml.tavo-backup")));
    EXPECT_TRUE(std::filesystem::exists(dir.File(".db.xml.tavo-save-backup2")));
  }
}

}  // namespace
// Without /proc (a chroot) the unnamed file cannot be named: the save writes a named one.
TEST(ReplaceFileTest, AnUnnamedFileThatCannotBeNamedGivesWayToANamedOne) {
  testing::TempDir dir;
  const std::string path = dir.Write("db.xml", "old content");
  FaultyFileSystem fs("link", true);
  EXPECT_TRUE(ReplaceFileAtomically(path.c_str(), "new content", fs));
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
  ASSERT_TRUE(ReplaceFileAtomically(path.c_str(), "new"));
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
  errno = 0;
  EXPECT_FALSE(
      ReplaceFileAtomically(dir.File("db.xml").c_str(), "new", PosixSaveFileSystem(), &read));
  EXPECT_EQ(errno, ESTALE);
  EXPECT_EQ(dir.Read("a.xml"), "a");
  EXPECT_EQ(dir.Read("b.xml"), "b");
}

}  // namespace tavo::platform
