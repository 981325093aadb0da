#include <string>

#include "gtest/gtest.h"
#include "platform/system.h"
#include "tests/process.h"

namespace tavo::platform {
namespace {

TEST(ReadFileTest, AFileLargerThanTheLimitIsRefusedBeforeItIsRead) {
  const testing::TempDir dir;
  const std::string path = dir.Write("db.xml", std::string(100, 'x'));
  FileBytes bytes;
  FileIdentity identity;
  EXPECT_EQ(RealSystem().ReadFile(path.c_str(), 99, bytes, identity).cause(), "File too large");
  EXPECT_EQ(bytes.size(), 0u);
  const Status read = RealSystem().ReadFile(path.c_str(), 100, bytes, identity);
  ASSERT_TRUE(read.ok()) << read.cause();
  EXPECT_EQ(bytes.view(), std::string(100, 'x'));
}

// Bytes that held another file's are the new file's alone, whether it is longer or shorter.
TEST(ReadFileTest, BytesReadAgainHoldTheNewFileAlone) {
  const testing::TempDir dir;
  FileBytes bytes;
  FileIdentity identity;
  for (const std::string& content :
       {std::string(5000, 'a'), std::string("b"), std::string(), std::string(70'000, 'c') + "d"}) {
    const std::string path = dir.Write("db.xml", content);
    const Status read = RealSystem().ReadFile(path.c_str(), 1 << 20, bytes, identity);
    ASSERT_TRUE(read.ok()) << read.cause();
    EXPECT_EQ(bytes.view(), content);
  }
}

}  // namespace
}  // namespace tavo::platform
