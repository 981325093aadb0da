#include "projects/project_edit.h"

#include <string>

#include "gtest/gtest.h"
#include "tests/xml_fixture.h"

namespace tavo {
namespace {

enum class Mode { kAdd, kRemove };

struct EditCase {
  std::string label;
  Mode mode;
  std::string target;
  std::string source;
  std::string expected;  // the target as saved afterwards
};

void PrintTo(const EditCase& c, std::ostream* os) { *os << c.label; }

class EditTest : public testing::XmlTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, GivesTheExpectedTarget) {
  const EditCase& c = GetParam();
  const CXmlElement target = Load(c.target, "t.xml");
  const CXmlElement source = Load(c.source, "s.xml");
  const Status result =
      c.mode == Mode::kAdd ? AddProjects(target, source) : RemoveProjects(target, source);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(Saved(target), c.expected);
}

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
  void ExpectRefused(const std::string& project, Status::Code expected) {
    const std::string target_text = "<db><Project name=''/><Project/></db>";
    const CXmlElement target = Load(target_text, "t.xml");
    const CXmlElement source = Load("<s>" + project + "<Project name='later'/></s>", "s.xml");
    EXPECT_EQ(AddProjects(target, source).code(), expected) << project;
    EXPECT_EQ(RemoveProjects(target, source).code(), expected) << project;
    EXPECT_EQ(RemoveMatchingProject(target, source.FirstChildElement()).code(), expected)
        << project;
    EXPECT_EQ(Saved(target), target_text) << "nothing was searched or moved";
  }
  void ExpectAccepted(const std::string& name) {
    const CXmlElement target = Load("<db><Project name='" + name + "'/></db>", "t.xml");
    const CXmlElement source = Load("<s><Project name='" + name + "'/></s>", "s.xml");
    EXPECT_TRUE(RemoveMatchingProject(target, source.FirstChildElement()).ok());
    EXPECT_FALSE(target.FirstChildElement()) << name.size() << " bytes";
  }
};

TEST_F(NameCheckTest, MissingAndEmptyNamesAreRefusedAlike) {
  ExpectRefused("<Project/>", Status::Code::kNameEmpty);
  ExpectRefused("<Project name=''/>", Status::Code::kNameEmpty);
  ExpectRefused("<Project p:name='x' xmlns:p='urn:p'/>", Status::Code::kNameEmpty);
}

TEST_F(NameCheckTest, NamesAreCountedInUtf16Units) {
  const std::string astral = "\xF0\x9F\x98\x80";  // two units
  std::string astral_256;
  for (int i = 0; i < 256; ++i) astral_256 += astral;
  ExpectAccepted(std::string(512, 'n'));
  ExpectAccepted(astral_256);
  ExpectAccepted(std::string(511, 'n') + "\xE2\x82\xAC");
  ExpectRefused("<Project name='" + std::string(513, 'n') + "'/>", Status::Code::kNameTooLong);
  ExpectRefused("<Project name='" + astral_256 + astral + "'/>", Status::Code::kNameTooLong);
  ExpectRefused("<Project name='" + std::string(511, 'n') + astral + "'/>",
                Status::Code::kNameTooLong);
}

}  // namespace
}  // namespace tavo
