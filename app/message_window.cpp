#include "app/message_window.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/utf8.h"
#include "platform/system.h"

namespace tavo {
namespace {

std::string WithUnixLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Whether a dialog could reach the display at all; a display that is named but gone would
// otherwise swallow the message.
bool DisplayReachable(platform::System& system) {
  if (const std::optional<std::string> name = system.Environment("WAYLAND_DISPLAY")) {
    if (name->front() == '/') return system.IsSocket(*name);
    const std::optional<std::string> runtime = system.Environment("XDG_RUNTIME_DIR");
    if (runtime && system.IsSocket(*runtime + "/" + *name)) return true;
  }
  const std::optional<std::string> set = system.Environment("DISPLAY");
  if (!set) return false;
  const std::string& display = *set;
  if (display.front() != ':') return true;  // a remote or forwarded display: let the dialog try
  const std::size_t dot = display.find('.');
  const std::string number = display.substr(1, dot == std::string::npos ? dot : dot - 1);
  return system.IsSocket("/tmp/.X11-unix/X" + number);
}

// The environment a dialog runs in: the run's own, in a UTF-8 locale where that is not one
// already, since the text is UTF-8 and a dialog in the C locale refuses it.
std::vector<std::string> DialogEnvironment(platform::System& system) {
  std::vector<std::string> environment = system.EnvironmentVariables();
  std::string lowered;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if (const std::optional<std::string> locale = system.Environment(name)) {
      lowered = *locale;
      break;
    }
  }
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
bool RunDialog(platform::System& system, const std::string& path, const DialogCommand& command) {
  platform::ProgramRun run =
      system.RunProgram(path, command.argv, DialogEnvironment(system), command.input);
  if (!run.started) return false;
  if (!run.exited) return true;
  // 126 and 127: the program was there but could not run (a broken installation, say); 255:
  // zenity's own error, such as a text it could not take.
  constexpr int kCannotRun = 126, kNotFound = 127, kDialogError = 255;
  const int code = run.exit_code;
  if (code == kCannotRun || code == kNotFound || code == kDialogError) return false;
  for (char& c : run.errors) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return code == 0 || run.errors.find("display") == std::string::npos;
}

class DesktopPresenter : public MessagePresenter {
 public:
  explicit DesktopPresenter(platform::System& system) : system_(system) {}
  bool Present(std::string_view title, std::string_view text) override {
    if (!DisplayReachable(system_)) return false;
    for (const char* program : {"zenity", "kdialog", "xmessage"}) {
      const std::string path = system_.FindProgram(program);
      if (path.empty()) continue;
      if (RunDialog(system_, path, BuildDialogCommand(program, title, text))) return true;
    }
    return false;
  }

 private:
  platform::System& system_;
};

class TerminalPresenter : public MessagePresenter {
 public:
  explicit TerminalPresenter(platform::System& system) : system_(system) {}
  bool Present(std::string_view title, std::string_view text) override {
    const std::unique_ptr<platform::Terminal> terminal = system_.OpenTerminal();
    if (terminal == nullptr) return false;
    std::string screen = "\n== " + TerminalSafeText(title) + " ==\n\n";
    screen += TerminalSafeText(text);
    screen += "\n\n[ OK ]  Press Enter to continue.";
    terminal->Write(screen);
    terminal->WaitForEnter();
    terminal->Write("\n");
    return true;
  }

 private:
  platform::System& system_;
};

class StandardErrorPresenter : public MessagePresenter {
 public:
  explicit StandardErrorPresenter(platform::System& system) : system_(system) {}
  bool Present(std::string_view title, std::string_view text) override {
    system_.WriteStandardError(StandardErrorReport(title, text));
    return true;
  }
  bool WritesStandardError() const override { return true; }

 private:
  platform::System& system_;
};

// Break opportunities that a dialog which wraps only between words needs in a long run without
// one (a path of one long name, say): an invisible zero-width space every so many characters.
std::string WithBreakOpportunities(std::string_view text) {
  constexpr int kLongestRun = 40;
  constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
  std::string out;
  int run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\n' || c == '\t') {
      run = 0;
    } else if (!utf8::IsContinuationByte(c) && ++run > kLongestRun) {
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
      cut = utf8::CharacterBoundaryFrom(line, cut);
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

const MessagePresenter* MessageWindow::Show(std::string_view title, std::string_view text,
                                            bool caller_writes_standard_error) {
  for (const auto& presenter : presenters_) {
    if (caller_writes_standard_error && presenter->WritesStandardError()) return presenter.get();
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

bool IsUnattended(platform::System& system) {
  const std::optional<std::string> switch_value = system.Environment("TAVO_NONINTERACTIVE");
  if (switch_value && *switch_value != "0") return true;
  if (system.Environment("DEBIAN_FRONTEND") == "noninteractive") return true;
  // dpkg runs a package's maintainer scripts with this set; apt waits on them, and nobody answers.
  if (system.Environment("DPKG_MAINTSCRIPT_NAME")) return true;
  if (!system.WindowStationVisible()) return true;
  return system.SessionId() == 0UL;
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

std::unique_ptr<MessagePresenter> MakeDesktopPresenter(platform::System& system) {
  return std::make_unique<DesktopPresenter>(system);
}

std::unique_ptr<MessagePresenter> MakeTerminalPresenter(platform::System& system) {
  return std::make_unique<TerminalPresenter>(system);
}

std::unique_ptr<MessagePresenter> MakeStandardErrorPresenter(platform::System& system) {
  return std::make_unique<StandardErrorPresenter>(system);
}

}  // namespace tavo
