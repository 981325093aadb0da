// Nothing lost, nobody in: runs that are killed, runs that overlap, and files and paths written
// to do harm.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "tests/messages.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

// The filler gives each project bulk, so a count of projects sets the size of a file. The name
// goes in unescaped, so callers pass plain names.
std::string Project(const std::string& name) {
  return "  <Project name=\"" + name + "\" language=\"C++\">\n    <Description>" +
         std::string(160, 'd') + "</Description>\n  </Project>\n";
}

// Names run from `first` upwards: Database(0, 50) holds p0 to p49.
std::string Database(int first, int count) {
  std::string db = "<?xml version=\"1.0\"?>\n<PredefinedProjects>\n";
  for (int i = first; i < first + count; ++i) db += Project("p" + std::to_string(i));
  return db + "</PredefinedProjects>\n";
}

// Scans the plain text without a parser. The set drops order and repeats, so two databases compare
// by which names they hold.
std::set<std::string> ProjectNames(const std::string& db) {
  std::set<std::string> names;
  for (std::size_t at = db.find("name=\""); at != std::string::npos;
       at = db.find("name=\"", at + 1)) {
    // 6 is the length of name=" up to its quote. With a match at 10 and the closing quote at 18,
    // the value starts at 16 and is 18 - 10 - 6 = 2 characters long, as in p7.
    names.insert(db.substr(at + 6, db.find('"', at + 6) - at - 6));
  }
  return names;
}

// Counts the entries directly in the folder, not those of subfolders, whose names contain
// ".tavo-".
std::size_t Leftovers(const TempDir& dir) {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().find(".tavo-") != std::string::npos) ++n;
  }
  return n;
}

TEST(ConcurrentRunsTest, SixteenInstallersAtOnceLoseNothing) {
  for (int round = 0; round < 5; ++round) {
    TempDir dir;
    dir.Write("db.xml", Database(0, 50));
    std::vector<int> pids;
    std::set<std::string> expected = ProjectNames(Database(0, 50));
    for (int i = 0; i < 16; ++i) {
      const std::string name = "new" + std::to_string(i);
      dir.Write("s" + std::to_string(i) + ".xml", "<s>" + Project(name) + "</s>");
      // Even rounds only add: 50 + 16 = 66 names. In odd rounds the eight odd runs remove p1, p3
      // to p15 instead, which leaves 50 + 8 - 8 = 50. No two runs touch the same name, so the
      // expected set holds whatever order they finish in.
      if (i % 2 == 0 || round % 2 == 0) {
        expected.insert(name);
      } else {
        // Odd rounds mix in removals of projects that were there from the start.
        dir.Write("s" + std::to_string(i) + ".xml",
                  "<s>" + Project("p" + std::to_string(i)) + "</s>");
        expected.erase("p" + std::to_string(i));
      }
    }
    // A loop of its own, after all the sources are written, so that the runs start close together
    // and overlap.
    for (int i = 0; i < 16; ++i) {
      // Must stay the exact opposite of the condition that filled `expected` above.
      const bool remove = i % 2 == 1 && round % 2 == 1;
      pids.push_back(StartTool(
          {remove ? "remove" : "add", "db.xml", "s" + std::to_string(i) + ".xml"}, InDir(dir)));
    }
    // Every run has ended before the database is read, so the comparison sees the final state.
    for (const int pid : pids) EXPECT_EQ(WaitTool(pid), 0);
    EXPECT_EQ(ProjectNames(dir.Read("db.xml")), expected) << "round " << round;
    EXPECT_EQ(Leftovers(dir), 0u);
  }
}

TEST(CrashTest, KilledAtAnyMomentTheTargetIsTheOldOrTheNewDatabase) {
  TempDir dir;
  const std::string old_db = Database(0, 12000);  // about 2.5 MB
  std::string source = "<s>\n";
  // The largest number is 299 * 37 = 11063, below 12000, so these names are all in the target
  // already, spread through it; the "fresh" ones are not.
  for (int i = 0; i < 300; ++i) source += Project("p" + std::to_string(i * 37));
  for (int i = 0; i < 300; ++i) source += Project("fresh" + std::to_string(i));
  dir.Write("s.xml", source + "</s>\n");

  dir.Write("db.xml", old_db);
  // One undisturbed run gives both the bytes of the new database and the time over which to spread
  // the kills.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitTool(StartTool({"add", "db.xml", "s.xml"}, InDir(dir))), 0);
  const auto run_time = std::chrono::steady_clock::now() - started;
  const std::string new_db = dir.Read("db.xml");
  // Were the two equal, the loop below could not tell a finished run from one that changed
  // nothing.
  ASSERT_NE(new_db, old_db);

  // The fixed seed repeats the same draws, but the delays still vary with the measured time.
  std::mt19937 random(20261218);
  // A quarter more than the measured time, so that some kills can come after the replacement: a
  // run of 40 ms gives delays of up to 50 ms.
  const long span = std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 5 / 4;
  int kills = 0, olds = 0, news = 0;
  for (int i = 0; i < 200; ++i) {
    dir.Write("db.xml", old_db);
    const int pid = StartTool({"add", "db.xml", "s.xml"}, InDir(dir));
    // The + 1 includes the span itself and keeps the divisor from being zero.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span + 1)));
    // A child that has ended but is not yet waited for still takes the signal, so this counts
    // signals sent, not runs cut short.
    if (kill(pid, SIGKILL) == 0) ++kills;
    // The status may be either here. The wait matters because the file must be read only once the
    // process is gone.
    WaitTool(pid);
    const std::string now = dir.Read("db.xml");
    ASSERT_TRUE(now == old_db || now == new_db)
        << "kill " << i << " left " << now.size() << " bytes";
    (now == old_db ? olds : news) += 1;
  }
  // The next run clears whatever a killed one may have left.
  dir.Write("db.xml", old_db);
  ASSERT_EQ(WaitTool(StartTool({"add", "db.xml", "s.xml"}, InDir(dir))), 0);
  EXPECT_EQ(Leftovers(dir), 0u);
  std::printf("crash loop: %d kills, %d left the old database, %d the new\n", kills, olds, news);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
// Memory that runs out at any step of a run is a failure like any other: status 1 with the
// message of the step, the target as it was; never an abort.
TEST(OutOfMemoryTest, EveryLimitEndsInASuccessOrAReportedFailure) {
  TempDir dir;
  const std::string db = Database(0, 60000);  // about 12 MB
  dir.Write("s.xml", "<s>" + Project("p7") + Project("fresh") + "</s>");
  RunOptions options = InDir(dir);
  // From the least address space in which the program starts at all (its libraries mapped).
  long start = 8;
  // Steps of 8 MB; the shift by 20 turns megabytes into bytes. Where no limit lets the program
  // start, `start` ends at 1024.
  for (; start < 1024; start += 8) {
    options.memory_limit = start << 20;
    if (RunTool({"--version"}, options).status == 0) break;
  }
  int failures = 0;
  // 41 limits, from the least that starts the program to 320 MB above it, each on a freshly
  // written target.
  for (long megabytes = start; megabytes <= start + 320; megabytes += 8) {
    dir.Write("db.xml", db);
    options.memory_limit = megabytes << 20;
    const RunResult run = RunTool({"add", "db.xml", "s.xml"}, options);
    ASSERT_TRUE(run.status == 0 || run.status == 1) << megabytes << " MB: " << run.err;
    if (run.status == 1) {
      ++failures;
      EXPECT_EQ(dir.Read("db.xml"), db) << megabytes << " MB";
      EXPECT_NE(run.err.find("Database of predefined projects not changed."), std::string::npos)
          << megabytes << " MB: " << run.err;
    }
  }
  // The smallest limits must have been too small, or nothing was tried.
  EXPECT_GT(failures, 0);
}
#endif

// Each level refers ten times to the one below, so l9 stands for 10^9 copies of "lol",
// 3,000,000,000 characters from a document of under a kilobyte. `use` is the root element that
// refers to it.
std::string Laughs(const std::string& use) {
  std::string doc = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  return doc + "]>" + use;
}

struct HostileCase {
  std::string label;
  std::string target;  // the hostile file is the target; the source adds one project
  bool loads;          // false: refused with the target load message
};

// GoogleTest prints a failing parameter through this; the label stands in for targets of up to 80
// MB.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

class HostileInputTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileInputTest, RefusedOrLoadedWithoutHarm) {
  const HostileCase& c = GetParam();
  TempDir dir;
  dir.Write("secret.txt", "SECRET-CONTENT");
  // If this were read, it would declare `leak` as the content of secret.txt, and a reference to it
  // could carry the secret into the saved file.
  dir.Write("evil.dtd", "<!ENTITY % p \"<!ENTITY leak SYSTEM 'secret.txt'>\"> %p;");
  dir.Write("db.xml", c.target);
  dir.Write("s.xml", "<s><Project name=\"n\"/></s>");
  RunOptions options = InDir(dir);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
  // Left out under the sanitizers, whose shadow memory reserves far more address space than this.
  options.memory_limit = 1L << 30;
#endif
  options.time_limit = 20;
  const RunResult run = RunTool({"add", "db.xml", "s.xml"}, options);
  const std::string saved = dir.Read("db.xml");
  if (c.loads) {
    EXPECT_EQ(WithoutSummary(run.err), kSuccess);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(saved.find("SECRET-CONTENT"), std::string::npos);
    // The added project shows that the run did its work and did not merely end without harm.
    EXPECT_NE(saved.find("<Project name=\"n\"/>"), std::string::npos);
  } else {
    EXPECT_EQ(WithoutCause(run.err), Failure("Couldn't load target xml file (db.xml)"));
    EXPECT_NE(run.err.find("\ntavo-projects: db.xml:"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 1);
    // Not EXPECT_EQ, which would print both files, megabytes of them in some cases.
    EXPECT_TRUE(saved == c.target) << "the target was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileInputTest,
    ::testing::Values(
        HostileCase{"ExternalEntityToLocalFile",
                    "<!DOCTYPE r [<!ENTITY x SYSTEM \"secret.txt\">]><r>&x;</r>", true},
        HostileCase{"ExternalEntityToNetwork",
                    "<!DOCTYPE r [<!ENTITY x SYSTEM \"http://127.0.0.1:1/x\">]><r>&x;</r>", true},
        HostileCase{"ExternalEntityInAttribute",
                    "<!DOCTYPE r [<!ENTITY x SYSTEM \"secret.txt\">]><r a=\"&x;\"/>", false},
        // Behind a parameter entity that is never read, as behind an external DTD, a reference
        // to an entity that nothing here declares is no error; its text is never read.
        HostileCase{"ParameterEntities",
                    "<!DOCTYPE r [<!ENTITY % e SYSTEM \"evil.dtd\"> %e;]><r>&leak;</r>", true},
        HostileCase{"ExternalDtd", "<!DOCTYPE r SYSTEM \"evil.dtd\"><r>&leak;</r>", true},
        HostileCase{
            "XInclude",
            "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"secret.txt\" "
            "parse=\"text\"/></r>",
            true},
        HostileCase{"BillionLaughsInContent", Laughs("<r>&l9;</r>"), false},
        HostileCase{"BillionLaughsInAttribute", Laughs("<r a=\"&l9;\"/>"), false},
        HostileCase{"QuadraticBlowup",
                    "<!DOCTYPE r [<!ENTITY a \"" + std::string(50000, 'a') + "\">]><r b=\"" +
                        [] {
                          // 50,000 references to 50,000 characters make 2.5 billion when expanded,
                          // from about 200 KB of text. The case must load, so under the 1 GiB
                          // limit the value cannot be held expanded.
                          std::string refs;
                          for (int i = 0; i < 50000; ++i) refs += "&a;";
                          return refs;
                        }() +
                        "\"/>",
                    true},
        HostileCase{"NestingTenThousandDeep",
                    [] {
                      // Well-formed, so it is the depth alone that must get it refused.
                      std::string doc;
                      for (int i = 0; i < 10000; ++i) doc += "<a>";
                      for (int i = 0; i < 10000; ++i) doc += "</a>";
                      return doc;
                    }(),
                    false},
        HostileCase{"AttributeOfTensOfMegabytes", "<r a=\"" + std::string(80 << 20, 'x') + "\"/>",
                    false},
        HostileCase{"InvalidBytesForTheEncoding",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\x28\xFF</r>", false},
        HostileCase{"NulByte", std::string("<r>a\0b</r>", 10), false},
        HostileCase{"EndsInsideATag", "<r><Project name=\"a", false}),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return p.param.label; });

}  // namespace
}  // namespace tavo::testing
