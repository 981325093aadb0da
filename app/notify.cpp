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
  if (static_cast<std::size_t>(written) >= kMessageTextLimit) {
    text.resize(utf8::WholeCharactersLength(text));
  }
  return text;
}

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

void Notifier::Present(std::string_view text, int status,
                       std::span<const std::string> causes) const {
  system_.ExitWithStatusOnInterrupt(status);
  const MessagePresenter* shown = window_.Show(kAppTitle, text);
  bool on_standard_error = shown != nullptr && shown->WritesStandardError();
  if (!on_standard_error && !system_.StandardErrorIsTerminal()) {
    system_.WriteStandardError(StandardErrorReport(kAppTitle, text));
    on_standard_error = true;
  }
  if (!on_standard_error) return;
  for (std::string_view cause : causes) {
    // One line each: a cause that holds a line break ends at it.
    cause = cause.substr(0, cause.find_first_of("\r\n"));
    if (!cause.empty()) system_.WriteStandardError("tavo-projects: " + std::string(cause) + "\n");
  }
}

void Notifier::ShowInfo(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  const std::string message = ExpandMessage(format, args);
  va_end(args);
  Present(message, 0, {});
}

int Notifier::FailAndExit(std::span<const std::string> causes, const char* format, ...) const {
  constexpr int kFailureStatus = 1;
  va_list args;
  va_start(args, format);
  const std::string message = ExpandMessage(format, args);
  va_end(args);
  Present(ComposeFailureText(message), kFailureStatus, causes);
  return kFailureStatus;
}

}  // namespace tavo
