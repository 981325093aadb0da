// The modal message window through which every outcome of a run reaches the user.
//
// A window is shown by the first presenter that can serve: a desktop dialog, a dialog drawn on the
// controlling terminal, or plain standard error for scripts and CI. Each presenter says whether it
// served, so one that cannot (no display, no terminal, no dialog program) hands on to the next.
#ifndef TAVO_APP_MESSAGE_WINDOW_H_
#define TAVO_APP_MESSAGE_WINDOW_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

namespace platform {
class System;
}

class MessagePresenter {
 public:
  virtual ~MessagePresenter() = default;
  // Shows `text` under `title` with a single acknowledgement and waits for it. Returns false,
  // having shown nothing, when this presenter cannot serve here.
  virtual bool Present(std::string_view title, std::string_view text) = 0;
  // Whether what it shows lands on standard error, where logs keep it.
  virtual bool WritesStandardError() const { return false; }
};

// Presents through each of `presenters` in turn until one serves.
class MessageWindow {
 public:
  explicit MessageWindow(std::vector<std::unique_ptr<MessagePresenter>> presenters)
      : presenters_(std::move(presenters)) {}
  // Gives the presenter that served, or null if none did. With `caller_writes_standard_error`,
  // a presenter that would write standard error is given back unasked: the caller writes that
  // copy in a form of its own.
  const MessagePresenter* Show(std::string_view title, std::string_view text,
                               bool caller_writes_standard_error = false);

 private:
  std::vector<std::unique_ptr<MessagePresenter>> presenters_;
};

// The presenters of this platform, in the order they are tried, reaching the system through
// `system`; for an unattended run, standard error alone.
std::vector<std::unique_ptr<MessagePresenter>> PlatformPresenters(platform::System& system,
                                                                  bool unattended);
// What the help text says of them: where the outcome is shown, and what makes a run unattended.
std::string_view PlatformPresentersHelp();

// Whether the run is unattended as its environment says: TAVO_NONINTERACTIVE=1 (any value but 0),
// DEBIAN_FRONTEND=noninteractive as Debian's tools honour it, a dpkg maintainer script
// (DPKG_MAINTSCRIPT_NAME), or on Windows a window station nobody sees (hidden, or session 0). No
// window and no prompt then; the message goes to standard error. --non-interactive acts the same.
bool IsUnattended(platform::System& system);

// Shows a desktop dialog (zenity, kdialog or xmessage, the first found on PATH) when a display is
// set and reachable, and waits until it is closed.
std::unique_ptr<MessagePresenter> MakeDesktopPresenter(platform::System& system);
// Draws the window on the controlling terminal and waits for Enter; serves only when standard
// input is a terminal.
std::unique_ptr<MessagePresenter> MakeTerminalPresenter(platform::System& system);
// Writes StandardErrorReport to standard error; always serves.
std::unique_ptr<MessagePresenter> MakeStandardErrorPresenter(platform::System& system);
// The text as standard error shows it: the title line, then the text with CR LF as LF.
std::string StandardErrorReport(std::string_view title, std::string_view text);

// The text as a terminal should display it: CR LF as LF, and control characters other than tab
// and line feed in caret notation, so that a path cannot drive the terminal.
std::string TerminalSafeText(std::string_view text);

// The argument vector that shows `text` under `title` with the dialog program `program` (zenity,
// kdialog or xmessage), and what the program reads on standard input. The text reaches the person
// literally: no markup, no escapes, never taken for an option.
struct DialogCommand {
  std::vector<std::string> argv;
  std::string input;
};
DialogCommand BuildDialogCommand(std::string_view program, std::string_view title,
                                 std::string_view text);

}  // namespace tavo

#endif  // TAVO_APP_MESSAGE_WINDOW_H_
