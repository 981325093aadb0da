// The built tool as installers and scripts run it: arguments, checks in order, messages on
// standard error, exit status, and what happens to the files.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/encode.h"
#include "tests/messages.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

// Has a project named b, as kSource does, so both modes change this file. The layout matters too:
// tests that expect no change compare the bytes.
const std::string kTarget =
    "<?xml version=\"1.0\"?>\n<Projects>\n  <Project name=\"a\"/>\n  <Project name=\"b\"/>\n"
    "</Projects>\n";
// The attribute v="2" is not in kTarget, so finding it in a saved target shows that the add
// reached the disk.
const std::string kSource = "<New>\n  <Project name=\"b\" v=\"2\"/>\n</New>\n";

// One run of the tool in a fresh folder. Paths in the arguments are relative, and the run starts
// in that folder, so messages show the names just as the case gives them.
struct OrderCase {
  std::string label;
  std::vector<std::string> args;  // t.xml and s.xml name the fixture files
  std::string target;             // content of t.xml; "-" for none, "/" for a directory
  std::string source;             // content of s.xml, likewise
  std::string message;            // empty: success
  std::string cause = "";         // the line that names the cause, if one is known
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.label; }

class CheckOrderTest : public ::testing::TestWithParam<OrderCase> {};

// An empty content is neither of the two markers and writes an empty file, which the case
// TargetEmpty relies on.
void Place(const TempDir& dir, const std::string& name, const std::string& content) {
  if (content == "-") return;
  if (content == "/") {
    mkdir(dir.File(name).c_str(), 0755);
    return;
  }
  dir.Write(name, content);
}

// The whole of standard error is compared on a failure, so a second message after the first
// failing check would fail the test as well.
TEST_P(CheckOrderTest, ReportsTheFirstFailingCheckAndLeavesTheTarget) {
  const OrderCase& c = GetParam();
  TempDir dir;
  Place(dir, "t.xml", c.target);
  Place(dir, "s.xml", c.source);
  const RunResult run = RunTool(c.args, InDir(dir));
  EXPECT_EQ(run.out, "");
  if (c.message.empty()) {
    // The summary depends on the documents of each case, so it is taken off here;
    // ASuccessSaysWhatItDid compares it word for word.
    EXPECT_EQ(WithoutSummary(run.err), kSuccess);
    EXPECT_EQ(run.status, 0);
  } else {
    EXPECT_EQ(run.err, Failure(c.message, c.cause));
    EXPECT_EQ(run.status, 1);
    // Where no file was placed under this name, there are no bytes to compare.
    if (c.target != "-" && c.target != "/") {
      EXPECT_EQ(dir.Read("t.xml"), c.target);
    }
  }
  // Holds after a success too: the source is only read, even though an add moves its elements in
  // memory.
  if (c.source != "-" && c.source != "/") {
    EXPECT_EQ(dir.Read("s.xml"), c.source);
  }
}

// Each entity from b to g holds sixteen references to the one before, so a single &g; stands for
// 16 to the sixth power, 16,777,216 copies of a's text, from a file of less than a kilobyte. The
// reference in the attribute comes before the one in the text, so that is where the expected error
// points.
const std::string kBomb =
    "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
    "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
    "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
    "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
    "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">"
    "<!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">]>"
    "<r><Project name=\"&g;\">&g;</Project></r>";

// Together the cases fix the order of the checks: the form of the command line, then whether the
// target exists, whether it loads, the same two for the source, and the mode word last.
// SourceCheckedBeforeMode shows the end of it: both the source and the word "Add" are wrong, and
// the source is reported. A new check needs a case with two things wrong at once, as a case with
// one says nothing about order.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckOrderTest,
    ::testing::Values(
        // A command line that does not hold points at the usage, and names what looks like an
        // option the tool does not know.
        OrderCase{"NoArguments", {}, kTarget, kSource, "Invalid argument count.", kUsageCause},
        OrderCase{"TwoArguments",
                  {"add", "t.xml"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  kUsageCause},
        OrderCase{"FourArguments",
                  {"add", "t.xml", "s.xml", "x"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  kUsageCause},
        OrderCase{
            "HelpAsAWord", {"help"}, kTarget, kSource, "Invalid argument count.", kUsageCause},
        OrderCase{"UnknownLongOption",
                  {"--bogus"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  "unknown option '--bogus'\n" + kUsageCause},
        OrderCase{"UnknownOptionAfterTheFiles",
                  {"add", "t.xml", "s.xml", "--force", "-v"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  "unknown option '--force'\n" + kUsageCause},
        OrderCase{"KnownOptionNotAlone",
                  {"--version", "t.xml"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  kUsageCause},
        OrderCase{"UnknownShortOptionAsTheMode",
                  {"-x", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  "unknown option '-x'\n" + kUsageCause},
        OrderCase{"DashAsTheMode",
                  {"-", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  kUsageCause},
        OrderCase{"BothMissing",
                  {"add", "t.xml", "s.xml"},
                  "-",
                  "-",
                  "Target File \"t.xml\" doesn't exists."},
        OrderCase{"TargetBrokenSourceMissing",
                  {"add", "t.xml", "s.xml"},
                  "<Projects>",
                  "-",
                  "Couldn't load target xml file (t.xml)",
                  "t.xml:1:11: Premature end of data in tag Projects line 1"},
        OrderCase{"TargetEmpty",
                  {"add", "t.xml", "s.xml"},
                  "",
                  kSource,
                  "Couldn't load target xml file (t.xml)",
                  "t.xml:1:1: Document is empty"},
        OrderCase{"TargetWithoutRoot",
                  {"add", "t.xml", "s.xml"},
                  "<?xml version=\"1.0\"?>\n<!-- -->\n",
                  kSource,
                  "Couldn't load target xml file (t.xml)",
                  "t.xml:3:1: Start tag expected, '<' not found"},
        OrderCase{"TargetDirectory",
                  {"add", "t.xml", "s.xml"},
                  "/",
                  kSource,
                  "Couldn't load target xml file (t.xml)",
                  "Is a directory"},
        OrderCase{"TargetEntityBomb",
                  {"add", "t.xml", "s.xml"},
                  kBomb,
                  kSource,
                  "Couldn't load target xml file (t.xml)",
                  "t.xml:1:486: entity references expand to more than 64 MiB plus 10 times the "
                  "file's size (the tool's limit), at '&g;'"},
        OrderCase{"SourceMissing",
                  {"remove", "t.xml", "s.xml"},
                  kTarget,
                  "-",
                  "Source File \"s.xml\" doesn't exists."},
        OrderCase{"SourceBroken",
                  {"remove", "t.xml", "s.xml"},
                  kTarget,
                  "<New><Project></New>",
                  "Couldn't load source xml file (s.xml)",
                  "s.xml:1:21: Opening and ending tag mismatch: Project line 1 and New"},
        OrderCase{"SourceDirectory",
                  {"remove", "t.xml", "s.xml"},
                  kTarget,
                  "/",
                  "Couldn't load source xml file (s.xml)",
                  "Is a directory"},
        OrderCase{"SourceCheckedBeforeMode",
                  {"Add", "t.xml", "s.xml"},
                  kTarget,
                  "<New>",
                  "Couldn't load source xml file (s.xml)",
                  "s.xml:1:6: Premature end of data in tag New line 1"},
        OrderCase{"ModeInOtherCase",
                  {"Add", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  kUsageCause},
        OrderCase{"ModePrefix",
                  {"ad", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  kUsageCause},
        OrderCase{"ModeLonger",
                  {"removed", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  kUsageCause},
        OrderCase{"ModeEmpty",
                  {"", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  kUsageCause},
        // What no bytes of the target can say is a failed save, never a damaged database.
        OrderCase{"MovedProjectRefersToAnUnreadEntity",
                  {"add", "t.xml", "s.xml"},
                  kTarget,
                  "<!DOCTYPE New [<!ENTITY ext SYSTEM 'ext.xml'>]>"
                  "<New><Project name='c'>&ext;</Project></New>",
                  "Could not save 't.xml'.",
                  "the moved project 'c' refers to the entity 'ext', whose content is never read"},
        OrderCase{"AddSucceeds", {"add", "t.xml", "s.xml"}, kTarget, kSource, ""},
        OrderCase{"RemoveSucceeds", {"remove", "t.xml", "s.xml"}, kTarget, kSource, ""},
        // --create[=ROOT] stands before the mode word, once, with an NCName, and only for add;
        // anything else is a command line that does not hold. It creates only for add, only where
        // the target is missing.
        OrderCase{"CreateAdds", {"--create", "add", "t.xml", "s.xml"}, "-", kSource, ""},
        OrderCase{"CreateWithRootAdds",
                  {"--create=Templates", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  ""},
        OrderCase{"CreateWithARootOutsideAsciiAdds",
                  {"--create=Vorlagen\xC3\xBC", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  ""},
        OrderCase{"CreateWhereTheTargetIsThereAdds",
                  {"--create", "add", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  ""},
        OrderCase{"CreateWithAnUnknownModeCreatesNothing",
                  {"--create", "Add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Target File \"t.xml\" doesn't exists."},
        OrderCase{"CreateChecksTheModeAfterTheFiles",
                  {"--create", "Add", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  kUsageCause},
        OrderCase{"CreateWithRemove",
                  {"--create", "remove", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create goes with add only: remove never creates a database\n" + kUsageCause},
        OrderCase{"CreateWithAnEmptyRoot",
                  {"--create=", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create=ROOT needs ROOT, the root element's name\n" + kUsageCause},
        OrderCase{"CreateWithARootThatIsNoName",
                  {"--create=1st", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create: '1st' is not an XML name (NCName)\n" + kUsageCause},
        OrderCase{"CreateWithAPrefixedRoot",
                  {"--create=p:Projects", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create: 'p:Projects' is not an XML name (NCName)\n" + kUsageCause},
        OrderCase{"CreateWithARootOfTwoWords",
                  {"--create=My Projects", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create: 'My Projects' is not an XML name (NCName)\n" + kUsageCause},
        OrderCase{"CreateAfterTheModeWord",
                  {"add", "--create", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create goes before the mode word\n" + kUsageCause},
        OrderCase{"CreateInPlaceOfTheSource",
                  {"add", "t.xml", "--create=R"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  "--create goes before the mode word\n" + kUsageCause},
        OrderCase{"CreateTwice",
                  {"--create", "--create=R", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create is given twice\n" + kUsageCause},
        OrderCase{
            "CreateAlone", {"--create"}, "-", kSource, "Invalid argument count.", kUsageCause},
        OrderCase{"NonInteractiveAdds",
                  {"--non-interactive", "add", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  ""},
        OrderCase{"NonInteractiveWithCreateInEitherOrder",
                  {"--create=R", "--non-interactive", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  ""},
        OrderCase{"NonInteractiveBeforeCreate",
                  {"--non-interactive", "--create", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  ""},
        OrderCase{"NonInteractiveTwice",
                  {"--non-interactive", "--non-interactive", "add", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  "--non-interactive is given twice\n" + kUsageCause},
        OrderCase{"CreateTwiceAroundNonInteractive",
                  {"--create", "--non-interactive", "--create", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "--create is given twice\n" + kUsageCause},
        OrderCase{"NonInteractiveAfterTheModeWord",
                  {"remove", "--non-interactive", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "Invalid argument count.",
                  "--non-interactive goes before the mode word\n" + kUsageCause},
        OrderCase{"NonInteractiveWithAnUnknownMode",
                  {"--non-interactive", "Remove", "t.xml", "s.xml"},
                  kTarget,
                  kSource,
                  "First argument is invalid.",
                  kUsageCause},
        OrderCase{"NonInteractiveAlone",
                  {"--non-interactive"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  kUsageCause},
        OrderCase{"CreateMisspelt",
                  {"--created", "add", "t.xml", "s.xml"},
                  "-",
                  kSource,
                  "Invalid argument count.",
                  "unknown option '--created'\n" + kUsageCause}),
    [](const ::testing::TestParamInfo<OrderCase>& p) { return p.param.label; });

// The names hold printf conversions, quotes, a leading dash, bytes that are not UTF-8 and a line
// break, and each must come back byte for byte. The folder is empty, so each run stops at the
// missing target. The name with the dash also shows that, in this place and with the right number
// of arguments, it is taken as a path.
TEST(CliTest, PathsAreShownAsGivenNeverAsFormats) {
  TempDir dir;
  for (const std::string path : {"%s%n%x.xml", "a\"b'c.xml", "-dash.xml", "caf\xC3\xA9.xml",
                                 "bad\xFF\xFE.xml", "line\nbreak.xml"}) {
    const RunResult run = RunTool({"add", path, "s.xml"}, InDir(dir));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Failure("Target File \"" + path + "\" doesn't exists."));
  }
}

TEST(CliTest, LongPathIsCutAtTheMessageLimitAndTheFrameStillFollows) {
  TempDir dir;
  const std::string path = "/nonexistent/" + std::string(1500, 'x');
  const RunResult run = RunTool({"remove", path, path});
  // The message is cut at 1023 bytes. The words before the path and the folder take 13 bytes each,
  // so 997 of the 1500 x's are left, and the closing quote and "doesn't exists." fall away. What
  // Failure puts around a message must still come in full.
  const std::string message = ("Target File \"" + path).substr(0, 1023);
  EXPECT_EQ(run.err, Failure(message));
  EXPECT_EQ(run.status, 1);
}

// The target is full of forms that writing it out from a parsed tree would tend to level: two
// spaces in the declaration, mixed quotes and line ends, an empty project with a separate end tag,
// a space inside the root's end tag. Equal bytes therefore show that the text was carried over as
// it stood.
TEST(CliTest, RunThatChangesNothingRewritesTheTargetByteForByte) {
  TempDir dir;
  const std::string target =
      "<?xml version='1.0'  encoding=\"utf-8\"?>\n<!-- kept -->\n<Projects   a='1' b=\"2\">\r\n"
      "\t<Project name=\"a\"></Project>\r\n  <Other/><!--x--><?pi data?>\r\n</Projects >\n\n";
  dir.Write("t.xml", target);
  dir.Write("s.xml", "<New/>");
  const RunResult run = RunTool({"remove", "t.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  EXPECT_EQ(dir.Read("t.xml"), target);
}

TEST(CliTest, SaveKeepsPermissionsAndWritesThroughSymbolicLinks) {
  TempDir dir;
  mkdir(dir.File("real").c_str(), 0755);
  dir.Write("real/db.xml", kTarget);
  chmod(dir.File("real/db.xml").c_str(), 0640);
  // The link's path is relative and is resolved from the folder the link stands in, which is also
  // the folder of the run.
  ASSERT_EQ(symlink("real/db.xml", dir.File("link.xml").c_str()), 0);
  dir.Write("s.xml", kSource);
  const RunResult run = RunTool({"add", "link.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  struct stat link_stat;
  // lstat looks at the link itself, where stat would follow it. A save that put a new file in the
  // place of the link would leave a regular file here and the old content in real/db.xml.
  ASSERT_EQ(lstat(dir.File("link.xml").c_str(), &link_stat), 0);
  EXPECT_TRUE(S_ISLNK(link_stat.st_mode));
  struct stat file_stat;
  ASSERT_EQ(stat(dir.File("real/db.xml").c_str(), &file_stat), 0);
  // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
  // file type.
  EXPECT_EQ(file_stat.st_mode & 07777, 0640u);
  EXPECT_NE(dir.Read("real/db.xml").find("v=\"2\""), std::string::npos);
}

TEST(CliTest, FailedSaveReportsAndLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const std::string big_source =
      "<New><Project name=\"z\">" + std::string(100000, 'x') + "</Project></New>";
  dir.Write("t.xml", kTarget);
  dir.Write("s.xml", big_source);
  RunOptions limited = InDir(dir);
  // The new file needs more than 100000 bytes for the project's text alone, so writing it hits the
  // limit of 50000 partway and the system answers EFBIG.
  limited.file_size_limit = 50000;
  const RunResult run = RunTool({"add", "t.xml", "s.xml"}, limited);
  EXPECT_EQ(run.err, Failure("Could not save 't.xml'.", std::strerror(EFBIG)));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.Read("t.xml"), kTarget);
  // The folder should hold just t.xml and s.xml; a temporary file left behind would be a third
  // entry.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
}

// A file in another encoding is encoded and read back piece by piece as it is written: cut short
// anywhere, in its first piece or a later one, the save fails with the system's words, TARGET
// keeps its bytes and nothing is left beside it; given room for exactly the new file, it saves.
TEST(CliTest, ASaveInAnotherEncodingCutShortAnywhereLeavesTheTargetAndNothingElse) {
  struct Cut {
    std::string encoding;
    std::string prolog;  // in UTF-8, before the root
  };
  // The prologs are written in UTF-8 and pass through Encode with the rest, so the byte order mark
  // at the start comes out in the target encoding. The first case has no declaration, and the mark
  // is all that tells its encoding.
  const Cut cuts[] = {
      {"UTF-16LE", "\xEF\xBB\xBF"},
      {"UTF-16BE", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"},
      {"SHIFT_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"},
  };
  // More than a mebibyte once encoded, in every one: what one encoding lacks is a reference.
  std::string content;
  // Each pair takes 4 bytes in UTF-16, so 300000 of them make 1.2 million bytes, above the
  // 1,048,576 of a mebibyte. ISO-8859-1 has no form for the first character and writes &#26085;, 9
  // bytes a pair; Shift_JIS has none for the second and writes &#233;, 8 bytes a pair.
  for (int i = 0; i < 300000; ++i) content += "日é";
  const std::string source = "<s>\n  <Project name=\"new\">" + content + "</Project>\n</s>\n";
  for (const Cut& cut : cuts) {
    const std::string old =
        Encode(cut.prolog + "<Projects>\n  <Project name=\"a\">text</Project>\n</Projects>\n",
               cut.encoding);
    TempDir dir;
    dir.Write("s.xml", source);
    dir.Write("t.xml", old);
    // A run without a limit comes first: its result gives the exact size from which the limits are
    // taken and the bytes that the last limit must reproduce.
    ASSERT_EQ(WithoutSummary(RunTool({"add", "t.xml", "s.xml"}, InDir(dir)).err), kSuccess);
    const std::string saved = dir.Read("t.xml");
    // Without this size the limit just above a mebibyte would not cut the file, and the case of a
    // cut in a later piece would go untested.
    ASSERT_GT(saved.size(), (1u << 20) + 1) << cut.encoding;
    // The limits cut the file after its first byte, early in the first piece, just past a mebibyte
    // and one byte before the end; the last leaves room for exactly all of it.
    for (const long limit : {1L, 4096L, (1L << 20) + 1, static_cast<long>(saved.size()) - 1,
                             static_cast<long>(saved.size())}) {
      // Put back for every limit, since the run before the loop has already saved the new project
      // into this file.
      dir.Write("t.xml", old);
      RunOptions limited = InDir(dir);
      limited.file_size_limit = limit;
      const RunResult run = RunTool({"add", "t.xml", "s.xml"}, limited);
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        ++entries;
      }
      EXPECT_EQ(entries, 2u) << cut.encoding << " cut at " << limit;
      if (limit == static_cast<long>(saved.size())) {
        EXPECT_EQ(WithoutSummary(run.err), kSuccess) << cut.encoding;
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both files, more than a
        // megabyte each, on a mismatch.
        EXPECT_TRUE(dir.Read("t.xml") == saved) << cut.encoding << " with room for it all";
        continue;
      }
      EXPECT_EQ(run.err, Failure("Could not save 't.xml'.", std::strerror(EFBIG)))
          << cut.encoding << " cut at " << limit;
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(dir.Read("t.xml") == old) << cut.encoding << " cut at " << limit;
    }
  }
}

// The file behind &local; exists beside the target, so its text would show up in the saved file if
// the entity were read. Success also shows that references with no content to put in their place
// do not stop a load, an edit or a save, as long as they stay where they were.
TEST(CliTest, ExternalDefinitionsAreNeverFetchedAndReferencesStay) {
  TempDir dir;
  dir.Write("secret.txt", "TOP SECRET");
  const std::string target =
      "<!DOCTYPE Projects SYSTEM \"http://127.0.0.1:9/projects.dtd\" [\n"
      "  <!ENTITY local SYSTEM \"secret.txt\">\n  <!ENTITY remote SYSTEM "
      "\"http://127.0.0.1:9/x\">\n"
      "]>\n<Projects>\n  <Project name=\"a\">&local;&remote;</Project>\n</Projects>\n";
  dir.Write("t.xml", target);
  dir.Write("s.xml", "<New>\n  <Project name=\"n\">&#65;</Project>\n</New>\n");
  const RunResult run = RunTool({"add", "t.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  const std::string saved = dir.Read("t.xml");
  EXPECT_EQ(saved.find("TOP SECRET"), std::string::npos);
  EXPECT_NE(saved.find("&local;&remote;"), std::string::npos);
}

TEST(CliTest, SamePathAsTargetAndSourceIsTwoDocumentsAndOnlyTheTargetIsWritten) {
  TempDir dir;
  dir.Write("db.xml", kTarget);
  const RunResult run = RunTool({"add", "db.xml", "db.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  // The bytes are the same although both projects moved. The target starts as a, b; the source's a
  // replaces the first and goes to the end, giving b, a; the source's b does likewise and gives a,
  // b again. With one shared document, the walk would be moving the very elements it was going
  // over.
  EXPECT_EQ(dir.Read("db.xml"), kTarget);
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// After a success, the last line on standard error says what the run did.
TEST(CliEditTest, ASuccessSaysWhatItDid) {
  struct Case {
    std::string mode;
    std::string target;
    std::string source;
    std::string summary;
  };
  const std::string ab = "<db><Project name='a'/><Project name='b'/></db>";
  // In the first case b replaces its namesake and c is new, hence two added and one replaced. In
  // the fifth, three source projects meet one namesake, hence one removed and two not found. A
  // source without projects and a source whose projects are all absent have different messages,
  // though neither changes anything.
  for (const Case& c : {
           Case{"add", ab, "<s><Project name='b'/><Project name='c'/></s>", "added 2 (1 replaced)"},
           Case{"add", "<db/>", "<s><Project name='a'/></s>", "added 1 (0 replaced)"},
           Case{"add", ab, "<s/>", "nothing to do: s.xml has no projects"},
           Case{"remove", ab, "<s><Project name='a'/><Project name='b'/></s>", "removed 2"},
           Case{"remove", ab, "<s><Project name='a'/><Project name='x'/><Project name='y'/></s>",
                "removed 1 (2 of s.xml not in t.xml)"},
           Case{"remove", ab, "<s><Project name='x'/></s>",
                "nothing to do: no project of s.xml was in t.xml"},
           Case{"remove", ab, "<s>\n</s>", "nothing to do: s.xml has no projects"},
       }) {
    TempDir dir;
    dir.Write("t.xml", c.target);
    dir.Write("s.xml", c.source);
    const RunResult run = RunTool({c.mode, "t.xml", "s.xml"}, InDir(dir));
    EXPECT_EQ(run.status, 0) << c.source;
    EXPECT_EQ(run.err, Success(c.summary)) << c.mode << " " << c.source;
  }
}

// A project without a usable name is named by where it stands in the source, and what is wrong
// with its name is said.
TEST(CliEditTest, AProjectWithoutAUsableNameIsShownWhereItStands) {
  struct Case {
    std::string project;
    std::string message;
    std::string cause;
  };
  const std::string empty = "Invalid project in source file found ('name' is empty)";
  for (const Case& c : {
           Case{"<Project/>", empty, "new.xml:3:3: the project has no 'name' attribute"},
           Case{"<Project name=''/>", empty, "new.xml:3:3: the project's 'name' is empty"},
           Case{"<Project name='" + std::string(600, 'n') + "'/>",
                "Invalid project in source file found ('name' has more than 512 characters)",
                "new.xml:3:3: the project's 'name' has 600 characters (UTF-16 units); at most "
                "512"},
       }) {
    TempDir dir;
    dir.Write("t.xml", "<db/>");
    // The project under test stands on the third line after two spaces, hence 3:3 in each cause. A
    // good project comes before it, so the walk has already changed the target in memory when it
    // stops.
    dir.Write("new.xml", "<s>\n  <Project name='a'/>\n  " + c.project + "\n</s>\n");
    const RunResult run = RunTool({"add", "t.xml", "new.xml"}, InDir(dir));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, Failure(c.message, c.cause)) << c.project;
    // The project a had been moved by then, so an unchanged file shows that a walk that stops is
    // not followed by a save.
    EXPECT_EQ(dir.Read("t.xml"), "<db/>");
  }
}

// A run stopped while its dialog is up takes the dialog with it, and the log already has the
// whole report: the dialog here is a stand-in for zenity that waits until it is ended.
TEST(CliDialogTest, AnInterruptedRunEndsItsDialogAndTheLogHasTheReport) {
  std::string sleep_program;
  for (const char* candidate : {"/bin/sleep", "/usr/bin/sleep"}) {
    if (access(candidate, X_OK) == 0) sleep_program = candidate;
  }
  ASSERT_FALSE(sleep_program.empty()) << "no sleep program";
  // The dialog's process is left to this test once the run has gone, so that its end is seen.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    TempDir dir;
    std::filesystem::create_directory(dir.File("bin"));
    // The shell writes its own process ID and then becomes the sleep program by exec, which keeps
    // that ID. The number in the file is thus that of the process that must end, with no shell in
    // between that could die and leave it running.
    dir.Write("bin/zenity", "#!/bin/sh\necho $$ > '" + dir.File("dialog.pid") + "'\nexec " +
                                sleep_program + " 600\n");
    chmod(dir.File("bin/zenity").c_str(), 0755);
    RunOptions options = InDir(dir);
    options.environment = {"DISPLAY=remote:0", "PATH=" + dir.File("bin")};
    // A file, so that the report can be read while the run is still waiting for its dialog.
    const int log = open(dir.File("err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = open("/dev/null", O_WRONLY);
    const int tool = StartTool({"--bogus"}, options, out, log);
    // The run has its own copies of both descriptors, so the test can close these at once.
    close(log);
    close(out);
    pid_t dialog = 0;
    // Waits up to 600 times a tenth of a second, one minute in all. Until the script has written
    // its number the file may be missing or empty; sscanf then converts nothing and the ID stays
    // 0.
    for (int tries = 0; tries < 600 && dialog == 0; ++tries) {
      std::sscanf(ReadFile(dir.File("dialog.pid")).c_str(), "%d", &dialog);
      if (dialog == 0) usleep(100 * 1000);
    }
    ASSERT_GT(dialog, 0) << "the dialog never started";
    const std::string report =
        Failure("Invalid argument count.", "unknown option '--bogus'\n" + kUsageCause);
    // Read before any signal is sent. The dialog is up at this point, so a report written only
    // after it closes would not be here yet.
    EXPECT_EQ(ReadFile(dir.File("err.log")), report) << "written before the window opened";
    kill(tool, signal);
    // The run ends with status 1, that of the failure it had reported, whichever of the three
    // signals reached it.
    EXPECT_EQ(WaitToolWithin(tool, 60), 1) << strsignal(signal);
    int status = 0;
    pid_t ended = 0;
    // Polls with WNOHANG, since a plain waitpid would block for up to ten minutes if the dialog
    // had been left running.
    for (int tries = 0; tries < 600 && ended == 0; ++tries) {
      ended = waitpid(dialog, &status, WNOHANG);
      if (ended == 0) usleep(100 * 1000);
    }
    // Cleans up after a failed case, so that the sleeping process does not outlast the test.
    if (ended == 0) kill(dialog, SIGKILL);
    EXPECT_EQ(ended, dialog) << "the dialog outlived the run: " << strsignal(signal);
    // The dialog is ended with SIGTERM in each case, also when the run itself got SIGINT or
    // SIGHUP. An exit of its own after the full sleep would not count.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << strsignal(signal);
    // Compared again after the end, to show that the interruption added nothing to the report.
    EXPECT_EQ(ReadFile(dir.File("err.log")), report) << strsignal(signal);
  }
  // Gives back the default, so that later tests in this process do not inherit orphans.
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(CliEditTest, FailureOnTheThirdProjectLeavesTheTargetByteForByte) {
  TempDir dir;
  const std::string target =
      "<db>\n  <Project name=\"a\"/>\n  <Project name=\"b\"/>\n  <Project name=\"c\"/>\n</db>\n";
  const std::string source =
      "<s>\n  <Project name=\"a\"/>\n  <Project name=\"b\"/>\n  <Project name=\"\"/>\n</s>\n";
  dir.Write("t.xml", target);
  dir.Write("s.xml", source);
  for (const std::string mode : {"add", "remove"}) {
    const RunResult run = RunTool({mode, "t.xml", "s.xml"}, InDir(dir));
    EXPECT_EQ(run.err, Failure("Invalid project in source file found ('name' is empty)",
                               "s.xml:4:3: the project's 'name' is empty"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(dir.Read("t.xml"), target);
    EXPECT_EQ(dir.Read("s.xml"), source);
  }
}

// Where the source root keeps its whitespace (xml:space="preserve"), whitespace is text, and the
// walk stops at it: a run then moves nothing, and reports success.
TEST(CliEditTest, WhitespaceThatASourceRootPreservesStopsTheWalk) {
  // Two sources are tried on one target: in the first the whitespace comes before any project, in
  // the second between two.
  TempDir dir;
  const std::string target = "<db>\n  <Project name=\"a\"/>\n</db>\n";
  dir.Write("t.xml", target);
  dir.Write("s.xml", "<s xml:space=\"preserve\">\n  <Project name=\"a\" v=\"2\"/>\n</s>\n");
  RunResult run = RunTool({"add", "t.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  // The line break right after the root's tag is the first node, so the walk ends before it
  // reaches the project, and the target does not get v="2".
  EXPECT_EQ(dir.Read("t.xml"), target);
  dir.Write("s.xml", "<s xml:space=\"preserve\"><Project name=\"b\"/> <Project name=\"c\"/></s>");
  run = RunTool({"add", "t.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  // Here b follows the root's tag directly and is moved; the space after it then ends the walk, so
  // c stays behind. The moved project gets the target's own indentation.
  EXPECT_EQ(dir.Read("t.xml"), "<db>\n  <Project name=\"a\"/>\n  <Project name=\"b\"/>\n</db>\n");
}

// The replaced project does not keep its place: a stood first, and its new form goes after b. The
// element leaves the source in memory only, which the last check confirms on disk.
TEST(CliEditTest, AddMovesProjectsAndNeverWritesTheSource) {
  TempDir dir;
  dir.Write("t.xml", "<db>\n  <Project name=\"a\"/>\n  <Project name=\"b\"/>\n</db>\n");
  const std::string source = "<s>\n  <Project name=\"a\" v=\"2\"/>\n</s>\n";
  dir.Write("s.xml", source);
  const RunResult run = RunTool({"add", "t.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  EXPECT_EQ(dir.Read("t.xml"),
            "<db>\n  <Project name=\"b\"/>\n  <Project name=\"a\" v=\"2\"/>\n</db>\n");
  EXPECT_EQ(dir.Read("s.xml"), source);
}

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// Each fixture of tests/data/format goes through add, remove and a run that changes nothing; the
// saved bytes must equal the expected files exactly.
class SavedFormTest : public ::testing::TestWithParam<std::string> {};

// GoogleTest takes no hyphen in a test's name, so "utf8-bom" becomes "utf8_bom". Two fixtures that
// differ only in that character would end up with the same name.
std::string FixtureName(const ::testing::TestParamInfo<std::string>& p) {
  std::string name = p.param;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
}

// The expected files are compared as raw bytes, including line ends and any byte order mark. A new
// fixture needs its .add.xml and .remove.xml beside it before its name goes in the list below.
TEST_P(SavedFormTest, SavesOnlyWhatTheRunChanged) {
  const std::string data = std::string(TAVO_TEST_DATA_DIR) + "/format/";
  const std::string fixture = data + GetParam() + ".xml";
  TempDir dir;
  struct Step {
    std::string mode, source, expected;
  };
  // The third step expects the fixture itself: its source is meant to match nothing, so the saved
  // file must equal what was loaded.
  const Step steps[] = {{"add", "add-source.xml", GetParam() + ".add.xml"},
                        {"remove", "remove-source.xml", GetParam() + ".remove.xml"},
                        {"remove", "noop-source.xml", GetParam() + ".xml"}};
  for (const Step& step : steps) {
    // Each step starts from a fresh copy, as an expected file describes one edit of the fixture
    // and not the result of the steps before.
    dir.Write("db.xml", ReadFile(fixture));
    // The source is given by its full path, because the run starts in the temporary folder and the
    // data lies elsewhere.
    const RunResult run = RunTool({step.mode, "db.xml", data + step.source}, InDir(dir));
    EXPECT_EQ(WithoutSummary(run.err), kSuccess) << step.mode;
    EXPECT_EQ(dir.Read("db.xml"), ReadFile(data + step.expected)) << step.expected;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SavedFormTest,
                         ::testing::Values("spaces", "tabs", "unindented", "one-line", "crlf",
                                           "doctype", "comments", "empty-root", "namespaces",
                                           "utf8-bom", "utf16le", "utf16be", "latin1"),
                         FixtureName);
// A stateful encoding read through iconv, apart from the fixtures that every build of the tool
// runs (the Windows build has no iconv).
INSTANTIATE_TEST_SUITE_P(IconvFixtures, SavedFormTest, ::testing::Values("iso-2022-jp"),
                         FixtureName);

}  // namespace
}  // namespace tavo::testing

namespace tavo::testing {
namespace {

// The text must exist in the encoding in full and the lacking character must not, or the expected
// file could not be built or the reference would not appear.
struct PageCase {
  std::string encoding;   // as the declaration names it
  std::string text;       // UTF-8, all of it in the encoding
  std::string lacks;      // a character that the encoding has no form for
  std::string reference;  // the same as a character reference
};

// The encoding's name is enough to identify a failed case; the texts may not display on every
// terminal.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.encoding; }

class CliEncodingTest : public ::testing::TestWithParam<PageCase> {};

// A database in the encoding: found by the names it spells in its own bytes, saved in them; what
// the encoding lacks becomes a reference in text, never a look-alike, and refuses a save in a name.
TEST_P(CliEncodingTest, ADatabaseLoadsEditsAndSavesInItsOwnEncoding) {
  const PageCase& c = GetParam();
  // Builds a whole file in UTF-8 and encodes it in one go, so the expected bytes do not depend on
  // how the tool divides its writing.
  auto database = [&c](const std::string& projects) {
    return Encode(
        "<?xml version=\"1.0\" encoding=\"" + c.encoding + "\"?>\n<db>\n" + projects + "</db>\n",
        c.encoding);
  };
  const std::string other = "  <Project name=\"b\"/>\n";
  TempDir dir;
  dir.Write("db.xml", database("  <Project name=\"" + c.text + "\"/>\n" + other));
  // The source has no declaration and is read as UTF-8, so its name and the target's have
  // different bytes for the same characters. They match only if both are compared after decoding.
  dir.Write("s.xml", "<s>\n  <Project name=\"" + c.text + "\">" + c.text + " " + c.lacks +
                         "</Project>\n</s>\n");
  RunResult run = RunTool({"add", "db.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  // The namesake is gone from the front and the new project stands after b. The character that the
  // encoding lacks has become its decimal reference, which the parser reads back as the same
  // character.
  EXPECT_EQ(dir.Read("db.xml"), database(other + "  <Project name=\"" + c.text + "\">" + c.text +
                                         " " + c.reference + "</Project>\n"));

  const std::string saved = dir.Read("db.xml");
  // Here the lacking character is the name of an element, and XML allows no references in names.
  // No bytes in this encoding can express it, so the save has to fail.
  dir.Write("n.xml", "<s><Project name=\"n\"><" + c.lacks + "/></Project></s>");
  run = RunTool({"add", "db.xml", "n.xml"}, InDir(dir));
  EXPECT_EQ(WithoutCause(run.err), Failure("Could not save 'db.xml'."));
  // The target keeps the result of the first run: the refused save neither cut it short nor wrote
  // part of the new project.
  EXPECT_EQ(dir.Read("db.xml"), saved);
}

const std::string kMacron = "Ā";   // U+0100, which a best fit would write as A
const std::string kHangul = "한";  // U+D55C
const std::string kThai = "ก";     // U+0E01

// The lacking character differs by group because it must be absent from the page: windows-1257 has
// a form for the usual one, so a Thai letter takes its place, and the East Asian sets get a Hangul
// syllable unless they hold Hangul themselves. The aliases at the end repeat encodings under other
// names to show that these names are understood too.
INSTANTIATE_TEST_SUITE_P(Pages, CliEncodingTest,
                         ::testing::Values(PageCase{"windows-1250", "Łódź", kMacron, "&#256;"},
                                           PageCase{"windows-1251", "Привет", kMacron, "&#256;"},
                                           PageCase{"windows-1252", "café €", kMacron, "&#256;"},
                                           PageCase{"windows-1253", "Ωμέγα", kMacron, "&#256;"},
                                           PageCase{"windows-1254", "İğş", kMacron, "&#256;"},
                                           PageCase{"windows-1255", "שלום", kMacron, "&#256;"},
                                           PageCase{"windows-1256", "سلام", kMacron, "&#256;"},
                                           PageCase{"windows-1257", "Ąžuolas", kThai, "&#3585;"},
                                           PageCase{"windows-1258", "Đơn", kMacron, "&#256;"},
                                           PageCase{"ISO-8859-1", "café", kMacron, "&#256;"},
                                           PageCase{"ISO-8859-2", "Łódź", kMacron, "&#256;"},
                                           PageCase{"ISO-8859-5", "Привет", kMacron, "&#256;"},
                                           PageCase{"ISO-8859-7", "Ωμέγα", kMacron, "&#256;"},
                                           PageCase{"ISO-8859-15", "€ œ", kMacron, "&#256;"},
                                           PageCase{"Shift_JIS", "日本語 ｶ", kHangul, "&#54620;"},
                                           PageCase{"EUC-JP", "日本語 ｶ", kHangul, "&#54620;"},
                                           PageCase{"GBK", "中文 丂", kHangul, "&#54620;"},
                                           // What GBK adds to GB2312 is not written as GB2312.
                                           PageCase{"GB2312", "中文", "丂", "&#19970;"},
                                           PageCase{"Big5", "中文", kHangul, "&#54620;"},
                                           PageCase{"EUC-KR", "한국어", "갂", "&#44034;"},
                                           PageCase{"CP949", "한국 갂", kThai, "&#3585;"},
                                           PageCase{"KOI8-R", "Привет", kMacron, "&#256;"},
                                           PageCase{"KOI8-U", "Україна", kMacron, "&#256;"},
                                           PageCase{"IBM037", "café", kMacron, "&#256;"},
                                           // Other names for them, in any case.
                                           PageCase{"CP1252", "café", kMacron, "&#256;"},
                                           PageCase{"latin2", "Łódź", kMacron, "&#256;"},
                                           PageCase{"SJIS", "日本", kHangul, "&#54620;"},
                                           PageCase{"csShiftJIS", "日本", kHangul, "&#54620;"}),
                         [](const ::testing::TestParamInfo<PageCase>& p) {
                           // The same replacement as for the fixtures: "ISO-8859-1" becomes
                           // "ISO_8859_1". The aliases remain distinct, as "CP1252" and
                           // "windows_1252" do.
                           std::string name = p.param.encoding;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

// A save is written a megabyte at a time; characters that straddle those pieces must survive
// in every encoding, in the bytes copied as they were read and in those the encoder writes anew.
TEST(CliLargeFileTest, LargeDatabasesInOtherEncodingsSurviveARunByteForByte) {
  // The layout of one big database. The number in each name changes the length of the lines, so
  // characters do not fall in the same place against the edges of the pieces all the way through.
  struct Large {
    std::string encoding;  // empty: UTF-8
    std::string prolog;    // in UTF-8, before `<db>`
    std::string name;      // the start of every project's name
    std::string content;   // every project's text
  };
  // Where a code page converts, a character cut at the end of what a converter is handed waits
  // for the rest; text that grows threefold as UTF-8 is taken as far as there is room.
  const Large databases[] = {
      {"", "", "caf\xC3\xA9-", "\xC3\xA9\xC3\xA8\xC3\xBC"},
      {"UTF-16LE", "\xEF\xBB\xBF", "caf\xC3\xA9-", "\xC3\xA9\xC3\xA8\xC3\xBC"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n", "caf\xC3\xA9-",
       "\xC3\xA9\xC3\xA8\xC3\xBC"},
      {"SHIFT_JIS", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n", "日本-", "日本語の文字"},
      {"CP1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n", "€-", "€€€€€€€€€€€€€€€€"},
  };
  constexpr int kProjects = 60000;
  // In ISO-8859-1, the tightest of these, a project with a five-digit number takes 43 bytes, so
  // this one begins near byte 1.28 million, past the 1,048,576 of the first piece. Everything
  // before it should be copied and what follows closes the gap.
  constexpr int kMoved = 30000;  // stands past the first megabyte of every one
  for (const Large& large : databases) {
    // The line used in the database and in the source, so that the project has the same text after
    // its removal and return.
    auto project = [&](int i) {
      return "  <Project name=\"" + large.name + std::to_string(i) + "\">" + large.content +
             "</Project>\n";
    };
    // The database with its projects in `order`, in its encoding.
    auto database = [&](const std::vector<int>& order) {
      std::string utf8 = large.prolog + "<db>\n";
      for (const int i : order) utf8 += project(i);
      utf8 += "</db>\n";
      // UTF-8 needs no conversion, and an empty name is no encoding to ask for.
      return large.encoding.empty() ? utf8 : Encode(utf8, large.encoding);
    };
    std::vector<int> order;
    for (int i = 0; i < kProjects; ++i) order.push_back(i);
    const std::string db = database(order);
    // More than two mebibytes, so that there are at least two edges between pieces for a character
    // to straddle.
    ASSERT_GT(db.size(), 2u << 20);
    TempDir dir;
    dir.Write("db.xml", db);
    dir.Write("absent.xml", "<s><Project name=\"absent\"/></s>");
    // Loads and saves the whole file without an edit, so a difference here comes from copying
    // alone and not from the encoder.
    const RunResult unchanged = RunTool({"remove", "db.xml", "absent.xml"}, InDir(dir));
    EXPECT_EQ(WithoutSummary(unchanged.err), kSuccess);
    // The message gives the size only; printing two files of this length would bury the report.
    EXPECT_TRUE(dir.Read("db.xml") == db) << "changed a file of " << db.size() << " bytes";

    // Taken out and added again, the project goes to the end, written by the encoder.
    dir.Write("moved.xml", "<s>\n" + project(kMoved) + "</s>\n");
    const RunResult removed = RunTool({"remove", "db.xml", "moved.xml"}, InDir(dir));
    EXPECT_EQ(removed.err, Success("removed 1")) << large.encoding;
    // The projects were numbered in order from 0, so number kMoved is also at index kMoved. The
    // vector follows each edit and is the model from which the expected file is built.
    order.erase(order.begin() + kMoved);
    EXPECT_TRUE(dir.Read("db.xml") == database(order)) << "removing from " << large.encoding;
    const RunResult added = RunTool({"add", "db.xml", "moved.xml"}, InDir(dir));
    // Nothing is replaced, as the run before took the only project of that name out.
    EXPECT_EQ(added.err, Success("added 1 (0 replaced)")) << large.encoding;
    // An add goes to the end whatever the project's former place, so the model ends with 29999,
    // 30001 and so on up to 59999, then 30000.
    order.push_back(kMoved);
    EXPECT_TRUE(dir.Read("db.xml") == database(order)) << "adding to " << large.encoding;
  }
}

// Alone, --help, -h, /? and --version answer on standard output; anywhere else they are
// arguments.
TEST(CliTest, HelpAndVersionAnswerOnStandardOutputWhenAlone) {
  for (const std::string option : {"--help", "-h", "/?"}) {
    // The status is 0 and standard error stays empty: help that was asked for is an answer, not a
    // failure.
    const RunResult run = RunTool({option});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: tavo-projects add TARGET SOURCE\n")) << run.out;
    EXPECT_NE(run.out.find("TAVO_NONINTERACTIVE=1"), std::string::npos);
    EXPECT_EQ(run.err, "");
  }
  const RunResult version = RunTool({"--version"});
  EXPECT_EQ(version.status, 0);
  // TAVO_VERSION is a string literal from the build, which the compiler joins to its neighbours.
  EXPECT_EQ(version.out, "tavo-projects " TAVO_VERSION "\n");
  // With a second argument, --help is an ordinary word of a command line with the wrong count, so
  // the answer goes to standard error with status 1.
  const RunResult extra = RunTool({"--help", "x"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.out, "");
  EXPECT_EQ(extra.err, Failure("Invalid argument count.", kUsageCause));
}

// The cause line names the system's error where the file system refused; root passes every
// check, so the runs are made as nobody.
TEST(CliTest, AFailureThatTheSystemRefusedNamesItsError) {
  TempDir dir;
  // The run may be made as another user, who must be able to enter the folder for the file's own
  // permissions to be what stops it.
  chmod(dir.path().c_str(), 0755);
  dir.Write("t.xml", kTarget);
  dir.Write("s.xml", kSource);
  chmod(dir.File("t.xml").c_str(), 0600);
  RunOptions options = InDir(dir);
  options.unprivileged = true;
  // As root, the tests own the file and the run is made as nobody, so 0600 keeps it out. Otherwise
  // the run belongs to the file's owner, whom only a mode without any read bit keeps out.
  if (geteuid() != 0) chmod(dir.File("t.xml").c_str(), 0);
  RunResult run = RunTool({"add", "t.xml", "s.xml"}, options);
  EXPECT_EQ(run.err, Failure("Couldn't load target xml file (t.xml)", std::strerror(EACCES)));
  EXPECT_EQ(run.status, 1);

  // Readable, but in a folder where no new file can be made.
  chmod(dir.File("t.xml").c_str(), 0644);
  // For nobody the folder's 0755 already forbids new files. The owner of the folder could still
  // make one, so when the tests are not root the write bit has to go.
  if (geteuid() != 0) chmod(dir.path().c_str(), 0555);
  run = RunTool({"add", "t.xml", "s.xml"}, options);
  EXPECT_EQ(run.err, Failure("Could not save 't.xml'.", std::strerror(EACCES)));
  EXPECT_EQ(run.status, 1);
  // Without the write bit the folder's entries could not be deleted when the test is done.
  chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(dir.Read("t.xml"), kTarget);
}

// A message that cannot be written never changes the status.
TEST(CliTest, ABrokenPipeOnStandardErrorDoesNotChangeTheStatus) {
  TempDir dir;
  dir.Write("t.xml", kTarget);
  dir.Write("s.xml", kSource);
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  // Closed before the run starts, and so not inherited by it: a write to a pipe with no reader
  // fails with EPIPE and raises SIGPIPE, which ends a process that has not arranged otherwise.
  close(err_pipe[0]);  // nobody reads
  const int out = open("/dev/null", O_WRONLY);
  const int pid = StartTool({"add", "t.xml", "s.xml"}, InDir(dir), out, err_pipe[1]);
  close(err_pipe[1]);
  close(out);
  // A status of 0 shows that the run neither died of the signal nor took the failed write for a
  // failed edit; the next check shows that the save took place.
  EXPECT_EQ(WaitTool(pid), 0);
  EXPECT_NE(dir.Read("t.xml").find("v=\"2\""), std::string::npos);
}

// --create makes the missing database as a new file (0666 less the umask, not a temporary's
// 0600) with the declaration and the empty root on lines of their own, adds to it, and leaves
// nothing beside it; ten runs that create at once all add, and no project is lost.
TEST(CliFileSystemTest, CreateMakesTheDatabaseOnceAndTenRunsAtOnceLoseNothing) {
  TempDir dir;
  dir.Write("s.xml", kSource);
  // umask belongs to the whole process and the run inherits it, so it is set just for this run and
  // put back straight after. A new file gets 0666 without the bits of 027, which is 0640.
  const mode_t mask = umask(027);
  const RunResult run = RunTool({"--create", "add", "t.xml", "s.xml"}, InDir(dir));
  umask(mask);
  EXPECT_EQ(WithoutSummary(run.err), kSuccess);
  EXPECT_EQ(dir.Read("t.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PredefinedProjects>\n"
            "  <Project name=\"b\" v=\"2\"/>\n</PredefinedProjects>\n");
  struct stat st;
  ASSERT_EQ(stat(dir.File("t.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The listing includes hidden names, so a temporary or lock file left behind would show.
  EXPECT_EQ(Capture("ls -A '" + dir.path() + "'"), "s.xml\nt.xml\n");

  mkdir(dir.File("ten").c_str(), 0755);
  std::vector<int> pids;
  // Each run gets a source of its own with one project, and all ten are started before any is
  // waited for, so that they compete for the missing file. A run that loaded the database before
  // another saved it, and then saved its own version, would lose the other's project.
  for (int i = 0; i < 10; ++i) {
    const std::string source = "ten/s" + std::to_string(i) + ".xml";
    dir.Write(source, "<New><Project name=\"p" + std::to_string(i) + "\"/></New>");
    pids.push_back(StartTool({"--create", "add", "ten/db.xml", source}, InDir(dir)));
  }
  // Collects each run and its status; only after the last one has ended is the database read.
  for (const int pid : pids) EXPECT_EQ(WaitTool(pid), 0);
  const std::string db = dir.Read("ten/db.xml");
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(db.find("<Project name=\"p" + std::to_string(i) + "\"/>"), std::string::npos) << db;
  }
  // The sources s0.xml to s9.xml are left out by the pattern, so the one name that remains must be
  // the database.
  EXPECT_EQ(Capture("ls -A '" + dir.File("ten") + "' | grep -c -v '^s'"), "1\n");
}

// A target the caller may not write is not replaced, as it could not be written where it stands:
// another user's file in a folder the caller may write to, or (where the tests do not run as
// root, who may write any file) a read-only file of the caller's own.
TEST(CliFileSystemTest, ATargetTheCallerMayNotWriteIsNotReplaced) {
  TempDir dir;
  // Anyone may create and rename files in this folder, so the refusal can only come from the
  // permissions of the file itself.
  chmod(dir.path().c_str(), 0777);
  dir.Write("t.xml", kTarget);
  dir.Write("s.xml", kSource);
  // As root, the tests own the file and the run is made as nobody, to whom 0644 gives reading
  // only. Otherwise the run belongs to the owner, and the write bit must be missing for the owner
  // too.
  chmod(dir.File("t.xml").c_str(), geteuid() == 0 ? 0644 : 0444);
  RunOptions options = InDir(dir);
  options.unprivileged = true;
  const RunResult run = RunTool({"add", "t.xml", "s.xml"}, options);
  EXPECT_EQ(run.err, Failure("Could not save 't.xml'.", std::strerror(EACCES)));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(dir.Read("t.xml"), kTarget);
}

// What the file had is kept: a named entry of its access control list and the mask (the group
// does not gain write access), and, when root saves another user's file, its set-user-ID bit.
TEST(CliFileSystemTest, TheTargetKeepsItsAccessControlListAndModeBits) {
  TempDir dir;
  dir.Write("t.xml", kTarget);
  dir.Write("s.xml", kSource);
  // Lets one named user read and sets the mask to reading. In a file with such a list the group
  // bits of the mode show the mask, so a save that copied the mode alone would lose the named
  // entry.
  ASSERT_EQ(std::system(("setfacl -m u:nobody:r,g::r,m::r '" + dir.File("t.xml") + "'").c_str()),
            0);
  // Taken before the run and compared as text afterwards. The option -c leaves out the header with
  // the file's name and owner, so just the entries are compared.
  const std::string acl = Capture("getfacl -cp '" + dir.File("t.xml") + "'");
  ASSERT_EQ(RunTool({"add", "t.xml", "s.xml"}, InDir(dir)).status, 0);
  EXPECT_EQ(Capture("getfacl -cp '" + dir.File("t.xml") + "'"), acl);

  if (geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    // The owner is changed before the mode, as a change of owner can clear the set-user-ID bit.
    ASSERT_EQ(chown(dir.File("t.xml").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(dir.File("t.xml").c_str(), 04755), 0);
    // The add before has put b with v="2" in the file, so this removal finds it and the file is
    // written with new content.
    ASSERT_EQ(RunTool({"remove", "t.xml", "s.xml"}, InDir(dir)).status, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.File("t.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
    // Root makes the save, so a new file would belong to root unless the owner is carried over;
    // the set-user-ID bit would then apply to the wrong user.
    EXPECT_EQ(st.st_uid, kNobody);
  }
}

}  // namespace
}  // namespace tavo::testing
