#include <string>

#include "gtest/gtest.h"
#include "platform/system.h"
#include "tests/process.h"

namespace tavo::platform {
namespace {

// A file that holds more than its size said when it was opened is read whole, as far as the
// limit allows: the system gives the size of such a file under /proc as nothing.
TEST(ReadFilePosixTest, AFileLongerThanItsSizeSaidIsReadWholeWithinTheLimit) {
  const std::string path = "/proc/self/cmdline";
  const std::string expected = testing::ReadFile(path);
  ASSERT_GT(expected.size(), 16u);
  FileBytes bytes;
  FileIdentity identity;
  const Status read = RealSystem().ReadFile(path.c_str(), expected.size(), bytes, identity);
  ASSERT_TRUE(read.ok()) << read.cause();
  EXPECT_EQ(bytes.view(), expected);
  EXPECT_EQ(RealSystem().ReadFile(path.c_str(), expected.size() - 1, bytes, identity).cause(),
            "File too large");
}

}  // namespace
}  // namespace tavo::platform
