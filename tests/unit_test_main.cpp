// Unit tests show every message on standard error, whatever terminal or display they run under,
// so that death tests can read what a failure said.
#include "app/message_window.h"
#include "app/notify.h"
#include "gtest/gtest.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::vector<std::unique_ptr<tavo::MessagePresenter>> presenters;
  presenters.push_back(tavo::MakeStandardErrorPresenter());
  tavo::MessageWindow window(std::move(presenters));
  tavo::SetMessageWindowForTesting(&window);
  const int result = RUN_ALL_TESTS();
  return result;
}
