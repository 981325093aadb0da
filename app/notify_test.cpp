/*
 * Checks the text of notifications and where each copy of it goes. The first tests cover expansion
 * and its cut at 1023 bytes, then the frame around a failure. The rest run a Notifier over a fake
 * system with presenters chosen by the test, and compare what the window was given with what
 * standard error holds. The order of the two matters as much as their content, since the log copy
 * has to exist while the window is still waiting.
 */
#include "app/notify.h"

#include <cstdarg>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/message_window.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_system.h"
#include "tests/message_system.h"

namespace tavo {
namespace {

using testing::MessageSystem;
using testing::RecordingPresenter;

// The attribute sits on a separate declaration because GCC does not accept it there on a function
// definition. It lets the compiler check the arguments of the calls below against their formats.
std::string ExpandMessageF(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string ExpandMessageF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = ExpandMessage(format, args);
  va_end(args);
  return text;
}

// The argument itself contains "%s", which must come out literally: arguments are not expanded a
// second time.
TEST(ExpandMessageTest, KeepsShortMessagesWhole) {
  EXPECT_EQ(ExpandMessageF("Target File \"%s\" doesn't exists.", "a%sb"),
            "Target File \"a%sb\" doesn't exists.");
}

TEST(ExpandMessageTest, CutsAfterTheLastByteThatFits) {
  const std::string long_path(3000, 'p');
  // The full text would be 3002 bytes. The 1023 that remain are the opening parenthesis and 1022
  // letters.
  const std::string text = ExpandMessageF("(%s)", long_path.c_str());
  EXPECT_EQ(text.size(), kMessageTextLimit - 1);
  EXPECT_EQ(text, ("(" + long_path).substr(0, 1023));
}

TEST(ExpandMessageTest, NeverSplitsAUtf8Character) {
  // Each row puts a character of the given length across the cut at byte 1023.
  for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) {
    // `offset` is how many bytes of the character fit before the cut. For the three-byte character
    // and offset 1, the prefix is 1022 bytes and the total 1025, so its one byte that fits has to
    // go too.
    for (std::size_t offset = 1; offset < character.size(); ++offset) {
      const std::string prefix(1023 - offset, 'a');
      const std::string text = ExpandMessageF("%s%s", prefix.c_str(), character.c_str());
      EXPECT_EQ(text, prefix) << character.size() << "-byte character, " << offset << " before";
    }
    // Here the character ends exactly at byte 1023, and the 'z' brings the total to 1024 to force
    // a cut. The trimming must then leave the complete character alone.
    const std::string fits(1023 - character.size(), 'a');
    EXPECT_EQ(ExpandMessageF("%s%sz", fits.c_str(), character.c_str()), fits + character);
  }
}

// The text is 1024 bytes, so just the last one is lost. The two stray bytes left at the end do not
// begin an unfinished character and must survive the trimming.
TEST(ExpandMessageTest, KeepsBytesThatAreNotUtf8) {
  const std::string bytes = std::string(1021, 'a') + "\xFF\xFE\xFD";
  EXPECT_EQ(ExpandMessageF("%s", bytes.c_str()), bytes.substr(0, 1023));
}

TEST(ComposeFailureTextTest, FramesTheMessageExactly) {
  EXPECT_EQ(ComposeFailureText("Invalid argument count."),
            "Error managing Tavo Projects:\r\n\r\n\t'Invalid argument count.'\r\n\r\n"
            "Database of predefined projects not changed.");
}

// The limit applies to the message before it is framed, so even a message of 1023 bytes keeps the
// closing sentence, although the result is longer than 1024.
TEST(ComposeFailureTextTest, TheFrameFollowsTheLongestMessage) {
  const std::string text = ComposeFailureText(std::string(kMessageTextLimit - 1, 'm'));
  EXPECT_TRUE(text.ends_with("m'\r\n\r\nDatabase of predefined projects not changed."));
}

// The copy for a log is written before any window opens: a run killed while its window waits
// has left the whole report there.
TEST(NotifierTest, TheLogHasItsCopyBeforeTheWindowOpens) {
  // Serves like a dialog, but copies what standard error holds at the moment it is asked to show
  // the message. It owns neither the system nor the string, so both have to outlive the window.
  class Watching : public MessagePresenter {
   public:
    explicit Watching(platform::FakeSystem& fake, std::string* seen) : fake_(fake), seen_(seen) {}
    bool Present(std::string_view, std::string_view) override {
      *seen_ = fake_.StandardError();
      return true;
    }

   private:
    platform::FakeSystem& fake_;
    std::string* seen_;
  };
  for (const bool failure : {false, true}) {
    MessageSystem system;
    std::string seen;
    std::vector<std::unique_ptr<MessagePresenter>> presenters;
    presenters.push_back(std::make_unique<Watching>(system.fake, &seen));
    // Must not be reached, since the presenter before it serves. Had it written the message too,
    // standard error would differ from the copy taken earlier.
    presenters.push_back(MakeStandardErrorPresenter(system.fake));
    MessageWindow window(std::move(presenters));
    const std::vector<std::string> lines = {"one line"};
    const Notifier notifier(system.fake, window);
    if (failure) {
      EXPECT_EQ(notifier.FailAndExit(lines, "Invalid argument count."), 1);
    } else {
      notifier.ShowInfo(lines, "Done.");
    }
    EXPECT_EQ(seen, system.fake.StandardError()) << "written once, before the window";
    // Two empty strings would also pass the comparison above, so this shows that the report was
    // really there, with its line after the message.
    EXPECT_TRUE(seen.ends_with("\ntavo-projects: one line\n")) << seen;
  }
}

// Line ends are plain LF here because the report for standard error converts them, while the
// window text keeps CR LF.
constexpr char kSaveFailureReport[] =
    "Tavo Project Management\nError managing Tavo Projects:\n\n\t'Could not save 'db.xml'.'\n\n"
    "Database of predefined projects not changed.\n";

// Where the message is shown, and whether standard error is the terminal before the person,
// decide what standard error gets: the report and the cause lines wherever it is not that
// terminal or where the message was shown on it, and once only.
struct FailureCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of characters that
  // googletest allows there.
  const char* label;
  bool shown_on_standard_error;  // else by a presenter of its own (a dialog)
  bool standard_error_is_terminal;
  std::string expected_standard_error;
};

// googletest finds this by argument lookup and uses it to print the parameter when a case fails.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class FailAndExitTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailAndExitTest, ShowsTheFramedMessageOnceAndGivesStatusOne) {
  const FailureCase& c = GetParam();
  MessageSystem system;
  system.fake.SetStandardErrorIsTerminal(c.standard_error_is_terminal);
  std::string log;
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  if (c.shown_on_standard_error) {
    presenters.push_back(MakeStandardErrorPresenter(system.fake));
  } else {
    presenters.push_back(std::make_unique<RecordingPresenter>(true, &log));
  }
  MessageWindow window(std::move(presenters));
  // The first cause is cut at its line break, so "second line" appears nowhere. The empty one is
  // skipped, leaving two tagged lines.
  const std::vector<std::string> causes = {"t.xml:3: not well-formed\nsecond line", "",
                                           "usage: hint"};
  EXPECT_EQ(Notifier(system.fake, window).FailAndExit(causes, "Could not save '%s'.", "db.xml"), 1);
  EXPECT_EQ(system.fake.InterruptStatus(), 1)
      << "an interrupt while the message waits ends with 1 too";
  EXPECT_EQ(system.fake.StandardError(), c.expected_standard_error);
  if (!c.shown_on_standard_error) {
    EXPECT_EQ(log, "shown:Tavo Project Management|" +
                       ComposeFailureText("Could not save 'db.xml'.") +
                       "\r\n\r\ntavo-projects: t.xml:3: not well-formed\r\n"
                       "tavo-projects: usage: hint;")
        << "the window shows the framed message, then the cause lines";
  }
}

const std::string kReportWithCauses = std::string(kSaveFailureReport) +
                                      "tavo-projects: t.xml:3: not well-formed\n"
                                      "tavo-projects: usage: hint\n";

// Standard error stays empty in the last case alone: the dialog has already shown the causes, and
// the terminal would repeat them to the same person. In the second case the notifier writes the
// report after the window call returns.
INSTANTIATE_TEST_SUITE_P(
    WhereTheMessageGoes, FailAndExitTest,
    ::testing::Values(
        FailureCase{"OnStandardErrorThatIsALog", true, false, kReportWithCauses},
        FailureCase{"OnStandardErrorThatIsTheTerminal", true, true, kReportWithCauses},
        FailureCase{"InADialogWithStandardErrorALog", false, false, kReportWithCauses},
        FailureCase{"InADialogWithStandardErrorTheTerminal", false, true, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return p.param.label; });

}  // namespace
}  // namespace tavo
