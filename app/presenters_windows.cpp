// The ways a message reaches the person on Windows: the platform's message box (one OK button,
// no icon), or standard error where no window can be shown or none is wanted.
#include <windows.h>

#include <string>

#include "app/message_window.h"

namespace tavo {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

class MessageBoxPresenter : public MessagePresenter {
 public:
  bool Present(std::string_view title, std::string_view text) override {
    // Style 0: one OK button, no icon. 0 comes back when no box could be shown (no window
    // station, or under wine without a display).
    return MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OK) != 0;
  }
};

}  // namespace

std::vector<std::unique_ptr<MessagePresenter>> PlatformPresenters(platform::System& system,
                                                                  bool unattended) {
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  if (!unattended) presenters.push_back(std::make_unique<MessageBoxPresenter>());
  presenters.push_back(MakeStandardErrorPresenter(system));
  return presenters;
}

std::string_view PlatformPresentersHelp() {
  return "The outcome is shown in a message box, or on standard error where none can be shown;\n"
         "after a success a last line on standard error says what the run did. These send it\n"
         "to standard error without waiting for anyone, as an installer needs (the same on\n"
         "Linux, but for the window station; the manual names Debian's variables too):\n"
         "  --non-interactive, before the mode word\n"
         "  TAVO_NONINTERACTIVE=1\n"
         "  a window station that is not visible, or session 0 (services, MSI custom actions)\n"
         // Said here, since an installer that logs the output must know how to read it.
         "Standard error is written as characters to a console, and as UTF-8 when redirected.\n";
}

}  // namespace tavo
