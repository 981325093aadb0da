// Whole runs of the tool against the in-memory system: every call the run makes, of the loads,
// the lock and the save, on the rules of each platform.
#include "app/run_command.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/testing/fake_system.h"

namespace tavo {
namespace {

using platform::FakeSystem;

constexpr char kTarget[] = "/db/projects.xml";
constexpr char kSource[] = "/db/new.xml";
constexpr char kOld[] =
    "<?xml version=\"1.0\"?>\n<PredefinedProjects>\n  <Project name=\"a\"/>\n"
    "  <Project name=\"b\"/>\n</PredefinedProjects>\n";
constexpr char kNew[] =
    "<?xml version=\"1.0\"?>\n<PredefinedProjects>\n  <Project name=\"b\"/>\n"
    "  <Project name=\"a\" v=\"2\"/>\n</PredefinedProjects>\n";

void PrepareFiles(FakeSystem& fake) {
  fake.MakeDirectory("/db");
  fake.PutFile(kTarget, kOld);
  fake.PutFile(kSource, "<s><Project name=\"a\" v=\"2\"/></s>");
  fake.SetEnvironment("TAVO_NONINTERACTIVE", "1");
}

int RunArguments(FakeSystem& fake, std::vector<std::string> args) {
  args.insert(args.begin(), "tavo-projects");
  return RunCommand(fake, args);
}

int RunTool(FakeSystem& fake, const char* mode) {
  return RunArguments(fake, {mode, kTarget, kSource});
}

const FakeSystem::Flavor kFlavors[] = {FakeSystem::Flavor::kWindows, FakeSystem::Flavor::kPosix};

// The calls an add makes on a system where nothing fails, in order.
std::vector<std::string> CallsOfAnAdd(FakeSystem::Flavor flavor) {
  FakeSystem clean(flavor);
  PrepareFiles(clean);
  EXPECT_EQ(RunTool(clean, "add"), 0);
  return clean.Calls();
}

TEST(RunCommandTest, AddsThroughTheSystemItIsGiven) {
  for (const FakeSystem::Flavor flavor : kFlavors) {
    FakeSystem fake(flavor);
    PrepareFiles(fake);
    ASSERT_EQ(RunTool(fake, "add"), 0);
    EXPECT_EQ(fake.Content(kTarget), kNew);
    EXPECT_EQ(fake.NamesBesideLockFiles("/db"),
              (std::vector<std::string>{"new.xml", "projects.xml"}));
    EXPECT_NE(fake.StandardError().find("successful changed"), std::string::npos);
  }
}

// What killed Windows saves left, as a whole run meets it: a ready file beside a missing
// database is put back before the database is looked for, and the run succeeds on it; one
// written to replace the very file that is there goes; any other is kept under a name of its own,
// which a line on standard error gives, after a success and after a failure alike.
TEST(RunCommandTest, AWindowsRunPutsBackKeepsOrRemovesWhatKilledSavesLeftBeforeItLooks) {
  constexpr char kOther[] = "<PredefinedProjects><Project name=\"z\"/></PredefinedProjects>";
  struct Case {
    const char* label;
    bool create;  // with --create, which must not make a database where one is put back
    bool target_there;
    bool records_the_target;  // the ready name records the file at kTarget
    bool source_there;
    int status;
    const char* content;    // of the target after the run
    const char* recovered;  // what a kept file holds; null: none kept
    const char* note;       // how the line on standard error begins; null: none
  } const cases[] = {
      {"missing target", false, false, false, true, 0, kNew, nullptr,
       "tavo-projects: put back \"/db/.projects.xml.tavo-ready\""},
      {"missing target, with --create", true, false, false, true, 0, kNew, nullptr,
       "tavo-projects: put back \"/db/.projects.xml.tavo-ready\""},
      {"proven stale", false, true, true, true, 0, kNew, nullptr, nullptr},
      {"beside another target", false, true, false, true, 0, kNew, kOther,
       "tavo-projects: kept \"/db/.projects.xml.tavo-recovered-"},
      {"beside another target, failing run", false, true, false, false, 1, kOld, kOther,
       "tavo-projects: kept \"/db/.projects.xml.tavo-recovered-"},
  };
  for (const Case& c : cases) {
    FakeSystem fake(FakeSystem::Flavor::kWindows);
    PrepareFiles(fake);
    std::string ready = "/db/.projects.xml.tavo-ready";
    if (c.records_the_target) {
      platform::FileBytes bytes;
      ASSERT_TRUE(fake.ReadFile(kTarget, 1 << 20, bytes).ok());
      const platform::FileIdentity& identity = bytes.identity();
      ready += "-" + std::to_string(identity.device) + "-" + std::to_string(identity.inode);
    }
    // Where the target is missing, the ready file holds the database that was there.
    fake.PutFile(ready, c.target_there ? kOther : kOld);
    if (!c.target_there) fake.windows_calls().Delete(kTarget).ok();
    if (!c.source_there) fake.windows_calls().Delete(kSource).ok();
    const int status =
        c.create ? RunArguments(fake, {"--create", "add", kTarget, kSource}) : RunTool(fake, "add");
    EXPECT_EQ(status, c.status) << c.label << "\n" << fake.StandardError();
    EXPECT_EQ(fake.Content(kTarget), c.content) << c.label;
    std::vector<std::string> names = fake.NamesBesideLockFiles("/db");
    std::vector<std::string> expected = {"projects.xml"};
    if (c.source_there) expected.insert(expected.begin(), "new.xml");
    if (c.recovered != nullptr) {
      ASSERT_EQ(names.size(), expected.size() + 1) << c.label;
      EXPECT_TRUE(names[0].starts_with(".projects.xml.tavo-recovered-")) << c.label;
      EXPECT_EQ(fake.Content("/db/" + names[0]), c.recovered) << c.label;
      names.erase(names.begin());
    }
    EXPECT_EQ(names, expected) << c.label;
    const std::string& err = fake.StandardError();
    if (c.note == nullptr) {
      // A success's last line says what it did; nothing else is noted.
      const std::size_t summary = c.status == 0 ? err.rfind("\ntavo-projects: ") : err.size();
      EXPECT_EQ(err.substr(0, summary).find("tavo-projects: "), std::string::npos)
          << c.label << "\n"
          << err;
    } else {
      const std::size_t line = err.find(std::string("\n") + c.note);
      EXPECT_NE(line, std::string::npos) << c.label << "\n" << err;
      EXPECT_EQ(err.find(std::string("\n") + c.note, line + 1), std::string::npos)
          << c.label << ": said twice\n"
          << err;
    }
  }
}

TEST(RunCommandTest, EveryCallFailingInTurnEndsTheRunReportedOrDone) {
  for (const FakeSystem::Flavor flavor : kFlavors) {
    const std::vector<std::string> made = CallsOfAnAdd(flavor);
    const std::size_t calls = made.size();
    for (std::size_t failing = 1; failing <= calls; ++failing) {
      FakeSystem fake(flavor);
      PrepareFiles(fake);
      fake.FailCall(failing, "the disk said no");
      const int status = RunTool(fake, "add");
      const std::optional<std::string> content = fake.Content(kTarget);
      if (status == 1) {
        EXPECT_EQ(content, kOld) << "call " << failing << " failed: " << made[failing - 1];
        EXPECT_NE(fake.StandardError().find("Database of predefined projects not changed."),
                  std::string::npos);
      } else {
        ASSERT_EQ(status, 0) << "call " << failing;
        EXPECT_EQ(content, kNew) << "call " << failing;
      }
    }
  }
}

// --- --create ---------------------------------------------------------------------------------

constexpr char kSourceB[] = "/db/b.xml";

// What a created database holds after adding the projects named: the declaration and the root
// on lines of their own, the projects indented between the root's tags, the platform's line ends.
std::string Created(FakeSystem::Flavor flavor, const std::vector<std::string>& names) {
  const std::string end = flavor == FakeSystem::Flavor::kWindows ? "\r\n" : "\n";
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + end + "<PredefinedProjects>" + end;
  for (const std::string& name : names) text += "  <Project name=\"" + name + "\"/>" + end;
  return text + "</PredefinedProjects>" + end;
}

void PrepareCreation(FakeSystem& fake) {
  fake.MakeDirectory("/db");
  fake.PutFile(kSource, "<s><Project name=\"a\"/></s>");
  fake.PutFile(kSourceB, "<s><Project name=\"b\"/></s>");
  fake.SetEnvironment("TAVO_NONINTERACTIVE", "1");
}

TEST(RunCommandTest, CreateMakesTheMissingDatabaseAsANewFileAndAddsToIt) {
  for (const FakeSystem::Flavor flavor : kFlavors) {
    FakeSystem fake(flavor);
    PrepareCreation(fake);
    fake.SetUmask(027);
    ASSERT_EQ(RunArguments(fake, {"--create", "add", kTarget, kSource}), 0);
    EXPECT_EQ(fake.Content(kTarget), Created(flavor, {"a"}));
    if (flavor == FakeSystem::Flavor::kPosix) {
      EXPECT_EQ(fake.Mode(kTarget), 0640u) << "what a new file gets, not a temporary's 0600";
    }
    EXPECT_EQ(fake.NamesBesideLockFiles("/db"),
              (std::vector<std::string>{"b.xml", "new.xml", "projects.xml"}));
    // Where the database is there, --create changes nothing of it but what the add does.
    ASSERT_EQ(RunArguments(fake, {"--create=Other", "add", kTarget, kSourceB}), 0);
    EXPECT_EQ(fake.Content(kTarget), Created(flavor, {"a", "b"}));
  }
}

// Without the option a missing database is reported as before, and remove never creates; a
// missing folder is not made.
TEST(RunCommandTest, NothingIsCreatedWithoutTheOptionNorWhereTheFolderIsMissing) {
  for (const FakeSystem::Flavor flavor : kFlavors) {
    struct Case {
      std::vector<std::string> args;
      const char* cause;
    } const cases[] = {
        {{"add", kTarget, kSource}, nullptr},
        {{"--create", "remove", kTarget, kSource}, "remove never creates"},
        {{"--create", "add", "/nowhere/projects.xml", kSource}, "its folder does not exist"},
    };
    for (const Case& c : cases) {
      FakeSystem fake(flavor);
      PrepareCreation(fake);
      EXPECT_EQ(RunArguments(fake, c.args), 1) << c.args[0];
      EXPECT_EQ(fake.Content(kTarget), std::nullopt) << c.args[0];
      EXPECT_EQ(fake.NamesBesideLockFiles("/db"), (std::vector<std::string>{"b.xml", "new.xml"}))
          << c.args[0];
      if (c.cause != nullptr) {
        EXPECT_NE(fake.StandardError().find(c.cause), std::string::npos) << fake.StandardError();
      }
    }
  }
}

// Two runs that create at once, in every order their calls can take: one creates, the other adds
// to what it finds; both succeed, nothing is lost, nothing is left beside the database. On
// Windows also with the named mutex refused (as to a run in another session, or on another
// machine, it is another mutex): the lock file alone orders them, the missing target's too.
TEST(RunCommandTest, TwoRunsCreatingAtOnceBothAddAndLoseNothing) {
  struct Case {
    FakeSystem::Flavor flavor;
    bool without_mutex;
  };
  for (const auto [flavor, without_mutex] : {Case{kFlavors[0], false}, Case{kFlavors[1], false},
                                             Case{FakeSystem::Flavor::kWindows, true}}) {
    std::size_t calls = 0;
    {
      FakeSystem alone(flavor);
      PrepareCreation(alone);
      if (without_mutex) alone.FailCallsNamed("OpenMutex", "Access is denied");
      ASSERT_EQ(RunArguments(alone, {"--create", "add", kTarget, kSource}), 0);
      calls = alone.CallCount();
    }
    // A switch at one call of the first run, and switches at every call, every second or third.
    std::vector<std::function<bool(std::size_t)>> schedules;
    for (std::size_t at = 0; at <= calls; ++at) {
      schedules.emplace_back([at](std::size_t made) { return made == at; });
    }
    for (std::size_t every = 1; every <= 3; ++every) {
      schedules.emplace_back([every](std::size_t made) { return made % every == 0; });
    }
    // And switches at random calls, the same ones on every run of the test.
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
      schedules.emplace_back([seed](std::size_t made) {
        std::uint32_t x = seed * 2654435761u ^ static_cast<std::uint32_t>(made) * 40503u;
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return x % 3 == 0;
      });
    }
    for (std::size_t schedule = 0; schedule < schedules.size(); ++schedule) {
      FakeSystem fake(flavor);
      PrepareCreation(fake);
      if (without_mutex) fake.FailCallsNamed("OpenMutex", "Access is denied");
      int first = -1;
      int second = -1;
      fake.RunInTurns({[&] {
                         first = RunArguments(fake, {"--create", "add", kTarget, kSource});
                       },
                       [&] {
                         second = RunArguments(fake, {"--create", "add", kTarget, kSourceB});
                       }},
                      schedules[schedule]);
      const std::string at = "schedule " + std::to_string(schedule);
      EXPECT_EQ(first, 0) << at << "\n" << fake.StandardError();
      EXPECT_EQ(second, 0) << at << "\n" << fake.StandardError();
      const std::optional<std::string> content = fake.Content(kTarget);
      EXPECT_TRUE(content == Created(flavor, {"a", "b"}) || content == Created(flavor, {"b", "a"}))
          << at << ": " << content.value_or("(none)");
      EXPECT_EQ(fake.NamesBesideLockFiles("/db"),
                (std::vector<std::string>{"b.xml", "new.xml", "projects.xml"}))
          << at;
    }
  }
}

// A power cut at any call of a run, then a reboot and the next run. Where the system renames over
// a file in one step (POSIX; Windows on NTFS), the database is there, old or new, at every moment;
// where Windows must replace in steps, the next run puts back what a cut between them left. A
// creating add leaves no database, the empty one or the added one, never a part of one. Once the
// message is on its way the save is over, and what it wrote lasts; the next run goes on from
// whatever the cut left, and leaves nothing beside the database.
TEST(RunCommandTest, APowerCutAtAnyCallOfARunLeavesAWholeDatabaseThatTheNextRunGoesOnFrom) {
  using Flavor = FakeSystem::Flavor;
  const std::vector<std::string> add = {"add", kTarget, kSource};
  const std::vector<std::string> create = {"--create", "add", kTarget, kSource};
  const std::vector<std::string> create_b = {"--create", "add", kTarget, kSourceB};
  const std::vector<std::string> beside_add = {"new.xml", "projects.xml"};
  const std::vector<std::string> beside_create = {"b.xml", "new.xml", "projects.xml"};
  struct Case {
    const char* label;
    Flavor flavor;
    bool one_step_replace;
    void (*prepare)(FakeSystem&);
    const std::vector<std::string>& run;
    // What the target may hold before the save is over, and after; nothing where the database
    // may be missing for a moment (a replace in steps).
    std::vector<std::optional<std::string>> before;
    std::string done;
    const std::vector<std::string>& next_run;
    std::vector<std::string> after_next;  // what the target may hold after the next run
    const std::vector<std::string>& beside;
  } const cases[] = {
      {"Windows add",
       Flavor::kWindows,
       true,
       PrepareFiles,
       add,
       {kOld},
       kNew,
       add,
       {kNew},
       beside_add},
      {"Windows add, replaced in steps",
       Flavor::kWindows,
       false,
       PrepareFiles,
       add,
       {},
       kNew,
       add,
       {kNew},
       beside_add},
      {"POSIX add", Flavor::kPosix, true, PrepareFiles, add, {kOld}, kNew, add, {kNew}, beside_add},
      {"Windows creation",
       Flavor::kWindows,
       true,
       PrepareCreation,
       create,
       {std::nullopt, Created(Flavor::kWindows, {})},
       Created(Flavor::kWindows, {"a"}),
       create_b,
       {Created(Flavor::kWindows, {"b"}), Created(Flavor::kWindows, {"a", "b"})},
       beside_create},
      {"POSIX creation",
       Flavor::kPosix,
       true,
       PrepareCreation,
       create,
       {std::nullopt, Created(Flavor::kPosix, {})},
       Created(Flavor::kPosix, {"a"}),
       create_b,
       {Created(Flavor::kPosix, {"b"}), Created(Flavor::kPosix, {"a", "b"})},
       beside_create},
  };
  for (const Case& c : cases) {
    auto prepared = [&c] {
      auto fake = std::make_unique<FakeSystem>(c.flavor);
      c.prepare(*fake);
      fake->SetOneStepReplace(c.one_step_replace);
      return fake;
    };
    std::vector<std::string> made;
    {
      const auto clean = prepared();
      ASSERT_EQ(RunArguments(*clean, c.run), 0) << c.label;
      made = clean->Calls();
    }
    // The save is over once the message is on its way: from there on the new database lasts.
    const auto save = std::find(made.rbegin(), made.rend(), "ReplaceFile").base();
    const std::size_t message =
        1 + static_cast<std::size_t>(std::find(save, made.end(), "Environment") - made.begin());
    for (std::size_t cut = 1; cut <= made.size() + 1; ++cut) {
      const std::string at = std::string(c.label) + ", cut at call " + std::to_string(cut);
      const auto fake = prepared();
      fake->CutPowerAtCall(cut);
      const int status = RunArguments(*fake, c.run);
      ASSERT_TRUE(status == 0 || status == 1) << at;
      fake->Reboot();
      const std::optional<std::string> content = fake->Content(kTarget);
      if (cut >= message) {
        EXPECT_EQ(status, 0) << at;
        EXPECT_EQ(content, c.done) << at;
      } else if (!c.before.empty()) {
        EXPECT_TRUE(content == c.done ||
                    std::find(c.before.begin(), c.before.end(), content) != c.before.end())
            << at << ": " << content.value_or("(none)");
      }
      EXPECT_EQ(RunArguments(*fake, c.next_run), 0) << at << "\n" << fake->StandardError();
      const std::optional<std::string> next = fake->Content(kTarget);
      EXPECT_TRUE(next &&
                  std::find(c.after_next.begin(), c.after_next.end(), *next) != c.after_next.end())
          << at << ": " << next.value_or("(none)");
      EXPECT_EQ(fake->NamesBesideLockFiles("/db"), c.beside) << at;
    }
  }
}

}  // namespace
}  // namespace tavo
