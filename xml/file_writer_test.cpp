/*
 * Checks ReplaceFile on real files in a temporary directory, with a file system that can be told
 * to fail one call. Both tests run once with the temporary file the platform offers and once with
 * a named one, since the two take different paths to the rename. One test breaks each call in
 * turn, the other lets the replacement succeed.
 */
#include "xml/file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace tavo::xml {
namespace {

// Fails the one call named `failing` with "no space left on device".
class FaultyFileSystem : public SaveFileSystem {
 public:
  // An empty `failing` matches no call, so everything succeeds.
  explicit FaultyFileSystem(std::string failing, bool anonymous)
      : failing_(std::move(failing)), anonymous_(anonymous) {}

  int OpenTemporary(const std::string& dir, const std::string& prefix,
                    std::string* named) override {
    if (Fails("open")) return -1;
    if (anonymous_) return SaveFileSystem::OpenTemporary(dir, prefix, named);
    *named = dir + "/" + prefix + "XXXXXX";
    // Does what the fallback of the real OpenTemporary does, so that the named path is tested even
    // where unnamed files work.
    return mkostemp(named->data(), O_CLOEXEC);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    // Short writes first, as a busy disk may give them.
    if (Fails("write")) return -1;
    // At most 7 bytes go out per call, so the 16 bytes of "the new database" take three writes: 7,
    // 7 and 2.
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
    // The descriptor is really closed before the failure is reported, so the test leaks none.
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
    for (const std::string call : {"open", "write", "chmod", "fsync", "link", "close", "rename"}) {
      // A file that has a name from the start is never linked, so this fault would not strike and
      // the replacement would succeed.
      if (!anonymous && call == "link") continue;
      testing::TempDir dir;
      const std::string path = dir.Write("db.xml", "old content");
      FaultyFileSystem fs(call, anonymous);
      EXPECT_FALSE(ReplaceFile(path.c_str(), "new content that is longer", fs))
          << call << (anonymous ? " (unnamed temporary)" : " (named temporary)");
      EXPECT_EQ(dir.Read("db.xml"), "old content") << call;
      // The iterator lists dot files too, so a temporary file left behind would make the count 2.
      EXPECT_EQ(CountEntries(dir.path()), 1u) << call;
    }
  }
}

TEST(ReplaceFileTest, ReplacesInShortWritesKeepsTheModeAndClearsLeftovers) {
  for (const bool anonymous : {true, false}) {
    testing::TempDir dir;
    const std::string path = dir.Write("db.xml", "old");
    // A mode unlike the 0600 of a temporary file, so that the check below fails if it is not
    // carried over.
    chmod(path.c_str(), 0604);
    dir.Write(".db.xml.tavo-a1B2c3", "left by a killed run");
    dir.Write(".other.xml.tavo-a1B2c3", "another target's");
    FaultyFileSystem fs("", anonymous);
    ASSERT_TRUE(ReplaceFile(path.c_str(), "the new database", fs));
    EXPECT_EQ(dir.Read("db.xml"), "the new database");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_FALSE(std::filesystem::exists(dir.File(".db.xml.tavo-a1B2c3")));
    // The name has the same ending but not the prefix ".db.xml.tavo-", so it must survive.
    EXPECT_TRUE(std::filesystem::exists(dir.File(".other.xml.tavo-a1B2c3")));
  }
}

}  // namespace
}  // namespace tavo::xml
