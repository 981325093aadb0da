// Whole runs of the tool against the in-memory system: every call the run makes, of the loads,
// the lock and the save, on the rules of each platform.
#include "app/run_command.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fake_system.h"

namespace tavo {
namespace {

using platform::FakeSystem;

constexpr char kTarget[] = "/db/projects.xml";
constexpr char kSource[] = "/db/new.xml";
constexpr char kOld[] =
    "<?xml version=\"1.0\"?>\n<PredefinedProjects>\n  <Project name=\"a\"/>\n"
    "  <Project name=\"b\"/>\n</PredefinedProjects>\n";
constexpr char kNew[] =
    "<?xml version=\"1.0\"?>\n<PredefinedProjects>\n  <Project name=\"b\"/>\n"
    "  <Project name=\"a\" v=\"2\"/>\n</PredefinedProjects>\n";

void PrepareFiles(FakeSystem& fake) {
  fake.MakeDirectory("/db");
  fake.PutFile(kTarget, kOld);
  fake.PutFile(kSource, "<s><Project name=\"a\" v=\"2\"/></s>");
  fake.SetEnvironment("TAVO_NONINTERACTIVE", "1");
}

int RunTool(FakeSystem& fake, const char* mode) {
  std::vector<std::string> args = {"tavo-projects", mode, kTarget, kSource};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return RunCommand(fake, 4, argv.data());
}

const FakeSystem::Flavor kFlavors[] = {FakeSystem::Flavor::kWindows, FakeSystem::Flavor::kPosix};

// The calls an add makes on a system where nothing fails, in order.
std::vector<std::string> CallsOfAnAdd(FakeSystem::Flavor flavor) {
  FakeSystem clean(flavor);
  PrepareFiles(clean);
  EXPECT_EQ(RunTool(clean, "add"), 0);
  return clean.Calls();
}

TEST(RunCommandTest, AddsThroughTheSystemItIsGiven) {
  for (const FakeSystem::Flavor flavor : kFlavors) {
    FakeSystem fake(flavor);
    PrepareFiles(fake);
    ASSERT_EQ(RunTool(fake, "add"), 0);
    EXPECT_EQ(fake.Content(kTarget), kNew);
    EXPECT_EQ(fake.Names("/db"), (std::vector<std::string>{"new.xml", "projects.xml"}));
    EXPECT_NE(fake.StandardError().find("successful changed"), std::string::npos);
  }
}

TEST(RunCommandTest, APowerCutAtAnyCallOfARunLeavesTheOldDatabaseOrTheNew) {
  for (const FakeSystem::Flavor flavor : kFlavors) {
    const std::vector<std::string> made = CallsOfAnAdd(flavor);
    const std::size_t calls = made.size();
    // The save is over once the message is on its way: from there on the new database lasts.
    const auto save = std::find(made.begin(), made.end(), "ReplaceFile");
    const std::size_t message =
        1 + static_cast<std::size_t>(std::find(save, made.end(), "Environment") - made.begin());
    for (std::size_t cut = 1; cut <= calls + 1; ++cut) {
      FakeSystem fake(flavor);
      PrepareFiles(fake);
      fake.CutPowerAtCall(cut);
      const int status = RunTool(fake, "add");
      ASSERT_TRUE(status == 0 || status == 1) << "cut at call " << cut;
      fake.Reboot();
      // The next run takes the lock first, which completes a replace that the cut stopped.
      fake.LockTarget(kTarget).reset();
      const std::optional<std::string> content = fake.Content(kTarget);
      ASSERT_TRUE(content == kOld || content == kNew) << "cut at call " << cut;
      if (cut >= message) {
        EXPECT_EQ(status, 0) << "cut at call " << cut;
        EXPECT_EQ(content, kNew) << "cut at call " << cut;
      }
    }
  }
}

TEST(RunCommandTest, EveryCallFailingInTurnEndsTheRunReportedOrDone) {
  for (const FakeSystem::Flavor flavor : kFlavors) {
    const std::vector<std::string> made = CallsOfAnAdd(flavor);
    const std::size_t calls = made.size();
    for (std::size_t failing = 1; failing <= calls; ++failing) {
      FakeSystem fake(flavor);
      PrepareFiles(fake);
      fake.FailCall(failing, "the disk said no");
      const int status = RunTool(fake, "add");
      const std::optional<std::string> content = fake.Content(kTarget);
      if (status == 1) {
        EXPECT_EQ(content, kOld) << "call " << failing << " failed: " << made[failing - 1];
        EXPECT_NE(fake.StandardError().find("Database of predefined projects not changed."),
                  std::string::npos);
      } else {
        ASSERT_EQ(status, 0) << "call " << failing;
        EXPECT_EQ(content, kNew) << "call " << failing;
      }
    }
  }
}

}  // namespace
}  // namespace tavo
