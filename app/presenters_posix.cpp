// The ways a message reaches the person on a POSIX desktop or terminal.
#include "app/message_window.h"

namespace tavo {

std::vector<std::unique_ptr<MessagePresenter>> PlatformPresenters(platform::System& system,
                                                                  bool unattended) {
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  if (!unattended) {
    presenters.push_back(MakeDesktopPresenter(system));
    presenters.push_back(MakeTerminalPresenter(system));
  }
  presenters.push_back(MakeStandardErrorPresenter(system));
  return presenters;
}

std::string_view PlatformPresentersHelp() {
  return "The outcome is shown in a message window, on the terminal, or on standard error;\n"
         "TAVO_NONINTERACTIVE=1 (or DEBIAN_FRONTEND=noninteractive) sends it to standard error\n"
         "without waiting for anyone.\n";
}

}  // namespace tavo
