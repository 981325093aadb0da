/*
 * Runs the add and remove walks on small documents given as strings and compares the target's
 * saved text or the reported result. A table of edits covers matching, order and duplicates, and
 * expects success even where a comment, text or a processing instruction ends a walk early. The
 * name tests share two helpers, one for names that must stop a walk and one for names that must
 * pass. Documents are loaded anew for each case, since an add moves elements out of its source.
 */
#include "projects/project_edit.h"

#include <string>

#include "gtest/gtest.h"
#include "tests/xml_fixture.h"

namespace tavo {
namespace {

enum class Mode { kAdd, kRemove };

// One walk over one pair of documents. The label becomes part of the test's name, so it must be
// unique in the table and hold only characters that GoogleTest allows there.
struct EditCase {
  std::string label;
  Mode mode;
  std::string target;
  std::string source;
  std::string expected;  // the target as saved afterwards
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a failed case, not
// the bytes of the struct.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

// Within tavo, plain testing:: is the project's own namespace, so GoogleTest's needs the leading
// colons. The parameter comes in through WithParamInterface because the base is already a fixture.
class EditTest : public testing::XmlTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, GivesTheExpectedTarget) {
  const EditCase& c = GetParam();
  const CXmlElement target = Load(c.target, "t.xml");
  const CXmlElement source = Load(c.source, "s.xml");
  const EditResult result =
      c.mode == Mode::kAdd ? AddProjects(target, source) : RemoveProjects(target, source);
  // Holds for the cases cut short by a comment or text as well: such a node ends the walk as the
  // end of the source does, and only a bad name makes a result that is not ok.
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(Saved(target), c.expected);
}

// A trace of AddOfDuplicatesTakesOldNamesakesFirst: the target starts as d1, x. Source d2 removes
// d1 and goes to the end, giving x, d2; source d3 then finds d2, removes it and gives x, d3. With
// two namesakes in the target at the start, one source project takes only the first, so the second
// stays.
INSTANTIATE_TEST_SUITE_P(
    Walks, EditTest,
    ::testing::Values(
        EditCase{"AddReplacesAndAppendsAtTheEnd", Mode::kAdd,
                 "<db><Project name='a'/><Project name='b'/><Project name='c'/></db>",
                 "<s><Project name='b' v='2'/></s>",
                 "<db><Project name='a'/><Project name='c'/><Project name='b' v='2'/></db>"},
        EditCase{"AddKeepsSourceOrder", Mode::kAdd, "<db/>",
                 "<s><Project name='x'/><Project name='y'/></s>",
                 "<db><Project name='x'/><Project name='y'/></db>"},
        EditCase{"AddOfSourceDuplicatesKeepsTheLast", Mode::kAdd, "<db><Project name='a'/></db>",
                 "<s><Project name='d' n='1'/><Project name='d' n='2'/></s>",
                 "<db><Project name='a'/><Project name='d' n='2'/></db>"},
        EditCase{"AddIntoTargetDuplicatesRemovesOnlyTheFirst", Mode::kAdd,
                 "<db><Project name='d' n='1'/><Project name='d' n='2'/></db>",
                 "<s><Project name='d' n='3'/></s>",
                 "<db><Project name='d' n='2'/><Project name='d' n='3'/></db>"},
        EditCase{"AddOfDuplicatesTakesOldNamesakesFirst", Mode::kAdd,
                 "<db><Project name='d' n='1'/><Project name='x'/></db>",
                 "<s><Project name='d' n='2'/><Project name='d' n='3'/></s>",
                 "<db><Project name='x'/><Project name='d' n='3'/></db>"},
        EditCase{
            "AddAppendsOtherElementNamesAndNeverMatchesThem", Mode::kAdd,
            "<db><Template name='t'/></db>",
            "<s><Template name='t' n='1'/><Template name='t' n='2'/></s>",
            "<db><Template name='t'/><Template name='t' n='1'/><Template name='t' n='2'/></db>"},
        EditCase{"AddCarriesTheWholeProject", Mode::kAdd, "<db/>",
                 "<s><Project name='p' a='1' b=\"2\">text<!--c--><f x='&lt;'/><![CDATA[<raw>]]>"
                 "</Project></s>",
                 "<db><Project name='p' a='1' b=\"2\">text<!--c--><f x='&lt;'/><![CDATA[<raw>]]>"
                 "</Project></db>"},
        EditCase{"RemoveTakesOneNamesakePerSourceProject", Mode::kRemove,
                 "<db><Project name='d' n='1'/><Project name='e'/><Project name='d' n='2'/>"
                 "<Project name='d' n='3'/></db>",
                 "<s><Project name='d'/><Project name='d'/></s>",
                 "<db><Project name='e'/><Project name='d' n='3'/></db>"},
        EditCase{"RemoveOfAnAbsentNameChangesNothing", Mode::kRemove,
                 "<db>\n  <Project name='a'/>\n</db>\n", "<s><Project name='zz'/></s>",
                 "<db>\n  <Project name='a'/>\n</db>\n"},
        EditCase{"RemoveMatchesByElementNameOfTheTargetOnly", Mode::kRemove,
                 "<db><Template name='a'/><Project name='a'/></db>", "<s><Anything name='a'/></s>",
                 "<db><Template name='a'/></db>"},
        EditCase{"NestedLowerCaseAndPrefixedProjectsAreNotMatched", Mode::kRemove,
                 "<db xmlns:p='urn:p'><g><Project name='a'/></g><project name='a'/>"
                 "<p:Project name='a'/></db>",
                 "<s><Project name='a'/></s>",
                 "<db xmlns:p='urn:p'><g><Project name='a'/></g><project name='a'/>"
                 "<p:Project name='a'/></db>"},
        EditCase{"NamesWithQuotesAndBracketsMatchExactly", Mode::kRemove,
                 "<db><Project name=\"a']\"/><Project name='a&quot;]'/><Project name='a'/></db>",
                 "<s><Project name='a&quot;]'/></s>",
                 "<db><Project name=\"a']\"/><Project name='a'/></db>"},
        EditCase{"CommentFirstStopsTheWalkAtOnce", Mode::kRemove, "<db><Project name='a'/></db>",
                 "<s><!-- x --><Project name='a'/></s>", "<db><Project name='a'/></db>"},
        EditCase{"CommentAfterTheSecondStopsTheWalk", Mode::kRemove,
                 "<db><Project name='a'/><Project name='b'/><Project name='c'/></db>",
                 "<s><Project name='a'/><Project name='b'/><!-- x --><Project name='c'/></s>",
                 "<db><Project name='c'/></db>"},
        EditCase{"ProcessingInstructionStopsTheWalk", Mode::kAdd, "<db/>",
                 "<s><Project name='a'/><?pi?><Project name='b'/></s>",
                 "<db><Project name='a'/></db>"},
        EditCase{"TextStopsTheWalk", Mode::kAdd, "<db/>",
                 "<s><Project name='a'/>text<Project name='b'/></s>",
                 "<db><Project name='a'/></db>"},
        EditCase{"IndentedSourceIsWalkedWhole", Mode::kAdd, "<db>\n  <Project name='a'/>\n</db>\n",
                 "<s>\n\t<Project name='b'/>\n\t<Project name='a' v='2'/>\n</s>\n",
                 "<db>\n  <Project name='b'/>\n  <Project name='a' v='2'/>\n</db>\n"},
        EditCase{"EmptySourceChangesNothing", Mode::kAdd, "<db><Project name='a'/></db>", "<s/>",
                 "<db><Project name='a'/></db>"}),
    [](const ::testing::TestParamInfo<EditCase>& p) { return p.param.label; });

// Name checks: each stops the walk before anything is searched.

class NameCheckTest : public testing::XmlTest {
 protected:
  // Puts a refused project first in the source and a good one after it, then runs both walks and
  // the single step. The same two documents serve all three calls, which works only because a
  // refusal moves nothing.
  void ExpectRefused(const std::string& project, NameFault expected, const std::string& cause) {
    // These two projects have an empty name and none at all, so a search made before the name
    // check could match one of them and change the saved text.
    const std::string target_text = "<db><Project name=''/><Project/></db>";
    const CXmlElement target = Load(target_text, "t.xml");
    const CXmlElement source = Load("<s>" + project + "<Project name='later'/></s>", "s.xml");
    const EditResult added = AddProjects(target, source);
    EXPECT_EQ(added.fault(), expected) << project;
    EXPECT_EQ(added.status().code(), Status::Code::kInvalidData) << project;
    EXPECT_EQ(added.cause(), "1:4: " + cause) << project;
    EXPECT_EQ(RemoveProjects(target, source).fault(), expected) << project;
    // Starts as true, so the check below fails unless the call itself clears it.
    bool removed = true;
    EXPECT_EQ(RemoveMatchingProject(target, source.FirstChildElement(), removed).fault(), expected)
        << project;
    EXPECT_FALSE(removed);
    EXPECT_EQ(Saved(target), target_text) << "nothing was searched or moved";
  }
  // The target holds nothing but the namesake, so a target without a child element afterwards
  // shows that the name passed the check and was also matched in full.
  void ExpectAccepted(const std::string& name) {
    const CXmlElement target = Load("<db><Project name='" + name + "'/></db>", "t.xml");
    const CXmlElement source = Load("<s><Project name='" + name + "'/></s>", "s.xml");
    bool removed = false;
    EXPECT_TRUE(RemoveMatchingProject(target, source.FirstChildElement(), removed).ok());
    EXPECT_TRUE(removed);
    EXPECT_FALSE(target.FirstChildElement()) << name.size() << " bytes";
  }
};

TEST_F(NameCheckTest, MissingAndEmptyNamesAreRefusedEachWithItsCause) {
  const std::string missing = "the project has no 'name' attribute";
  ExpectRefused("<Project/>", NameFault::kEmpty, missing);
  ExpectRefused("<Project name=''/>", NameFault::kEmpty, "the project's 'name' is empty");
  // An attribute with a prefix is in a namespace and is not the plain 'name', so this project
  // counts as having none.
  ExpectRefused("<Project p:name='x' xmlns:p='urn:p'/>", NameFault::kEmpty, missing);
}

// Tries the limit of 512 from both sides with characters of different widths, so that a count of
// bytes or of whole characters would give a wrong answer in at least one case.
TEST_F(NameCheckTest, NamesAreCountedInUtf16Units) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two units
  std::string astral_256;
  for (int i = 0; i < 256; ++i) astral_256 += astral;
  ExpectAccepted(std::string(512, 'n'));
  // 256 characters of two units each make exactly 512 units, although they take 1024 bytes.
  ExpectAccepted(astral_256);
  // The last character takes three bytes but one unit, so the name has 511 + 1 = 512 units.
  ExpectAccepted(std::string(511, 'n') + "\xE2\x82\xAC");
  const auto too_long = [](int units) {
    return "the project's 'name' has " + std::to_string(units) +
           " characters (UTF-16 units); at most 512";
  };
  ExpectRefused("<Project name='" + std::string(513, 'n') + "'/>", NameFault::kTooLong,
                too_long(513));
  // 257 characters of two units make 514: the count steps over 513.
  ExpectRefused("<Project name='" + astral_256 + astral + "'/>", NameFault::kTooLong,
                too_long(514));
  // Only 512 characters, but the last has two units, so the name counts as 511 + 2 = 513 and is
  // refused.
  ExpectRefused("<Project name='" + std::string(511, 'n') + astral + "'/>", NameFault::kTooLong,
                too_long(513));
}

// The cause names the line and column of the refused project's start tag, as an editor counts
// them: lines end with LF, CR LF or CR; a column is a character, whatever its bytes.
TEST_F(NameCheckTest, TheCauseSaysWhereTheProjectStands) {
  struct Case {
    std::string source;
    std::string at;
  };
  // A tab is one column, so the second case gives 3:2. In the fifth, the start tag with the euro
  // sign is nine characters though eleven bytes, which puts the project at column 10. In the last,
  // the nested project without a name is not a child of the root and is passed over; the first 41
  // columns hold "<s>" and the whole first project, so the refused one stands at 42.
  for (const Case& c : {
           Case{"<s><Project/></s>", "1:4"},
           Case{"<s>\n  <Project name='a'/>\n\t<Project/>\n</s>\n", "3:2"},
           Case{"<s>\r\n<Project name='a'/>\r\n  <Project/></s>", "3:3"},
           Case{"<s>\r\r<Project name=''/></s>", "3:1"},
           Case{"<?xml version='1.0'?>\n<!-- \xC3\xA9t\xC3\xA9 -->\n<s a='\xE2\x82\xAC'>"
                "<Project/></s>",
                "3:10"},
           Case{"<s><Project name='a'><Project/></Project><Project/></s>", "1:42"},
       }) {
    const CXmlElement target = Load("<db/>", "t.xml");
    const CXmlElement source = Load(c.source, "s.xml");
    const EditResult status = AddProjects(target, source);
    // Cuts the cause at the first colon followed by a space: "1:4: the project..." gives "1:4", as
    // the colon between line and column has no space after it.
    EXPECT_EQ(status.cause().substr(0, status.cause().find(": ")), c.at) << c.source;
  }
}

// What each walk reports it did: the source's projects it went through, and the target's it
// replaced or removed.
TEST_F(NameCheckTest, TheWalksCountWhatTheyDid) {
  struct Case {
    Mode mode;
    std::string target;
    std::string source;
    EditCounts expected;
  };
  // The expected numbers are in the order source projects, replaced, removed. Two source projects
  // named a against one in the target count as two replaced when adding, since the second replaces
  // the first, but as one removed when removing, since the second finds nothing.
  for (const Case& c : {
           Case{Mode::kAdd, "<db/>", "<s/>", {0, 0, 0}},
           Case{Mode::kAdd,
                "<db><Project name='a'/></db>",
                "<s><Project name='a'/><Project name='b'/></s>",
                {2, 1, 0}},
           Case{Mode::kAdd,
                "<db><Project name='a'/></db>",
                "<s><Project name='a'/><Project name='a'/></s>",
                {2, 2, 0}},  // the second the first
           Case{Mode::kRemove,
                "<db><Project name='a'/><Project name='b'/></db>",
                "<s><Project name='b'/><Project name='c'/><Project name='a'/></s>",
                {3, 0, 2}},
           Case{Mode::kRemove,
                "<db><Project name='a'/></db>",
                "<s><Project name='a'/><Project name='a'/></s>",
                {2, 0, 1}},
           Case{Mode::kRemove,
                "<db><Project name='a'/></db>",
                "<s><Project name='x'/></s>",
                {1, 0, 0}},
           // A walk that stops counts what it did before.
           Case{Mode::kRemove,
                "<db><Project name='a'/></db>",
                "<s><Project name='a'/><Project/></s>",
                {1, 0, 1}},
       }) {
    const CXmlElement target = Load(c.target, "t.xml");
    const CXmlElement source = Load(c.source, "s.xml");
    // Values that no case expects, so a walk that adds to the caller's numbers or leaves one of
    // them unset is noticed.
    EditCounts counts{99, 99, 99};
    const EditResult status = c.mode == Mode::kAdd ? AddProjects(target, source, &counts)
                                                   : RemoveProjects(target, source, &counts);
    // In this table a source stops its walk exactly when it contains "<Project/>", so the text
    // itself tells which result to expect.
    EXPECT_EQ(status.ok(), c.source.find("<Project/>") == std::string::npos) << c.source;
    EXPECT_EQ(counts.source_projects, c.expected.source_projects) << c.source;
    EXPECT_EQ(counts.replaced, c.expected.replaced) << c.source;
    EXPECT_EQ(counts.removed, c.expected.removed) << c.source;
  }
}

}  // namespace
}  // namespace tavo
