// The ways a message reaches the person on a POSIX desktop or terminal.
#include "app/message_window.h"

namespace tavo {

// Builds the list in the order desktop, terminal, standard error. With `unattended`, which
// RunCommand sets for --non-interactive or when IsUnattended says so, it holds standard error
// alone.
std::vector<std::unique_ptr<MessagePresenter>> PlatformPresenters(platform::System& system,
                                                                  bool unattended) {
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  if (!unattended) {
    presenters.push_back(MakeDesktopPresenter(system));
    presenters.push_back(MakeTerminalPresenter(system));
  }
  // Added in both cases, so the list is never empty.
  presenters.push_back(MakeStandardErrorPresenter(system));
  return presenters;
}

// RunCommand prints this between kUsage and kUsageEnd, so the text must end its own last line, or
// "Exit status" would run on from it.
std::string_view PlatformPresentersHelp() {
  return "The outcome is shown in a message window, on the terminal, or on standard error;\n"
         "after a success a last line on standard error says what the run did. These send it\n"
         "to standard error without waiting for anyone:\n"
         "  switch or variable                 Linux   Windows\n"
         "  --non-interactive                  yes     yes\n"
         "  TAVO_NONINTERACTIVE=1              yes     yes\n"
         "  DEBIAN_FRONTEND=noninteractive     yes     yes\n"
         "  DPKG_MAINTSCRIPT_NAME set (dpkg)   yes     yes\n"
         "  hidden window station, session 0   -       yes\n";
}

}  // namespace tavo
