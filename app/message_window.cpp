#include "app/message_window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavo {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string WithUnixLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

class TerminalPresenter : public MessagePresenter {
 public:
  bool Present(std::string_view title, std::string_view text) override {
    if (!isatty(STDIN_FILENO)) return false;
    const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    std::string screen = "\n== " + TerminalSafeText(title) + " ==\n\n";
    screen += TerminalSafeText(text);
    screen += "\n\n[ OK ]  Press Enter to continue.";
    WriteAll(tty, screen);
    char c = 0;
    for (;;) {
      const ssize_t n = read(tty, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n' || c == '\r') break;
    }
    WriteAll(tty, "\n");
    close(tty);
    return true;
  }
};

class StandardErrorPresenter : public MessagePresenter {
 public:
  bool Present(std::string_view title, std::string_view text) override {
    std::string report(title);
    report += '\n';
    report += WithUnixLineEnds(text);
    report += '\n';
    WriteAll(STDERR_FILENO, report);
    return true;
  }
};

}  // namespace

void MessageWindow::Show(std::string_view title, std::string_view text) {
  for (const auto& presenter : presenters_) {
    if (presenter->Present(title, text)) return;
  }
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

std::unique_ptr<MessagePresenter> MakeTerminalPresenter() {
  return std::make_unique<TerminalPresenter>();
}

std::unique_ptr<MessagePresenter> MakeStandardErrorPresenter() {
  return std::make_unique<StandardErrorPresenter>();
}

std::vector<std::unique_ptr<MessagePresenter>> PlatformPresenters() {
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  presenters.push_back(MakeTerminalPresenter());
  presenters.push_back(MakeStandardErrorPresenter());
  return presenters;
}

}  // namespace tavo
