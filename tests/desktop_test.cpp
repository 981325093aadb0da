// The message window on a desktop: a real X server (Xvfb), a real dialog program, a window that
// appears, shows the text, keeps the run waiting, and ends it when dismissed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// One Xvfb server for the whole suite, on a display number it picks itself.
class XServer : public ::testing::Environment {
 public:
  static std::string display;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    display = ":" + number;
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};
std::string XServer::display;

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

std::string X(const std::string& command) {
  return Capture("DISPLAY=" + XServer::display + " " + command + " 2>/dev/null");
}

struct DialogCase {
  std::string program;  // the dialog program put on PATH
  bool success;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.program << (c.success ? "+" : "-"); }

class DesktopDialogTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DesktopDialogTest, WindowAppearsShowsTheTextAndEndsTheRunWhenDismissed) {
  const DialogCase& c = GetParam();
  TempDir dir;
  dir.Write("t.xml", "<Projects/>");
  dir.Write("s.xml", "<New/>");
  std::filesystem::create_directory(dir.File("bin"));
  // The wrapper records what the dialog program was given, then runs the real one.
  const std::string real = "/usr/bin/" + c.program;
  const std::string wrapper = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + dir.File("argv.log") +
                              "'\n/usr/bin/tee '" + dir.File("stdin.log") + "' | " + real +
                              " \"$@\"\n";
  dir.Write("bin/" + c.program, wrapper);
  chmod(dir.File("bin/" + c.program).c_str(), 0755);

  // A path that would be markup, an escape or an option if it were not passed literally.
  const std::string source = c.success ? "s.xml" : "-<b>x</b>\\n&amp;.xml";
  const std::string text =
      c.success ? "Database of predefined projects successful changed."
                : "Error managing Tavo Projects:\n\n\t'Source File \"" + source +
                      "\" doesn't exists.'\n\nDatabase of predefined projects not changed.";

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    const std::string display = "DISPLAY=" + XServer::display;
    const std::string path = "PATH=" + dir.File("bin");
    char* envp[] = {const_cast<char*>(display.c_str()), const_cast<char*>(path.c_str()), nullptr};
    execle(TAVO_BINARY, TAVO_BINARY, "add", "t.xml", source.c_str(), static_cast<char*>(nullptr),
           envp);
    _exit(127);
  }
  ASSERT_GT(pid, 0);

  std::string window;
  for (auto deadline = steady_clock::now() + seconds(30);
       window.empty() && steady_clock::now() < deadline;) {
    window = X("xdotool search --name '^Tavo Project Management$'");
    if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty()) << "no window titled Tavo Project Management";

  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // let it draw
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run ended while its window was open";
  const std::string shots = std::string(TAVO_SCREENSHOT_DIR);
  std::filesystem::create_directories(shots);
  const std::string shot = shots + "/" + c.program + (c.success ? "-success" : "-failure") + ".png";
  X("import -window " + window + " '" + shot + "'");
  EXPECT_TRUE(std::filesystem::exists(shot));

  const std::string argv = ReadFile(dir.File("argv.log"));
  if (c.program == "xmessage") {
    EXPECT_EQ(ReadFile(dir.File("stdin.log")), text);
    EXPECT_NE(argv.find(std::string("-title\0Tavo Project Management\0", 30)), std::string::npos);
  } else {
    EXPECT_NE(argv.find("--text=" + text + std::string(1, '\0')), std::string::npos) << argv;
    EXPECT_NE(argv.find(std::string("--no-markup\0", 12)), std::string::npos);
    EXPECT_NE(argv.find("--title=Tavo Project Management"), std::string::npos);
  }

  int status = 0;
  pid_t ended = 0;
  for (auto deadline = steady_clock::now() + seconds(30);
       ended == 0 && steady_clock::now() < deadline;) {
    X("xdotool windowfocus --sync " + window + " key Return");
    for (int i = 0; i < 10 && ended == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ended = waitpid(pid, &status, WNOHANG);
    }
  }
  if (ended == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "pressing Enter did not close the window";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), c.success ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DesktopDialogTest,
                         ::testing::Values(DialogCase{"xmessage", false},
                                           DialogCase{"xmessage", true},
                                           DialogCase{"zenity", false}, DialogCase{"zenity", true}),
                         [](const ::testing::TestParamInfo<DialogCase>& p) {
                           return p.param.program + (p.param.success ? "Success" : "Failure");
                         });

TEST(DesktopFallbackTest, WithoutADialogProgramOrAReachableDisplayTheMessageGoesToStandardError) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("empty-bin"));
  const std::string expected =
      "Tavo Project Management\nError managing Tavo Projects:\n\n\t'Invalid argument count.'\n\n"
      "Database of predefined projects not changed.\n";
  const std::vector<std::vector<std::string>> environments = {
      {"DISPLAY=" + XServer::display, "PATH=" + dir.File("empty-bin")},
      {"DISPLAY=:9999", "PATH=/usr/bin"},
      {"WAYLAND_DISPLAY=no-such-socket", "XDG_RUNTIME_DIR=" + dir.path(), "PATH=/usr/bin"}};
  for (const auto& environment : environments) {
    RunOptions options;
    options.environment = environment;
    const RunResult run = RunTool({}, options);
    EXPECT_EQ(run.err, expected) << environment[0];
    EXPECT_EQ(run.status, 1);
  }
}

}  // namespace
}  // namespace tavo::testing
