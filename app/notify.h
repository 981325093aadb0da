// How the run speaks to the user: one success message, and the failures, each shown once and
// turned into the status the run ends with.
#ifndef TAVO_APP_NOTIFY_H_
#define TAVO_APP_NOTIFY_H_

#include <cstdarg>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tavo {

class MessageWindow;
namespace platform {
class System;
}

inline constexpr char kAppTitle[] = "Tavo Project Management";
// The expanded message keeps at most kMessageTextLimit - 1 bytes.
inline constexpr std::size_t kMessageTextLimit = 1024;
inline constexpr char kFailureTemplate[] =
    "Error managing Tavo Projects:\r\n\r\n\t'%s'\r\n\r\nDatabase of predefined projects not "
    "changed.";

// Shows the messages of one run through `window`, and makes sure that standard error gets them
// too where it is a log or a pipe rather than the terminal in front of the person: that copy is
// written before any window opens, so that an interrupt while the window waits loses nothing.
class Notifier {
 public:
  Notifier(platform::System& system, MessageWindow& window) : system_(system), window_(window) {}

  // Shows the expanded message and returns once the user has acknowledged it. Each of `lines`
  // (what the run did) goes to standard error after it as "tavo-projects: LINE", never into the
  // window.
  void ShowInfo(std::span<const std::string> lines, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));

  // Shows the expanded message inside the failure frame and gives 1, the status the run ends with
  // (also if it is interrupted while the message waits). Each of `causes` (the parser's position
  // and words, the system's error, a hint at the usage) follows the message as
  // "tavo-projects: CAUSE", one line each: in the window, below the framed text after a blank
  // line, and wherever the message reaches standard error.
  [[nodiscard]] int FailAndExit(std::span<const std::string> causes, const char* format, ...) const
      __attribute__((format(printf, 3, 4)));

 private:
  void Present(std::string_view text, int status, std::span<const std::string> lines,
               bool lines_in_window) const;

  platform::System& system_;
  MessageWindow& window_;
};

// Expands `format` as the notifications do: at most kMessageTextLimit - 1 bytes, cut back to the
// last whole UTF-8 character where the cut would split one.
std::string ExpandMessage(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The window text of a failure: `message` inside the failure frame.
std::string ComposeFailureText(std::string_view message);

}  // namespace tavo

#endif  // TAVO_APP_NOTIFY_H_
