#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/system.h"
#include "tests/process.h"

namespace tavo::platform {
namespace {

// Takes a file as ReadFile hands it over, and keeps what it was told: the start, and each chunk
// in its room of at most `room_` bytes. It stops the read after `stop_after` chunks.
class RecordingSink final : public FileSink {
 public:
  explicit RecordingSink(std::size_t room, std::size_t stop_after = SIZE_MAX)
      : room_(room), buffer_(room), stop_after_(stop_after) {}

  void Start(const FileIdentity& identity, std::size_t size) override {
    ++starts;
    identity_ = identity;
    size_ = size;
  }
  std::span<char> Room(std::size_t most) override {
    EXPECT_GT(most, 0u);
    return {buffer_.data(), std::min(room_, most)};
  }
  Status Filled(std::size_t n) override {
    EXPECT_LE(n, room_);
    EXPECT_GT(n, 0u) << "the end of the file is no chunk";
    bytes.append(buffer_.data(), n);
    chunks.push_back(n);
    if (chunks.size() == stop_after_) return Status::InvalidData("stopped by the sink");
    return Status::Ok();
  }

  int starts = 0;
  FileIdentity identity_;
  std::size_t size_ = 0;
  std::string bytes;
  std::vector<std::size_t> chunks;

 private:
  std::size_t room_;
  std::vector<char> buffer_;
  std::size_t stop_after_;
};

TEST(ReadFileTest, AFileLargerThanTheLimitIsRefusedBeforeTheSinkIsTold) {
  const testing::TempDir dir;
  const std::string path = dir.Write("db.xml", std::string(100, 'x'));
  RecordingSink sink(64);
  EXPECT_EQ(RealSystem().ReadFile(path.c_str(), 99, sink).cause(), "File too large");
  EXPECT_EQ(sink.starts, 0);
  FileBytes bytes;
  const Status read = RealSystem().ReadFile(path.c_str(), 100, bytes);
  ASSERT_TRUE(read.ok()) << read.cause();
  EXPECT_EQ(bytes.view(), std::string(100, 'x'));
}

// Whatever room the sink gives, it is told the file and its size once, then every byte in order,
// no chunk larger than the room; the file read whole names the same file.
TEST(ReadFileTest, ASinkIsToldTheFileThenItsBytesInOrderWithinItsRoom) {
  const testing::TempDir dir;
  std::string content;
  for (int i = 0; i < 30'000; ++i) content += static_cast<char>('a' + i % 26);
  const std::string path = dir.Write("db.xml", content);
  FileBytes whole;
  ASSERT_TRUE(RealSystem().ReadFile(path.c_str(), 1 << 20, whole).ok());
  for (const std::size_t room :
       {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
    RecordingSink sink(room);
    const Status read = RealSystem().ReadFile(path.c_str(), content.size(), sink);
    ASSERT_TRUE(read.ok()) << read.cause();
    EXPECT_EQ(sink.starts, 1) << room;
    EXPECT_EQ(sink.size_, content.size()) << room;
    EXPECT_EQ(sink.identity_.device, whole.identity().device) << room;
    EXPECT_EQ(sink.identity_.inode, whole.identity().inode) << room;
    EXPECT_EQ(sink.bytes, content) << room;
    if (room == 1) {
      EXPECT_EQ(sink.chunks.size(), content.size());
    }
  }
}

// A sink that stops the read is asked for nothing more, and its words are the read's.
TEST(ReadFileTest, ASinkThatStopsTheReadEndsItWithItsStatus) {
  const testing::TempDir dir;
  const std::string path = dir.Write("db.xml", std::string(10'000, 'x'));
  RecordingSink sink(1000, 3);
  const Status read = RealSystem().ReadFile(path.c_str(), 1 << 20, sink);
  EXPECT_EQ(read.code(), Status::Code::kInvalidData);
  EXPECT_EQ(read.cause(), "stopped by the sink");
  EXPECT_EQ(sink.chunks.size(), 3u);
  EXPECT_EQ(sink.bytes, std::string(3000, 'x'));
}

// What is no file to read is refused with the system's words, before the sink is told.
TEST(ReadFileTest, AFolderOrNothingIsRefusedBeforeTheSinkIsTold) {
  const testing::TempDir dir;
  struct Case {
    std::string path;
    const char* cause;  // null: any, but some
  } cases[] = {
      {dir.path(), "Is a directory"},
      {dir.File("missing.xml"), nullptr},
  };
  for (const Case& c : cases) {
    RecordingSink sink(64);
    const Status read = RealSystem().ReadFile(c.path.c_str(), 1 << 20, sink);
    EXPECT_FALSE(read.ok()) << c.path;
    if (c.cause != nullptr) {
      EXPECT_EQ(read.cause(), c.cause) << c.path;
    }
    EXPECT_FALSE(read.cause().empty()) << c.path;
    EXPECT_EQ(sink.starts, 0) << c.path;
  }
}

// Bytes that held another file's are the new file's alone, whether it is longer or shorter.
TEST(ReadFileTest, BytesReadAgainHoldTheNewFileAlone) {
  const testing::TempDir dir;
  FileBytes bytes;
  for (const std::string& content :
       {std::string(5000, 'a'), std::string("b"), std::string(), std::string(70'000, 'c') + "d"}) {
    const std::string path = dir.Write("db.xml", content);
    const Status read = RealSystem().ReadFile(path.c_str(), 1 << 20, bytes);
    ASSERT_TRUE(read.ok()) << read.cause();
    EXPECT_EQ(bytes.view(), content);
  }
}

}  // namespace
}  // namespace tavo::platform
