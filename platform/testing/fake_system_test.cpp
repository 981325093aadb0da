// The fake's own workings beyond the files, which the save and lock tests hold it to: scripted
// programs, environment, standard error and terminal, whose calls fail on demand.
#include "platform/testing/fake_system.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace tavo::platform {
namespace {

// The rest of the system is scripted, and its calls fail on demand as the file calls do.
TEST(FakeSystemTest, ProgramsEnvironmentAndStandardErrorAreScriptedAndFailOnDemand) {
  FakeSystem fake;
  fake.SetEnvironment("DISPLAY", ":0");
  fake.SetEnvironment("EMPTY", "");
  fake.AddProgram(
      "zenity", "/usr/bin/zenity",
      [](const std::vector<std::string>& argv, const std::vector<std::string>&,
         std::string_view input) {
        return ProgramRun{true, true, static_cast<int>(argv.size()), "read " + std::string(input)};
      });
  EXPECT_EQ(fake.Environment("DISPLAY"), ":0");
  EXPECT_EQ(fake.Environment("EMPTY"), std::nullopt);
  EXPECT_EQ(fake.FindProgram("zenity"), "/usr/bin/zenity");
  EXPECT_EQ(fake.FindProgram("xmessage"), "");
  const ProgramRun run = fake.RunProgram("/usr/bin/zenity", {"zenity", "--info"}, {}, "text");
  EXPECT_TRUE(run.started && run.exited);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.errors, "read text");
  EXPECT_EQ(fake.OpenTerminal(), nullptr);
  fake.WriteStandardError("tavo-projects: ");
  fake.WriteStandardError("failed\n");
  EXPECT_EQ(fake.StandardError(), "tavo-projects: failed\n");

  fake.FailCallsNamed("ReadFile", "Input/output error");
  fake.FailCallsNamed("RunProgram", "no such program");
  fake.PutFile("/db.xml", "<projects/>");
  FileBytes bytes;
  EXPECT_EQ(fake.ReadFile("/db.xml", 100, bytes).cause(), "Input/output error");
  EXPECT_FALSE(fake.RunProgram("/usr/bin/zenity", {"zenity"}, {}, "").started);
  EXPECT_TRUE(fake.PathExists("/db.xml"));
}

// The terminal is there once switched on; the test reads what was written on it and how often
// Enter was waited for, and its calls are counted and fail on demand as the others are.
TEST(FakeSystemTest, TheTerminalShowsWhatIsWrittenAndCountsTheWaitsForEnter) {
  FakeSystem fake;
  EXPECT_EQ(fake.OpenTerminal(), nullptr) << "no terminal unless switched on";
  fake.SetTerminal(true);
  const std::unique_ptr<Terminal> terminal = fake.OpenTerminal();
  ASSERT_NE(terminal, nullptr);
  terminal->Write("== T ==\n");
  terminal->Write("[ OK ]");
  terminal->WaitForEnter();
  EXPECT_EQ(fake.TerminalScreen(), "== T ==\n[ OK ]");
  EXPECT_EQ(fake.EntersWaited(), 1u);

  fake.FailCallsNamed("WriteTerminal", "Input/output error");
  terminal->Write("lost");
  terminal->WaitForEnter();
  EXPECT_EQ(fake.TerminalScreen(), "== T ==\n[ OK ]");
  EXPECT_EQ(fake.EntersWaited(), 2u);
  EXPECT_EQ(fake.CallsNamed("WriteTerminal"), 3u);
  EXPECT_EQ(fake.CallsNamed("WaitForEnter"), 2u);
  EXPECT_EQ(fake.CallsNamed("OpenTerminal"), 2u);
  EXPECT_EQ(fake.CallsNamed("ReadFile"), 0u);
  fake.FailCallsNamed("OpenTerminal", "No such device");
  EXPECT_EQ(fake.OpenTerminal(), nullptr);
}

}  // namespace
}  // namespace tavo::platform
