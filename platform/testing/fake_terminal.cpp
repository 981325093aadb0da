// The terminal and standard error of the fake.
#include <memory>

#include "platform/testing/fake_system.h"

namespace tavo::platform {

// --- The terminal. ------------------------------------------------------------------------------

class FakeSystem::Screen final : public Terminal {
 public:
  explicit Screen(FakeSystem& fake) : fake_(fake) {}

  void Write(std::string_view text) override {
    // Nothing is reported when the gate refuses: the text is simply missing from the screen,
    // though the call still counts.
    if (fake_.Enter("WriteTerminal").ok()) fake_.terminal_screen_.append(text);
  }
  void WaitForEnter() override {
    if (fake_.Enter("WaitForEnter").ok()) ++fake_.enters_waited_;
  }

 private:
  FakeSystem& fake_;
};

std::unique_ptr<Terminal> FakeSystem::OpenTerminal() {
  // Enter comes first, so an attempt with no terminal present is counted too and can be made to
  // fail.
  if (!Enter("OpenTerminal").ok() || !has_terminal_) return nullptr;
  // The Screen keeps a reference to this fake, which must outlive it.
  return std::make_unique<Screen>(*this);
}

void FakeSystem::WriteStandardError(std::string_view bytes) {
  if (Enter("WriteStandardError").ok()) standard_error_.append(bytes);
}

bool FakeSystem::StandardErrorIsTerminal() {
  return Enter("StandardErrorIsTerminal").ok() && standard_error_is_terminal_;
}
}  // namespace tavo::platform
