#include <string>

#include "gtest/gtest.h"
#include "platform/system.h"
#include "tests/process.h"

namespace tavo::platform {
namespace {

TEST(ReadFileTest, AFileLargerThanTheLimitIsRefusedBeforeItIsRead) {
  const testing::TempDir dir;
  const std::string path = dir.Write("db.xml", std::string(100, 'x'));
  std::string bytes;
  FileIdentity identity;
  EXPECT_EQ(RealSystem().ReadFile(path.c_str(), 99, bytes, identity).cause(), "File too large");
  EXPECT_TRUE(bytes.empty());
  const Status read = RealSystem().ReadFile(path.c_str(), 100, bytes, identity);
  ASSERT_TRUE(read.ok()) << read.cause();
  EXPECT_EQ(bytes, std::string(100, 'x'));
}

}  // namespace
}  // namespace tavo::platform
