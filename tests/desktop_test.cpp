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
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/messages.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Starts Xvfb on a display number it picks itself; with `auth`, it lets in only clients that hold
// a cookie of that file. Without -noreset the server resets itself whenever its last client
// leaves, and a client that connects meanwhile is refused: a test's dialog would see no display.
// Gives the display name, empty if it did not start.
std::string StartXvfb(pid_t& pid, const std::string& auth = "") {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    const std::string fd = std::to_string(fds[1]);
    std::vector<const char*> argv = {"Xvfb",        "-displayfd", fd.c_str(), "-screen", "0",
                                     "1024x768x24", "-nolisten",  "tcp",      "-noreset"};
    if (!auth.empty()) {
      argv.push_back("-auth");
      argv.push_back(auth.c_str());
    }
    argv.push_back(nullptr);
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

void StopXvfb(pid_t pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

// One Xvfb server for the whole suite.
class XServer : public ::testing::Environment {
 public:
  static std::string display;

  void SetUp() override {
    display = StartXvfb(pid_);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
  }
  void TearDown() override { StopXvfb(pid_); }

 private:
  pid_t pid_ = -1;
};
std::string XServer::display;

const auto* const kXServer = ::testing::AddGlobalTestEnvironment(new XServer);

std::string X(const std::string& command) {
  return Capture("DISPLAY=" + XServer::display + " " + command + " 2>/dev/null");
}

// Starts the tool in `dir` with `environment` added to the clean one of every test run, standard
// input from /dev/null and standard error into the file `error_log`.
pid_t StartTool(const TempDir& dir, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, const std::string& error_log) {
  RunOptions options = InDir(dir);
  options.environment = environment;
  const int log = open(error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = testing::StartTool(args, options, out, log);
  close(log);
  close(out);
  return pid;
}

int WaitWithin(pid_t pid, int limit) { return WaitToolWithin(pid, limit); }

// The window titled as the tool's run `pid`, once it has appeared. Where none does, `window` is
// empty and `why` says what was seen instead: the run's end and its standard error `error_log`,
// or the windows that the server held.
struct FoundWindow {
  std::string window;
  std::string why;
};
FoundWindow FindWindow(pid_t pid, const std::string& error_log) {
  // A dialog program can take long to start on a busy machine (zenity has been seen to take
  // more than 30 s while a fuzzer ran on every core).
  for (auto deadline = steady_clock::now() + seconds(90); steady_clock::now() < deadline;) {
    const std::string found = X("xdotool search --name '^Tavo Project Management$'");
    if (!found.empty()) return {found.substr(0, found.find('\n')), ""};
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return {"", "the run ended (status " + std::to_string(status) +
                      ") before a window appeared; its standard error:\n" + ReadFile(error_log)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return {"", "no window within 90 s; the server's windows:\n" + X("xwininfo -root -tree") +
                  "\nthe run's standard error so far:\n" + ReadFile(error_log)};
}

// Presses Return on `window` until the run ends; its exit status, or -1.
int DismissAndWait(const std::string& window, pid_t pid) {
  int status = 0;
  for (auto deadline = steady_clock::now() + seconds(30); steady_clock::now() < deadline;) {
    X("xdotool windowfocus --sync " + window + " key Return");
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (waitpid(pid, &status, WNOHANG) == pid) {
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string Screenshot(const std::string& window, const std::string& name) {
  const std::string shots = std::string(TAVO_SCREENSHOT_DIR);
  std::filesystem::create_directories(shots);
  const std::string shot = shots + "/" + name + ".png";
  X("import -window " + window + " '" + shot + "'");
  return shot;
}

struct DialogCase {
  std::string program;  // the dialog program put on PATH
  bool success;
  bool usage = false;  // a command line that does not hold: cause lines follow the message
};

void PrintTo(const DialogCase& c, std::ostream* os) {
  *os << c.program << (c.success ? "+" : "-") << (c.usage ? "usage" : "");
}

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
  const std::string causes =
      "tavo-projects: unknown option '--bogus'\n"
      "tavo-projects: " +
      kUsageCause;
  std::string text =
      c.success ? "Database of predefined projects successful changed."
      : c.usage ? "Error managing Tavo Projects:\n\n\t'Invalid argument count.'\n\nDatabase of "
                  "predefined projects not changed.\n\n" +
                      causes
                : "Error managing Tavo Projects:\n\n\t'Source File \"" + source +
                      "\" doesn't exists.'\n\nDatabase of predefined projects not changed.";
  const std::vector<std::string> args = c.usage ? std::vector<std::string>{"--bogus"}
                                                : std::vector<std::string>{"add", "t.xml", source};

  const pid_t pid = StartTool(dir, args, {"DISPLAY=" + XServer::display, "PATH=" + dir.File("bin")},
                              dir.File("err.log"));
  ASSERT_GT(pid, 0);
  const auto [window, why] = FindWindow(pid, dir.File("err.log"));
  ASSERT_FALSE(window.empty()) << why;

  // Drawn on the screen, the window keeps the run waiting until it is dismissed.
  for (auto deadline = steady_clock::now() + seconds(30);
       X("xdotool search --onlyvisible --name '^Tavo Project Management$'").empty() &&
       steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run ended while its window was open";
  EXPECT_TRUE(std::filesystem::exists(
      Screenshot(window, c.program + (c.success ? "-success" : "-failure"))));

  const std::string argv = ReadFile(dir.File("argv.log"));
  if (c.program == "xmessage") {
    EXPECT_EQ(ReadFile(dir.File("stdin.log")), text);
    EXPECT_NE(argv.find(std::string("-title\0Tavo Project Management\0", 30)), std::string::npos);
  } else {
    EXPECT_NE(argv.find("--text=" + text + std::string(1, '\0')), std::string::npos) << argv;
    EXPECT_NE(argv.find(std::string("--no-markup\0", 12)), std::string::npos);
    EXPECT_NE(argv.find("--title=Tavo Project Management"), std::string::npos);
  }

  ASSERT_EQ(DismissAndWait(window, pid), c.success ? 0 : 1) << "Enter did not end the run";
  // Standard error is a log here, so it keeps the message too, and a success's summary.
  const std::string logged =
      c.success ? Success("nothing to do: s.xml has no projects")
      : c.usage ? Failure("Invalid argument count.", "unknown option '--bogus'\n" + kUsageCause)
                : "Tavo Project Management\n" + text + "\n";
  EXPECT_EQ(ReadFile(dir.File("err.log")), logged);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DesktopDialogTest,
    ::testing::Values(DialogCase{"xmessage", false}, DialogCase{"xmessage", true},
                      DialogCase{"zenity", false}, DialogCase{"zenity", true},
                      DialogCase{"xmessage", false, true}, DialogCase{"zenity", false, true}),
    [](const ::testing::TestParamInfo<DialogCase>& p) {
      return p.param.program + (p.param.success ? "Success" : p.param.usage ? "Causes" : "Failure");
    });

TEST(DesktopFallbackTest, WithoutADialogProgramOrAReachableDisplayTheMessageGoesToStandardError) {
  TempDir dir;
  std::filesystem::create_directory(dir.File("empty-bin"));
  const std::string expected = Failure("Invalid argument count.", kUsageCause);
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

// A dialog that cannot show itself hands the message on: to a display that refuses the client,
// or one that is not there, the message still reaches standard error.
TEST(DesktopFallbackTest, ADisplayThatRefusesOrIsGoneNeverSwallowsTheMessage) {
  TempDir dir;
  const std::string cookie = Capture("mcookie");
  ASSERT_FALSE(cookie.empty());
  ASSERT_EQ(
      std::system(("xauth -q -f '" + dir.File("server.auth") + "' add :0 . " + cookie).c_str()), 0);
  pid_t server = -1;
  const std::string guarded = StartXvfb(server, dir.File("server.auth"));
  ASSERT_FALSE(guarded.empty()) << "Xvfb did not start";
  for (const std::string program : {"zenity", "xmessage"}) {
    std::filesystem::create_directories(dir.File(program));
    std::filesystem::create_symlink("/usr/bin/" + program, dir.File(program + "/" + program));
    for (const std::string& display : {guarded, std::string("localhost:99")}) {
      const pid_t pid = StartTool(dir, {"add", "missing.xml", "s.xml"},
                                  {"DISPLAY=" + display, "PATH=" + dir.File(program),
                                   "XAUTHORITY=" + dir.File("none"), "HOME=" + dir.path()},
                                  dir.File("err.log"));
      EXPECT_EQ(WaitWithin(pid, 60), 1) << program << " on " << display;
      EXPECT_EQ(
          ReadFile(dir.File("err.log")),
          "Tavo Project Management\nError managing Tavo Projects:\n\n\t'Target File "
          "\"missing.xml\" doesn't exists.'\n\nDatabase of predefined projects not changed.\n")
          << program << " on " << display;
    }
  }
  StopXvfb(server);
}

// Unattended runs open no window, even where one could be shown.
// "--non-interactive" stands for the option, the others for the environment.
TEST(DesktopFallbackTest, UnattendedRunsOpenNoWindow) {
  for (const std::string setting : {"TAVO_NONINTERACTIVE=1", "DEBIAN_FRONTEND=noninteractive",
                                    "DPKG_MAINTSCRIPT_NAME=configure", "--non-interactive"}) {
    TempDir dir;
    dir.Write("t.xml", "<Projects/>");
    dir.Write("s.xml", "<New/>");
    std::vector<std::string> args = {"add", "t.xml", "s.xml"};
    std::vector<std::string> environment = {"DISPLAY=" + XServer::display, "PATH=/usr/bin"};
    if (setting.starts_with("--")) {
      args.insert(args.begin(), setting);
    } else {
      environment.push_back(setting);
    }
    const pid_t pid = StartTool(dir, args, environment, dir.File("err.log"));
    EXPECT_EQ(WaitWithin(pid, 60), 0) << setting;
    EXPECT_EQ(ReadFile(dir.File("err.log")), Success("nothing to do: s.xml has no projects"))
        << setting;
  }
}

// A long path wraps inside a 1024 x 768 screen, and the OK button stays on it.
TEST(DesktopDialogLayoutTest, LongTextWrapsInsideTheScreen) {
  const std::string path = std::string(300, 'x') + ".xml";
  for (const std::string program : {"zenity", "xmessage"}) {
    TempDir dir;
    std::filesystem::create_directories(dir.File("bin"));
    std::filesystem::create_symlink("/usr/bin/" + program, dir.File("bin/" + program));
    const pid_t pid =
        StartTool(dir, {"add", path, "s.xml"},
                  {"DISPLAY=" + XServer::display, "PATH=" + dir.File("bin")}, dir.File("err.log"));
    const auto [window, why] = FindWindow(pid, dir.File("err.log"));
    ASSERT_FALSE(window.empty()) << program << ": " << why;
    std::string geometry;
    // The window is placed and sized once it is mapped; wait until it is whole on the screen.
    int x = -1, y = -1, width = 0, height = 0;
    for (auto deadline = steady_clock::now() + seconds(20); steady_clock::now() < deadline;) {
      geometry = X("xdotool getwindowgeometry --shell " + window);
      std::sscanf(geometry.c_str(), "WINDOW=%*d\nX=%d\nY=%d\nWIDTH=%d\nHEIGHT=%d", &x, &y, &width,
                  &height);
      if (width > 1 && height > 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    Screenshot(window, program + "-long-path");
    EXPECT_GE(x, 0) << program << "\n" << geometry;
    EXPECT_GE(y, 0) << program << "\n" << geometry;
    EXPECT_LE(x + width, 1024) << program << "\n" << geometry;
    EXPECT_LE(y + height, 768) << program << "\n" << geometry;
    EXPECT_EQ(DismissAndWait(window, pid), 1) << program;
  }
}

}  // namespace
}  // namespace tavo::testing
