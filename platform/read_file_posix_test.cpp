#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "gtest/gtest.h"
#include "platform/system.h"
#include "tests/process.h"

namespace tavo::platform {
namespace {

// Keeps the bytes in rooms of at most 5 bytes.
class SmallRooms final : public FileSink {
 public:
  void Start(const FileIdentity& /*identity*/, std::size_t size) override {
    ++starts;
    told_size = size;
  }
  std::span<char> Room(std::size_t most) override {
    return {room_, std::min<std::size_t>(5, most)};
  }
  Status Filled(std::size_t n) override {
    bytes.append(room_, n);
    return Status::Ok();
  }

  int starts = 0;
  std::size_t told_size = 0;
  std::string bytes;

 private:
  char room_[5];
};

// A file that holds more than its size said when it was opened is read whole, as far as the
// limit allows, in whatever room: the system gives the size of such a file under /proc as
// nothing.
TEST(ReadFilePosixTest, AFileLongerThanItsSizeSaidIsReadWholeWithinTheLimit) {
  const std::string path = "/proc/self/cmdline";
  const std::string expected = testing::ReadFile(path);
  ASSERT_GT(expected.size(), 16u);
  FileBytes bytes;
  const Status read = RealSystem().ReadFile(path.c_str(), expected.size(), bytes);
  ASSERT_TRUE(read.ok()) << read.cause();
  EXPECT_EQ(bytes.view(), expected);
  EXPECT_EQ(RealSystem().ReadFile(path.c_str(), expected.size() - 1, bytes).cause(),
            "File too large");
  SmallRooms sink;
  ASSERT_TRUE(RealSystem().ReadFile(path.c_str(), expected.size(), sink).ok());
  EXPECT_EQ(sink.told_size, 0u);
  EXPECT_EQ(sink.bytes, expected);
}

// A FIFO with no writer is refused at once, never waited on, before the sink is told.
TEST(ReadFilePosixTest, AFifoIsRefusedWithoutWaiting) {
  const testing::TempDir dir;
  const std::string path = dir.File("db.xml");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  SmallRooms sink;
  EXPECT_EQ(RealSystem().ReadFile(path.c_str(), 1 << 20, sink).cause(), "not a regular file");
  EXPECT_EQ(sink.starts, 0);
}

}  // namespace
}  // namespace tavo::platform
