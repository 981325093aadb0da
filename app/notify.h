// How the run speaks to the user: one success message, and failures that end the process.
#ifndef TAVO_APP_NOTIFY_H_
#define TAVO_APP_NOTIFY_H_

#include <cstdarg>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavo {

class MessageWindow;

inline constexpr char kAppTitle[] = "Tavo Project Management";
// The expanded message keeps at most kMessageTextLimit - 1 bytes.
inline constexpr std::size_t kMessageTextLimit = 1024;
inline constexpr char kFailureTemplate[] =
    "Error managing Tavo Projects:\r\n\r\n\t'%s'\r\n\r\nDatabase of predefined projects not "
    "changed.";

// Shows the expanded message and returns once the user has acknowledged it.
void ShowInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Shows the expanded message inside the failure frame and ends the process with status 1.
// Scopes of the caller are not unwound.
[[noreturn]] void FailAndExit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The cause of the failure about to be reported, in one line (the parser's position and words,
// the system's error): written after the message as "tavo-projects: CAUSE" wherever the message
// reaches standard error. The window's text stays the message alone.
void SetFailureCause(std::string_view cause);
// One more cause line after those set before it, in the same form (a hint at the usage after a
// failure of the command line).
void AddFailureCause(std::string_view cause);

// Expands `format` as the notifications do: at most kMessageTextLimit - 1 bytes, cut back to the
// last whole UTF-8 character where the cut would split one.
std::string ExpandMessage(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The window text of a failure: `message` inside the failure frame.
std::string ComposeFailureText(std::string_view message);

// Replaces the window through which messages are shown (tests); nullptr restores the platform's.
// Gives the window that was in place.
MessageWindow* SetMessageWindowForTesting(MessageWindow* window);

}  // namespace tavo

#endif  // TAVO_APP_NOTIFY_H_
