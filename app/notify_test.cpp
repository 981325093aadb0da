#include "app/notify.h"

#include <cstdarg>
#include <string>

#include "app/message_window.h"
#include "gtest/gtest.h"

namespace tavo {
namespace {

std::string ExpandMessageF(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ExpandMessageF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = ExpandMessage(format, args);
  va_end(args);
  return text;
}

TEST(ExpandMessageTest, KeepsShortMessagesWhole) {
  EXPECT_EQ(ExpandMessageF("Target File \"%s\" doesn't exists.", "a%sb"),
            "Target File \"a%sb\" doesn't exists.");
}

TEST(ExpandMessageTest, CutsAfterTheLastByteThatFits) {
  const std::string long_path(3000, 'p');
  const std::string text = ExpandMessageF("(%s)", long_path.c_str());
  EXPECT_EQ(text.size(), kMessageTextLimit - 1);
  EXPECT_EQ(text, ("(" + long_path).substr(0, 1023));
}

TEST(ExpandMessageTest, NeverSplitsAUtf8Character) {
  // Each row puts a character of the given length across the cut at byte 1023.
  for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    for (std::size_t offset = 1; offset < character.size(); ++offset) {
      const std::string prefix(1023 - offset, 'a');
      const std::string text = ExpandMessageF("%s%s", prefix.c_str(), character.c_str());
      EXPECT_EQ(text, prefix) << character.size() << "-byte character, " << offset << " before";
    }
    const std::string fits(1023 - character.size(), 'a');
    EXPECT_EQ(ExpandMessageF("%s%sz", fits.c_str(), character.c_str()), fits + character);
  }
}

TEST(ExpandMessageTest, KeepsBytesThatAreNotUtf8) {
  const std::string bytes = std::string(1021, 'a') + "\xFF\xFE\xFD";
  EXPECT_EQ(ExpandMessageF("%s", bytes.c_str()), bytes.substr(0, 1023));
}

TEST(ComposeFailureTextTest, FramesTheMessageExactly) {
  EXPECT_EQ(ComposeFailureText("Invalid argument count."),
            "Error managing Tavo Projects:\r\n\r\n\t'Invalid argument count.'\r\n\r\n"
            "Database of predefined projects not changed.");
}

TEST(ComposeFailureTextTest, TheFrameFollowsTheLongestMessage) {
  const std::string text = ComposeFailureText(std::string(kMessageTextLimit - 1, 'm'));
  EXPECT_TRUE(text.ends_with("m'\r\n\r\nDatabase of predefined projects not changed."));
}

class RecordingPresenter : public MessagePresenter {
 public:
  RecordingPresenter(bool serves, std::string* log) : serves_(serves), log_(log) {}
  bool Present(std::string_view title, std::string_view text) override {
    *log_ += serves_ ? "shown:" : "declined:";
    *log_ += std::string(title) + "|" + std::string(text) + ";";
    return serves_;
  }

 private:
  bool serves_;
  std::string* log_;
};

TEST(MessageWindowTest, FirstPresenterThatServesShowsTheMessageAlone) {
  std::string log;
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  presenters.push_back(std::make_unique<RecordingPresenter>(false, &log));
  presenters.push_back(std::make_unique<RecordingPresenter>(true, &log));
  presenters.push_back(std::make_unique<RecordingPresenter>(true, &log));
  MessageWindow window(std::move(presenters));
  MessageWindow* previous = SetMessageWindowForTesting(&window);
  ShowInfo("Database of predefined projects successful changed.");
  SetMessageWindowForTesting(previous);
  EXPECT_EQ(log,
            "declined:Tavo Project Management|Database of predefined projects successful changed.;"
            "shown:Tavo Project Management|Database of predefined projects successful changed.;");
}

TEST(FailAndExitTest, ShowsTheFramedMessageAndExitsWithStatusOne) {
  EXPECT_EXIT(FailAndExit("Could not save '%s'.", "db.xml"), ::testing::ExitedWithCode(1),
              "^Tavo Project Management\nError managing Tavo Projects:\n\n\t'Could not save "
              "'db.xml'.'\n\nDatabase of predefined projects not changed.\n$");
}

TEST(TerminalSafeTextTest, ShowsControlCharactersInCaretNotation) {
  EXPECT_EQ(TerminalSafeText("a\r\n\tb\x1b[2Jc\x7f\x07"), "a\n\tb^[[2Jc^?^G");
  EXPECT_EQ(TerminalSafeText("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tavo
