/*
 * Turns a printf-style message into what the window shows and what standard error receives.
 * ShowInfo and FailAndExit expand the message first, a failure is then put in its frame, and both
 * end in Present. Present writes the log copy, sets the status for an interrupt and only then
 * opens the window, which may wait for a person.
 */
#include "app/notify.h"

#include <cstdio>
#include <string>

#include "app/message_window.h"
#include "base/utf8.h"
#include "platform/system.h"

namespace tavo {

std::string ExpandMessage(const char* format, va_list args) {
  char buffer[kMessageTextLimit];
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  buffer[kMessageTextLimit - 1] = '\0';
  if (written < 0) return std::string();
  std::string text(buffer);
  // vsnprintf returns the length the whole text needed, so 1024 or more means it was cut. Text
  // that fits is never trimmed, even if it ends in broken UTF-8.
  if (static_cast<std::size_t>(written) >= kMessageTextLimit) {
    text.resize(utf8::WholeCharactersLength(text));
  }
  return text;
}

// Joins the pieces around "%s" instead of formatting, so a '%' in the message stays literal and no
// length limit applies. The frame must contain "%s".
std::string ComposeFailureText(std::string_view message) {
  const std::string_view frame = kFailureTemplate;
  const std::size_t slot = frame.find("%s");
  std::string text;
  text.reserve(frame.size() + message.size());
  text.append(frame.substr(0, slot));
  text.append(message);
  text.append(frame.substr(slot + 2));
  return text;
}

void Notifier::Present(std::string_view text, int status, std::span<const std::string> lines,
                       bool lines_in_window) const {
  std::string report = StandardErrorReport(kAppTitle, text);
  std::string lines_report;
  std::string shown(text);
  for (std::string_view line : lines) {
    // One line each: a line that holds a line break ends at it.
    line = line.substr(0, line.find_first_of("\r\n"));
    if (line.empty()) continue;
    const std::string tagged = "tavo-projects: " + std::string(line);
    lines_report += tagged + "\n";
    // An unchanged size means no line has been added yet, so the first one gets a blank line
    // before it.
    if (lines_in_window) shown += (shown.size() == text.size() ? "\r\n\r\n" : "\r\n") + tagged;
  }
  // What the window shows is said on standard error too, unless that is the terminal before the
  // person; the lines that stay out of the window go there always.
  const bool logged = !system_.StandardErrorIsTerminal();
  if (logged) system_.WriteStandardError(report + lines_report);
  system_.ExitWithStatusOnInterrupt(status);
  const MessagePresenter* presenter =
      window_.Show(kAppTitle, shown, /*caller_writes_standard_error=*/true);
  if (logged) return;
  // Covers both a standard error presenter, handed back without having written, and no presenter
  // serving at all.
  if (presenter == nullptr || presenter->WritesStandardError()) {
    system_.WriteStandardError(report + lines_report);
  } else if (!lines_in_window) {
    system_.WriteStandardError(lines_report);
  }
}

void Notifier::ShowInfo(std::span<const std::string> lines, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string message = ExpandMessage(format, args);
  va_end(args);
  Present(message, 0, lines, /*lines_in_window=*/false);
}

int Notifier::FailAndExit(std::span<const std::string> causes, const char* format, ...) const {
  constexpr int kFailureStatus = 1;
  va_list args;
  va_start(args, format);
  const std::string message = ExpandMessage(format, args);
  va_end(args);
  Present(ComposeFailureText(message), kFailureStatus, causes, /*lines_in_window=*/true);
  return kFailureStatus;
}

}  // namespace tavo
