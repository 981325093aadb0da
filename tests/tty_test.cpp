// The message window drawn on a terminal: shown, waited on, and only then the run ends.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "tests/messages.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

// Reads from `fd` until `needle` has appeared or a few seconds have passed.
std::string ReadUntil(int fd, const std::string& needle, std::string screen = {}) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (screen.find(needle) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    screen.append(buffer, static_cast<std::size_t>(n));
  }
  return screen;
}

struct TerminalRun {
  pid_t pid;
  int master;
};

// Starts the tool on a new terminal. `environment` is added to a PATH of its own; a non-empty
// `error_log` takes standard error instead of the terminal.
TerminalRun StartOnTerminal(const std::vector<std::string>& args, const std::string& directory,
                            std::vector<std::string> environment = {},
                            const std::string& error_log = "") {
  TerminalRun run{};
  environment.push_back("PATH=/usr/bin:/bin");
  run.pid = forkpty(&run.master, nullptr, nullptr, nullptr);
  if (run.pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(126);
    if (!error_log.empty()) {
      const int log = open(error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log < 0 || dup2(log, STDERR_FILENO) < 0) _exit(126);
    }
    std::vector<char*> argv = {const_cast<char*>(TAVO_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(TAVO_BINARY, argv.data(), envp.data());
    // On the screen that the test reads: a run that did not start says so.
    const char* reason = std::strerror(errno);
    for (const char* part : {"cannot start " TAVO_BINARY ": ", reason, "\r\n"}) {
      [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, part, std::strlen(part));
    }
    _exit(127);
  }
  return run;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct TerminalCase {
  std::string label;
  std::vector<std::string> args;
  std::string shown;
  int status;
};

void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.label; }

class TerminalDialogTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalDialogTest, ShowsTitleAndTextAndEndsOnlyAfterEnter) {
  TempDir dir;
  dir.Write("t.xml", "<Projects/>");
  dir.Write("s.xml", "<New/>");
  dir.Write("broken.xml", "<New>\n<Project name='a'></New>\n");
  const TerminalRun run = StartOnTerminal(GetParam().args, dir.path());
  ASSERT_GT(run.pid, 0);
  const std::string screen = ReadUntil(run.master, "Press Enter");
  EXPECT_NE(screen.find("Tavo Project Management"), std::string::npos) << screen;
  EXPECT_NE(screen.find(GetParam().shown), std::string::npos) << screen;

  // Drawn and waiting: the run must not have ended before the acknowledgement.
  int status = 0;
  EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the run ended before the acknowledgement";
  ASSERT_EQ(write(run.master, "\r", 1), 1);
  EXPECT_EQ(WaitForExit(run.pid), GetParam().status);
  close(run.master);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, TerminalDialogTest,
    ::testing::Values(
        TerminalCase{"Success",
                     {"add", "t.xml", "s.xml"},
                     "Database of predefined projects successful changed.",
                     0},
        TerminalCase{"Failure",
                     {"add", "missing.xml", "s.xml"},
                     "'Target File \"missing.xml\" doesn't exists.'",
                     1},
        // The cause lines stand below the message, after a blank line: the usage hint, and the
        // parser's position and words.
        TerminalCase{"UsageHint",
                     {"--bogus"},
                     "not changed.\r\n\r\ntavo-projects: unknown option '--bogus'\r\n"
                     "tavo-projects: usage: tavo-projects add|remove TARGET SOURCE (see --help)",
                     1},
        TerminalCase{"ParserCause",
                     {"add", "t.xml", "broken.xml"},
                     "not changed.\r\n\r\ntavo-projects: broken.xml:2:",
                     1}),
    [](const ::testing::TestParamInfo<TerminalCase>& p) { return p.param.label; });

TEST(TerminalDialogTest, ControlCharactersOfAPathCannotDriveTheTerminal) {
  TempDir dir;
  const TerminalRun run = StartOnTerminal({"add", "evil\x1b]0;owned\x07.xml", "s.xml"}, dir.path());
  ASSERT_GT(run.pid, 0);
  const std::string screen = ReadUntil(run.master, "Press Enter");
  EXPECT_EQ(screen.find('\x1b'), std::string::npos);
  EXPECT_NE(screen.find("evil^[]0;owned^G.xml"), std::string::npos) << screen;
  ASSERT_EQ(write(run.master, "\r", 1), 1);
  EXPECT_EQ(WaitForExit(run.pid), 1);
  close(run.master);
}

TEST(TerminalDialogTest, ARunWaitingOnItsWindowDoesNotHoldUpAnotherRun) {
  TempDir dir;
  dir.Write("t.xml", "<Projects>\n</Projects>\n");
  dir.Write("a.xml", "<New><Project name=\"\"/></New>");
  dir.Write("b.xml", "<New><Project name=\"b\"/></New>");
  const TerminalRun waiting = StartOnTerminal({"add", "t.xml", "a.xml"}, dir.path());
  ASSERT_GT(waiting.pid, 0);
  ReadUntil(waiting.master, "Press Enter");
  // The first run failed and waits for a person to read why; the second must not wait for it.
  const int second = StartTool({"add", "t.xml", "b.xml"}, InDir(dir));
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 200 && ended == 0; ++i) {
    usleep(100 * 1000);
    ended = waitpid(second, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(second, SIGKILL);
    waitpid(second, &status, 0);
    ADD_FAILURE() << "the second run was held up by the first one's window";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string saved = dir.Read("t.xml");
  EXPECT_NE(saved.find("name=\"b\""), std::string::npos);
  ASSERT_EQ(write(waiting.master, "\r", 1), 1);
  EXPECT_EQ(WaitForExit(waiting.pid), 1);
  close(waiting.master);
}

// An unattended run never waits for a person: the message goes to standard error, here the
// terminal, and the run ends with its status.
TEST(UnattendedTest, SwitchedRunsNeverWaitOnATerminal) {
  // "--non-interactive" stands for the option, the others for the environment.
  for (const std::string setting : {"TAVO_NONINTERACTIVE=1", "DEBIAN_FRONTEND=noninteractive",
                                    "DPKG_MAINTSCRIPT_NAME=postinst", "--non-interactive"}) {
    TempDir dir;
    dir.Write("t.xml", "<Projects/>");
    dir.Write("s.xml", "<New/>");
    for (auto [args, status] :
         {std::pair<std::vector<std::string>, int>{{"add", "t.xml", "s.xml"}, 0},
          std::pair<std::vector<std::string>, int>{{"add", "missing.xml", "s.xml"}, 1}}) {
      std::vector<std::string> environment = {setting};
      if (setting.starts_with("--")) {
        args.insert(args.begin(), setting);
        environment.clear();
      }
      const TerminalRun run = StartOnTerminal(args, dir.path(), environment);
      ASSERT_GT(run.pid, 0);
      EXPECT_EQ(WaitToolWithin(run.pid, 30), status) << setting;
      const std::string screen = ReadUntil(run.master, "changed.");
      EXPECT_EQ(screen.find("Press Enter"), std::string::npos) << screen;
      EXPECT_NE(screen.find("Tavo Project Management"), std::string::npos) << screen;
      close(run.master);
    }
  }
}

// Once the outcome is known, an interrupt at its message ends the run with that outcome.
TEST(TerminalDialogTest, InterruptAtTheMessageEndsWithTheRunsStatus) {
  for (const auto& [target, status] :
       {std::pair<std::string, int>{"t.xml", 0}, std::pair<std::string, int>{"missing.xml", 1}}) {
    TempDir dir;
    dir.Write("t.xml", "<Projects>\n</Projects>\n");
    dir.Write("s.xml", "<New><Project name='n'/></New>");
    const TerminalRun run = StartOnTerminal({"add", target, "s.xml"}, dir.path());
    ASSERT_GT(run.pid, 0);
    ReadUntil(run.master, "Press Enter");
    ASSERT_EQ(write(run.master, "\x03", 1), 1);  // Ctrl-C
    EXPECT_EQ(WaitForExit(run.pid), status);
    close(run.master);
    if (status == 0) {
      EXPECT_NE(dir.Read("t.xml").find("name='n'"), std::string::npos);
    }
  }
}

// A message shown on the terminal also reaches standard error where that is a log.
TEST(TerminalDialogTest, AMessageShownOnTheTerminalAlsoReachesALog) {
  TempDir dir;
  const TerminalRun run =
      StartOnTerminal({"add", "missing.xml", "s.xml"}, dir.path(), {}, dir.File("log"));
  ASSERT_GT(run.pid, 0);
  ReadUntil(run.master, "Press Enter");
  ASSERT_EQ(write(run.master, "\r", 1), 1);
  EXPECT_EQ(WaitForExit(run.pid), 1);
  close(run.master);
  EXPECT_EQ(dir.Read("log"), Failure("Target File \"missing.xml\" doesn't exists."));
}

}  // namespace
}  // namespace tavo::testing
