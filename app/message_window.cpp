#include "app/message_window.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

extern char** environ;

namespace tavo {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string WithUnixLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool IsSocket(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a dialog could reach the display at all; a display that is named but gone would
// otherwise swallow the message.
bool DisplayReachable() {
  if (IsSet("WAYLAND_DISPLAY")) {
    const std::string name = std::getenv("WAYLAND_DISPLAY");
    if (name[0] == '/') return IsSocket(name);
    if (IsSet("XDG_RUNTIME_DIR") &&
        IsSocket(std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name)) {
      return true;
    }
  }
  if (!IsSet("DISPLAY")) return false;
  const std::string display = std::getenv("DISPLAY");
  if (display[0] != ':') return true;  // a remote or forwarded display: let the dialog try
  const std::size_t dot = display.find('.');
  const std::string number = display.substr(1, dot == std::string::npos ? dot : dot - 1);
  return IsSocket("/tmp/.X11-unix/X" + number);
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's full path on PATH, or nothing.
std::string FindOnPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string_view dirs = path;
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(program);
    if (IsExecutable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::string();
    dirs.remove_prefix(colon + 1);
  }
}

// The environment a dialog runs in: the run's own, in a UTF-8 locale where that is not one
// already, since the text is UTF-8 and a dialog in the C locale refuses it.
std::vector<std::string> DialogEnvironment() {
  std::vector<std::string> environment;
  for (char** setting = environ; *setting != nullptr; ++setting) environment.emplace_back(*setting);
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (IsSet(name)) {
      locale = std::getenv(name);
      break;
    }
  }
  std::string lowered = locale != nullptr ? locale : "";
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lowered.find("utf-8") == std::string::npos && lowered.find("utf8") == std::string::npos) {
    std::erase_if(environment, [](const std::string& e) { return e.starts_with("LC_ALL="); });
    environment.emplace_back("LC_ALL=C.UTF-8");
  }
  return environment;
}

// Runs the dialog and waits for it to end. False when it showed nothing: it could not be started
// or run, or it ended with an error that names the display (none to open, or one that refuses
// the client), so that the message goes on to the next way rather than being lost. A dialog
// that a person closes some other way than with OK still counts as shown.
bool RunDialog(const std::string& path, const DialogCommand& command) {
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return false;
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  // The tool writes nothing to standard output; the dialog's own complaints are read below.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // The run ignores a broken pipe; the dialog gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> environment = DialogEnvironment();
  std::vector<char*> envp;
  for (std::string& setting : environment) envp.push_back(setting.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(input[0]);
  close(errors[1]);
  if (spawned != 0) {
    close(input[1]);
    close(errors[0]);
    return false;
  }
  WriteAll(input[1], command.input);
  close(input[1]);
  // Read to the end, so that a talkative dialog never blocks on a full pipe; keep the start.
  std::string complaint;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(errors[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (complaint.size() < (1 << 16)) complaint.append(buffer, static_cast<std::size_t>(n));
  }
  close(errors[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return true;
  }
  if (!WIFEXITED(status)) return true;
  const int code = WEXITSTATUS(status);
  // 126 and 127: the program was there but could not run (a broken installation, say); 255:
  // zenity's own error, such as a text it could not take.
  if (code == 126 || code == 127 || code == 255) return false;
  for (char& c : complaint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code == 0 || complaint.find("display") == std::string::npos;
}

class DesktopPresenter : public MessagePresenter {
 public:
  bool Present(std::string_view title, std::string_view text) override {
    if (!DisplayReachable()) return false;
    for (const char* program : {"zenity", "kdialog", "xmessage"}) {
      const std::string path = FindOnPath(program);
      if (path.empty()) continue;
      if (RunDialog(path, BuildDialogCommand(program, title, text))) return true;
    }
    return false;
  }
};

class TerminalPresenter : public MessagePresenter {
 public:
  bool Present(std::string_view title, std::string_view text) override {
    if (!isatty(STDIN_FILENO)) return false;
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    std::string screen = "\n== " + TerminalSafeText(title) + " ==\n\n";
    screen += TerminalSafeText(text);
    screen += "\n\n[ OK ]  Press Enter to continue.";
    WriteAll(tty, screen);
    char c = 0;
    for (;;) {
      const ssize_t n = read(tty, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n' || c == '\r') break;
    }
    WriteAll(tty, "\n");
    close(tty);
    return true;
  }
};

class StandardErrorPresenter : public MessagePresenter {
 public:
  bool Present(std::string_view title, std::string_view text) override {
    WriteStandardError(StandardErrorReport(title, text));
    return true;
  }
  bool WritesStandardError() const override { return true; }
};

volatile sig_atomic_t interrupt_status = 1;

void ExitOnInterrupt(int /*signal*/) { _exit(interrupt_status); }

// Break opportunities that a dialog which wraps only between words needs in a long run without
// one (a path of one long name, say): an invisible zero-width space every so many characters.
std::string WithBreakOpportunities(std::string_view text) {
  constexpr int kLongestRun = 40;
  constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
  std::string out;
  int run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == '\n' || c == '\t') {
      run = 0;
    } else if ((c & 0xC0) != 0x80 && ++run > kLongestRun) {
      out += kZeroWidthSpace;
      run = 1;
    }
    out += text[i];
  }
  return out;
}

// Lines no longer than a screen can show, for a dialog that does not wrap: a long line is broken
// after the last '/', '-' or space that keeps it within the width, else at the width.
std::string Wrapped(std::string_view text) {
  constexpr std::size_t kWidth = 100;
  std::string out;
  std::size_t line_start = 0;
  while (line_start <= text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    while (line.size() > kWidth) {
      std::size_t cut = line.substr(0, kWidth).find_last_of("/- ");
      cut = cut == std::string_view::npos || cut == 0 ? kWidth : cut + 1;
      while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) ++cut;
      out.append(line.substr(0, cut));
      out += '\n';
      line.remove_prefix(cut);
    }
    out.append(line);
    if (line_end == text.size()) break;
    out += '\n';
    line_start = line_end + 1;
  }
  return out;
}

}  // namespace

const MessagePresenter* MessageWindow::Show(std::string_view title, std::string_view text) {
  for (const auto& presenter : presenters_) {
    if (presenter->Present(title, text)) return presenter.get();
  }
  return nullptr;
}

std::string StandardErrorReport(std::string_view title, std::string_view text) {
  std::string report(title);
  report += '\n';
  report += WithUnixLineEnds(text);
  report += '\n';
  return report;
}

bool IsUnattended() {
  const char* switch_value = std::getenv("TAVO_NONINTERACTIVE");
  if (switch_value != nullptr && switch_value[0] != '\0' && std::string_view(switch_value) != "0") {
    return true;
  }
  const char* frontend = std::getenv("DEBIAN_FRONTEND");
  return frontend != nullptr && std::string_view(frontend) == "noninteractive";
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void WriteStandardError(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

void ExitWithStatusOnInterrupt(int status) {
  interrupt_status = status;
  struct sigaction action = {};
  action.sa_handler = ExitOnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) sigaction(signal, &action, nullptr);
}

std::string TerminalSafeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : WithUnixLineEnds(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c != 0x7F)) {
      out.push_back(ch);
    } else {
      out.push_back('^');
      out.push_back(c == 0x7F ? '?' : static_cast<char>(c + 0x40));
    }
  }
  return out;
}

DialogCommand BuildDialogCommand(std::string_view program, std::string_view title,
                                 std::string_view text) {
  const std::string plain = WithUnixLineEnds(text);
  DialogCommand command;
  if (program == "zenity") {
    // With --no-markup zenity sets the text as it is: no Pango markup, no backslash escapes.
    // zenity wraps the text between words to fit the screen.
    command.argv = {"zenity",
                    "--info",
                    "--no-markup",
                    "--icon-name=",
                    "--title=" + std::string(title),
                    "--text=" + WithBreakOpportunities(plain),
                    "--ok-label=OK"};
  } else if (program == "kdialog") {
    // kdialog guesses rich text from the content; escaped rich text shows every character.
    std::string html = "<qt>";
    for (const char c : plain) {
      switch (c) {
        case '&':
          html += "&amp;";
          break;
        case '<':
          html += "&lt;";
          break;
        case '>':
          html += "&gt;";
          break;
        case '\n':
          html += "<br>";
          break;
        case '\t':
          html += "&nbsp;&nbsp;&nbsp;&nbsp;";
          break;
        default:
          html += c;
      }
    }
    html += "</qt>";
    command.argv = {"kdialog", "--title", std::string(title), "--msgbox", html};
  } else {
    // From standard input, so that a text starting with '-' is never read as an option.
    command.argv = {"xmessage", "-title", std::string(title), "-buttons", "OK:0",
                    "-default", "OK",     "-center",          "-file",    "-"};
    command.input = Wrapped(plain);
  }
  return command;
}

std::unique_ptr<MessagePresenter> MakeDesktopPresenter() {
  return std::make_unique<DesktopPresenter>();
}

std::unique_ptr<MessagePresenter> MakeTerminalPresenter() {
  return std::make_unique<TerminalPresenter>();
}

std::unique_ptr<MessagePresenter> MakeStandardErrorPresenter() {
  return std::make_unique<StandardErrorPresenter>();
}

std::vector<std::unique_ptr<MessagePresenter>> PlatformPresenters(bool unattended) {
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  if (!unattended) {
    presenters.push_back(MakeDesktopPresenter());
    presenters.push_back(MakeTerminalPresenter());
  }
  presenters.push_back(MakeStandardErrorPresenter());
  return presenters;
}

}  // namespace tavo
