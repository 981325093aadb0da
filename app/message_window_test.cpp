/*
 * Drives the presenters, the window and the unattended check against a fake system held in memory,
 * so no real dialog, terminal or environment is needed. A test first sets the environment,
 * sockets, programs and terminal on that system, then presents a message, and finally reads back
 * what was run, drawn or written to standard error. Program runs pile up in `runs` in the order
 * they were started, and `outcomes` sets how the program at a path ends, so a test can follow a
 * message from one way of showing it to the next.
 */
#include "app/message_window.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/notify.h"
#include "gtest/gtest.h"
#include "tests/message_system.h"

namespace tavo {
namespace {

using testing::MessageSystem;
using testing::RecordingPresenter;

// The first presenter declines and the second serves. The log must end there, because a third
// entry would mean the person sees the message twice.
TEST(MessageWindowTest, FirstPresenterThatServesShowsTheMessageAlone) {
  MessageSystem system;
  // With standard error as the terminal, the notifier writes nothing before the window opens. Once
  // a presenter that does not write standard error has served, it adds just the tagged lines,
  // which is the whole output expected below.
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

// Each row is judged alone. A switch of "0" does not force an attended run: it merely fails to
// make one unattended, so the later checks still decide. The rows with an empty value expect
// false, which needs Environment to report an empty variable as absent, since "" would otherwise
// count as a value other than "0".
TEST(IsUnattendedTest, FollowsTheSwitchDebiansToolsAndAWindowStationNobodySees) {
  struct Case {
    std::map<std::string, std::string> environment;
    bool unattended;
    // The defaults describe a run that no Windows check stops: a visible station and no session
    // number, and an absent number never equals session 0.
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
    // A new system for each row keeps the variables and session of one row out of the next.
    MessageSystem system;
    system.UseEnvironment(c.environment);
    system.fake.SetWindowStationVisible(c.station_visible);
    system.fake.SetSessionId(c.session);
    EXPECT_EQ(IsUnattended(system.fake), c.unattended)
        << ::testing::PrintToString(c.environment) << " visible " << c.station_visible
        << " session " << c.session.value_or(~0UL);
  }
}

// A remote display, zenity and a terminal are all on offer, so the `unattended` argument alone
// keeps the message away from them.
TEST(PlatformPresentersTest, AnUnattendedRunWritesToStandardErrorAlone) {
  MessageSystem system;
  system.fake.SetEnvironment("DISPLAY", "remote:0");
  system.AddProgram("zenity", "bin/zenity");
  system.fake.SetTerminal(true);
  MessageWindow window(PlatformPresenters(system.fake, /*unattended=*/true));
  // Called without `caller_writes_standard_error`, so the presenter writes the report itself, and
  // CR LF comes out as LF.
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
  // Builds a new presenter for each call but keeps the fixture's system, so `runs` grows across
  // the calls of one test.
  bool Present() { return MakeDesktopPresenter(system_.fake)->Present("Title", "Text"); }
  MessageSystem system_;
};

// The rows fail in different ways: nothing set; no socket at runtime/wayland-0 and no DISPLAY to
// fall back on; an absolute Wayland path, which is checked as it stands and ends the search; and
// ":7", which needs the socket /tmp/.X11-unix/X7.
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
  // "host:0" does not start with ':', so it counts as reachable without any socket check.
  system_.UseEnvironment({{"DISPLAY", "host:0"}});
  EXPECT_TRUE(Present());
  ASSERT_EQ(system_.runs.size(), 2u);
  EXPECT_EQ(system_.runs[0].path, "bin/zenity");
  EXPECT_EQ(system_.runs[0].argv, BuildDialogCommand("zenity", "Title", "Text").argv);
}

// The first of LC_ALL, LC_CTYPE and LANG that is set decides. "C" names no UTF-8, so the LC_ALL
// entry is removed and the new one is appended, which is why it comes last in the expected list.
TEST_F(DesktopPresenterTest, TheDialogRunsInAUtf8Locale) {
  system_.AddProgram("zenity", "bin/zenity");
  system_.UseEnvironment({{"DISPLAY", "host:0"}, {"LC_ALL", "C"}, {"HOME", "h"}});
  ASSERT_TRUE(Present());
  EXPECT_EQ(system_.runs.at(0).environment,
            (std::vector<std::string>{"DISPLAY=host:0", "HOME=h", "LC_ALL=C.UTF-8"}));
  // The spelling "utf8" counts as well as "utf-8", so this environment must pass through
  // unchanged.
  system_.UseEnvironment({{"DISPLAY", "host:0"}, {"LANG", "de_DE.utf8"}});
  ASSERT_TRUE(Present());
  EXPECT_EQ(system_.runs.at(1).environment,
            (std::vector<std::string>{"DISPLAY=host:0", "LANG=de_DE.utf8"}));
}

// Exit code 255 from zenity sends the message on. kdialog is not installed and is skipped without
// a run, so xmessage is the second entry in `runs`.
TEST_F(DesktopPresenterTest, ADialogThatCannotShowHandsOnToTheNext) {
  system_.UseEnvironment({{"DISPLAY", "host:0"}});
  system_.AddProgram("zenity", "bin/zenity");
  system_.AddProgram("xmessage", "bin/xmessage");
  system_.outcomes["bin/zenity"] = {
      .started = true, .exited = true, .exit_code = 255, .errors = {}};
  EXPECT_TRUE(Present());
  ASSERT_EQ(system_.runs.size(), 2u);
  EXPECT_EQ(system_.runs[1].path, "bin/xmessage");
  // xmessage gets the text on standard input, and a text this short passes through the wrapping
  // unchanged.
  EXPECT_EQ(system_.runs[1].input, "Text");

  // An error that names the display means nobody saw it; any other means the dialog was closed.
  system_.runs.clear();
  // The error text is lowered before the search, so "DISPLAY" matches "display". zenity still ends
  // with 255 here, which leaves xmessage as the last way and makes the whole call false.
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
  // The title is made safe as well as the text. A control byte is shown as '^' and the byte plus
  // 0x40: 0x1B gives '[' and 0x07 gives 'G'.
  EXPECT_TRUE(MakeTerminalPresenter(system.fake)->Present("T\x1b", "a\r\nb\x07"));
  EXPECT_EQ(system.fake.TerminalScreen(),
            "\n== T^[ ==\n\na\nb^G\n\n[ OK ]  Press Enter to continue.\n");
  // The declined call above must not have waited, so the count is one for both calls together.
  EXPECT_EQ(system.fake.EntersWaited(), 1u);
  EXPECT_EQ(system.fake.StandardError(), "");
}

TEST(TerminalSafeTextTest, ShowsControlCharactersInCaretNotation) {
  // Tab and line feed stay as they are, while 0x7F is a case of its own: adding 0x40 would give
  // 0xBF, which is not ASCII, so it is shown as "^?".
  EXPECT_EQ(TerminalSafeText("a\r\n\tb\x1b[2Jc\x7f\x07"), "a\n\tb^[[2Jc^?^G");
  // Bytes from 0x80 up pass untouched, which keeps UTF-8 characters whole.
  EXPECT_EQ(TerminalSafeText("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tavo
