#include "app/notify.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/message_window.h"

namespace tavo {
namespace {

MessageWindow* window_override = nullptr;

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many bytes the UTF-8 sequence that `lead` opens should have; 0 for a byte that opens none.
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Drops a UTF-8 sequence that a cut at the end of `text` left incomplete.
void TrimSplitCharacter(std::string& text) {
  std::size_t lead = text.size();
  for (int back = 0; back < 3 && lead > 0 && IsContinuationByte(text[lead - 1]); ++back) --lead;
  if (lead == 0) return;
  --lead;
  const std::size_t wanted = SequenceLength(static_cast<unsigned char>(text[lead]));
  if (wanted > 1 && text.size() - lead < wanted) text.resize(lead);
}

std::vector<std::string> failure_causes;

// Shows `text`, and makes sure that standard error gets it too where it is a log or a pipe rather
// than the terminal in front of the person. `status` is what the run ends with, also if it is
// interrupted while the message waits to be acknowledged.
void Present(std::string_view text, int status, const std::vector<std::string>& causes) {
  if (window_override != nullptr) {
    window_override->Show(kAppTitle, text);
    return;
  }
  ExitWithStatusOnInterrupt(status);
  MessageWindow window(PlatformPresenters(IsUnattended()));
  const MessagePresenter* shown = window.Show(kAppTitle, text);
  bool on_standard_error = shown != nullptr && shown->WritesStandardError();
  if (!on_standard_error && !StandardErrorIsTerminal()) {
    WriteStandardError(StandardErrorReport(kAppTitle, text));
    on_standard_error = true;
  }
  if (!on_standard_error) return;
  for (const std::string& cause : causes) WriteStandardError("tavo-projects: " + cause + "\n");
}

}  // namespace

std::string ExpandMessage(const char* format, va_list args) {
  char buffer[kMessageTextLimit];
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  buffer[kMessageTextLimit - 1] = '\0';
  if (written < 0) return std::string();
  std::string text(buffer);
  if (static_cast<std::size_t>(written) >= kMessageTextLimit) TrimSplitCharacter(text);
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

void ShowInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = ExpandMessage(format, args);
  va_end(args);
  Present(message, 0, {});
}

void FailAndExit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string message = ExpandMessage(format, args);
  va_end(args);
  Present(ComposeFailureText(message), 1, failure_causes);
  std::exit(1);
}

void SetFailureCause(std::string_view cause) {
  failure_causes.clear();
  AddFailureCause(cause);
}

void AddFailureCause(std::string_view cause) {
  // One line each: a cause that holds a line break ends at it.
  cause = cause.substr(0, cause.find_first_of("\r\n"));
  if (!cause.empty()) failure_causes.emplace_back(cause);
}

MessageWindow* SetMessageWindowForTesting(MessageWindow* window) {
  MessageWindow* previous = window_override;
  window_override = window;
  return previous;
}

}  // namespace tavo
