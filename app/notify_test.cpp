#include "app/notify.h"

#include <cstdarg>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/message_window.h"
#include "gtest/gtest.h"
#include "platform/testing/fake_system.h"

namespace tavo {
namespace {

using platform::FakeSystem;
using platform::ProgramRun;

// The in-memory system as the messages see it, with each run of its programs recorded. The
// messages have no business with files: a file call fails the test.
class MessageSystem {
 public:
  struct Run {
    std::string path;
    std::vector<std::string> argv;
    std::vector<std::string> environment;
    std::string input;
  };

  MessageSystem() = default;
  MessageSystem(const MessageSystem&) = delete;
  MessageSystem& operator=(const MessageSystem&) = delete;
  ~MessageSystem() {
    for (const char* call : {"PathExists", "ReadFile", "ReplaceFile", "LockTarget"}) {
      EXPECT_EQ(fake.CallsNamed(call), 0u) << call << " is no business of messages";
    }
  }

  // The environment is `environment` alone.
  void UseEnvironment(const std::map<std::string, std::string>& environment) {
    fake.ClearEnvironment();
    for (const auto& [name, value] : environment) fake.SetEnvironment(name, value);
  }
  // A program on PATH that ends as outcomes[path] says, or started and exited with 0.
  void AddProgram(const std::string& name, const std::string& path) {
    fake.AddProgram(
        name, path,
        [this, path](const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment, std::string_view input) {
          runs.push_back({path, argv, environment, std::string(input)});
          const auto found = outcomes.find(path);
          if (found != outcomes.end()) return found->second;
          return ProgramRun{.started = true, .exited = true, .exit_code = 0, .errors = {}};
        });
  }

  FakeSystem fake;
  std::map<std::string, ProgramRun> outcomes;
  std::vector<Run> runs;
};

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
  MessageSystem system;
  system.fake.SetStandardErrorIsTerminal(true);
  std::string log;
  std::vector<std::unique_ptr<MessagePresenter>> presenters;
  presenters.push_back(std::make_unique<RecordingPresenter>(false, &log));
  presenters.push_back(std::make_unique<RecordingPresenter>(true, &log));
  presenters.push_back(std::make_unique<RecordingPresenter>(true, &log));
  MessageWindow window(std::move(presenters));
  const std::vector<std::string> lines = {"added 1 (0 replaced)"};
  Notifier(system.fake, window)
      .ShowInfo(lines, "Database of predefined projects successful changed.");
  EXPECT_EQ(log,
            "declined:Tavo Project Management|Database of predefined projects successful changed.;"
            "shown:Tavo Project Management|Database of predefined projects successful changed.;");
  EXPECT_EQ(system.fake.InterruptStatus(), 0);
  EXPECT_EQ(system.fake.StandardError(), "tavo-projects: added 1 (0 replaced)\n")
      << "what the run did goes to standard error, never into the window";
}

// The copy for a log is written before any window opens: a run killed while its window waits
// has left the whole report there.
TEST(MessageWindowTest, TheLogHasItsCopyBeforeTheWindowOpens) {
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
    EXPECT_TRUE(seen.ends_with("\ntavo-projects: one line\n")) << seen;
  }
}

constexpr char kSaveFailureReport[] =
    "Tavo Project Management\nError managing Tavo Projects:\n\n\t'Could not save 'db.xml'.'\n\n"
    "Database of predefined projects not changed.\n";

// Where the message is shown, and whether standard error is the terminal before the person,
// decide what standard error gets: the report and the cause lines wherever it is not that
// terminal or where the message was shown on it, and once only.
struct FailureCase {
  const char* label;
  bool shown_on_standard_error;  // else by a presenter of its own (a dialog)
  bool standard_error_is_terminal;
  std::string expected_standard_error;
};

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

INSTANTIATE_TEST_SUITE_P(
    WhereTheMessageGoes, FailAndExitTest,
    ::testing::Values(
        FailureCase{"OnStandardErrorThatIsALog", true, false, kReportWithCauses},
        FailureCase{"OnStandardErrorThatIsTheTerminal", true, true, kReportWithCauses},
        FailureCase{"InADialogWithStandardErrorALog", false, false, kReportWithCauses},
        FailureCase{"InADialogWithStandardErrorTheTerminal", false, true, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return p.param.label; });

TEST(IsUnattendedTest, FollowsTheSwitchDebiansToolsAndAWindowStationNobodySees) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool unattended;
    bool station_visible = true;
    std::optional<unsigned long> session = std::nullopt;
  };
  for (const Case& c : {
           Case{{}, false},
           Case{{{"TAVO_NONINTERACTIVE", "1"}}, true},
           Case{{{"TAVO_NONINTERACTIVE", "yes"}}, true},
           Case{{{"TAVO_NONINTERACTIVE", "0"}}, false},
           Case{{{"TAVO_NONINTERACTIVE", ""}}, false},
           Case{{{"DEBIAN_FRONTEND", "noninteractive"}}, true},
           Case{{{"DEBIAN_FRONTEND", "dialog"}}, false},
           Case{{{"TAVO_NONINTERACTIVE", "0"}, {"DEBIAN_FRONTEND", "noninteractive"}}, true},
           Case{{{"DPKG_MAINTSCRIPT_NAME", "postinst"}}, true},
           Case{{{"DPKG_MAINTSCRIPT_NAME", ""}}, false},
           Case{{{"TAVO_NONINTERACTIVE", "0"}, {"DPKG_MAINTSCRIPT_NAME", "prerm"}}, true},
           // Windows: a service's or an installer's custom action's station.
           Case{{}, true, /*station_visible=*/false},
           Case{{}, true, true, /*session=*/0UL},
           Case{{}, false, true, /*session=*/1UL},
           Case{{{"TAVO_NONINTERACTIVE", "0"}}, true, false, 2UL},
       }) {
    MessageSystem system;
    system.UseEnvironment(c.environment);
    system.fake.SetWindowStationVisible(c.station_visible);
    system.fake.SetSessionId(c.session);
    EXPECT_EQ(IsUnattended(system.fake), c.unattended)
        << ::testing::PrintToString(c.environment) << " visible " << c.station_visible
        << " session " << c.session.value_or(~0UL);
  }
}

TEST(PlatformPresentersTest, AnUnattendedRunWritesToStandardErrorAlone) {
  MessageSystem system;
  system.fake.SetEnvironment("DISPLAY", "remote:0");
  system.AddProgram("zenity", "bin/zenity");
  system.fake.SetTerminal(true);
  MessageWindow window(PlatformPresenters(system.fake, /*unattended=*/true));
  const MessagePresenter* shown = window.Show("T", "a\r\nb");
  ASSERT_NE(shown, nullptr);
  EXPECT_TRUE(shown->WritesStandardError());
  EXPECT_TRUE(system.runs.empty());
  EXPECT_EQ(system.fake.TerminalScreen(), "");
  EXPECT_EQ(system.fake.StandardError(), "T\na\nb\n");
}

// The desktop presenter: which display counts as reachable, which program shows the dialog, and
// when the message goes on to the next way.
class DesktopPresenterTest : public ::testing::Test {
 protected:
  bool Present() { return MakeDesktopPresenter(system_.fake)->Present("Title", "Text"); }
  MessageSystem system_;
};

TEST_F(DesktopPresenterTest, NoReachableDisplayStartsNoProgram) {
  system_.AddProgram("zenity", "bin/zenity");
  for (const std::map<std::string, std::string>& environment :
       std::vector<std::map<std::string, std::string>>{
           {},
           {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "runtime"}},
           {{"WAYLAND_DISPLAY", "/gone/wayland-0"}},
           {{"DISPLAY", ":7"}},
       }) {
    system_.UseEnvironment(environment);
    EXPECT_FALSE(Present()) << ::testing::PrintToString(environment);
  }
  EXPECT_TRUE(system_.runs.empty());
}

TEST_F(DesktopPresenterTest, AReachableWaylandSocketOrARemoteDisplayServes) {
  system_.AddProgram("zenity", "bin/zenity");
  system_.fake.AddSocket("runtime/wayland-0");
  system_.UseEnvironment({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", "runtime"}});
  EXPECT_TRUE(Present());
  system_.UseEnvironment({{"DISPLAY", "host:0"}});
  EXPECT_TRUE(Present());
  ASSERT_EQ(system_.runs.size(), 2u);
  EXPECT_EQ(system_.runs[0].path, "bin/zenity");
  EXPECT_EQ(system_.runs[0].argv, BuildDialogCommand("zenity", "Title", "Text").argv);
}

TEST_F(DesktopPresenterTest, TheDialogRunsInAUtf8Locale) {
  system_.AddProgram("zenity", "bin/zenity");
  system_.UseEnvironment({{"DISPLAY", "host:0"}, {"LC_ALL", "C"}, {"HOME", "h"}});
  ASSERT_TRUE(Present());
  EXPECT_EQ(system_.runs.at(0).environment,
            (std::vector<std::string>{"DISPLAY=host:0", "HOME=h", "LC_ALL=C.UTF-8"}));
  system_.UseEnvironment({{"DISPLAY", "host:0"}, {"LANG", "de_DE.utf8"}});
  ASSERT_TRUE(Present());
  EXPECT_EQ(system_.runs.at(1).environment,
            (std::vector<std::string>{"DISPLAY=host:0", "LANG=de_DE.utf8"}));
}

TEST_F(DesktopPresenterTest, ADialogThatCannotShowHandsOnToTheNext) {
  system_.UseEnvironment({{"DISPLAY", "host:0"}});
  system_.AddProgram("zenity", "bin/zenity");
  system_.AddProgram("xmessage", "bin/xmessage");
  system_.outcomes["bin/zenity"] = {
      .started = true, .exited = true, .exit_code = 255, .errors = {}};
  EXPECT_TRUE(Present());
  ASSERT_EQ(system_.runs.size(), 2u);
  EXPECT_EQ(system_.runs[1].path, "bin/xmessage");
  EXPECT_EQ(system_.runs[1].input, "Text");

  // An error that names the display means nobody saw it; any other means the dialog was closed.
  system_.runs.clear();
  system_.outcomes["bin/xmessage"] = {
      .started = true, .exited = true, .exit_code = 1, .errors = "Error: Can't open DISPLAY"};
  EXPECT_FALSE(Present());
  system_.outcomes["bin/xmessage"] = {
      .started = true, .exited = true, .exit_code = 1, .errors = "closed by the window manager"};
  EXPECT_TRUE(Present());
}

TEST(TerminalPresenterTest, DrawsASafeWindowAndWaitsForEnter) {
  MessageSystem system;
  EXPECT_FALSE(MakeTerminalPresenter(system.fake)->Present("T", "x")) << "no terminal";
  system.fake.SetTerminal(true);
  EXPECT_TRUE(MakeTerminalPresenter(system.fake)->Present("T\x1b", "a\r\nb\x07"));
  EXPECT_EQ(system.fake.TerminalScreen(),
            "\n== T^[ ==\n\na\nb^G\n\n[ OK ]  Press Enter to continue.\n");
  EXPECT_EQ(system.fake.EntersWaited(), 1u);
  EXPECT_EQ(system.fake.StandardError(), "");
}

TEST(TerminalSafeTextTest, ShowsControlCharactersInCaretNotation) {
  EXPECT_EQ(TerminalSafeText("a\r\n\tb\x1b[2Jc\x7f\x07"), "a\n\tb^[[2Jc^?^G");
  EXPECT_EQ(TerminalSafeText("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tavo
