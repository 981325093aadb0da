// What the internal subset and the namespace rules make of a project, at their edges, as whole
// runs of the tool: which declarations count, what a value with references is, what a file may
// hold twice. Each row gives the target afterwards and the outcome.
#include <string>

#include "gtest/gtest.h"
#include "tests/messages.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

struct Row {
  const char* name;
  const char* mode;
  std::string target;
  std::string source;
  std::string saved;         // the target afterwards; empty: the bytes it had
  std::string message = "";  // for a run that must fail, its message
  std::string cause = "";    // and its cause line, if any
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class DeclarationsTest : public ::testing::TestWithParam<Row> {};

TEST_P(DeclarationsTest, RunEndsAsTheRulesSay) {
  const Row& row = GetParam();
  TempDir dir;
  dir.Write("db.xml", row.target);
  dir.Write("s.xml", row.source);
  const RunResult run = RunTool({row.mode, "db.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(row.message.empty() ? WithoutSummary(run.err) : run.err,
            row.message.empty() ? kSuccess : Failure(row.message, row.cause));
  EXPECT_EQ(run.status, row.message.empty() ? 0 : 1);
  EXPECT_EQ(dir.Read("db.xml"), row.saved.empty() ? row.target : row.saved);
}

const char kNotSaved[] = "Could not save 'db.xml'.";
const char kNameEmpty[] = "Invalid project in source file found ('name' is empty)";
const char kEmptyDb[] = "<db>\n</db>";
// A parameter entity that is never read, and a default declared after the reference to it.
const char kUnread[] = "<!ENTITY % x SYSTEM \"x.dtd\"> %x; ";

std::string Dtd(const std::string& name, const std::string& subset) {
  return "<!DOCTYPE " + name + " [" + subset + "]>";
}

// Declarations after a reference to a parameter entity that is never read are not processed,
// unless the document is standalone; those before it are, and so is what an internal
// parameter entity declares before it.
INSTANTIATE_TEST_SUITE_P(
    AfterAnUnreadParameterEntity, DeclarationsTest,
    ::testing::Values(
        Row{"NoDefaultOnAMovedProject", "add", kEmptyDb,
            Dtd("s", std::string(kUnread) + "<!ATTLIST Project v CDATA \"dv\">") +
                "<s><Project name=\"N\"/></s>",
            "<db>\n  <Project name=\"N\"/>\n</db>"},
        // A name from such a default would remove the nameless project.
        Row{"NoNameFromADefaultInTheTarget", "remove",
            Dtd("r", std::string(kUnread) + "<!ATTLIST Project name CDATA \"A\">") +
                "<r><Project/></r>",
            "<s><Project name=\"A\"/></s>", ""},
        Row{"NoRootNamespaceFromADefault", "add", kEmptyDb,
            Dtd("s", std::string(kUnread) + "<!ATTLIST s xmlns CDATA \"urn:s\">") +
                "<s><Project name=\"N\"/></s>",
            "<db>\n  <Project name=\"N\"/>\n</db>"},
        Row{"NoTypeThatFoldsSpaces", "add", "<db/>",
            Dtd("s", std::string(kUnread) + "<!ATTLIST Project v NMTOKEN #IMPLIED>") +
                "<s><Project name=\"N\" v=\" a \"/></s>",
            "<db><Project name=\"N\" v=\" a \"/></db>"},
        // An entity declared there is one whose text is not known, as one behind an external
        // DTD: not moved, no name, and where it stands in the target it is the file's own.
        Row{"EntityInAMovedProjectIsNotKnown", "add", kEmptyDb,
            Dtd("s", std::string(kUnread) + "<!ENTITY e \"txt\">") +
                "<s><Project name=\"N\">&e;</Project></s>",
            "", kNotSaved,
            "the moved project 'N' refers to the entity 'e', whose content is never read"},
        // In an attribute, the parser reads the project's bytes alone only with the entity
        // declared; what a comment holds is no reference.
        Row{"EntityInAMovedAttributeIsNotKnown", "add", kEmptyDb,
            Dtd("s", std::string(kUnread) + "<!ENTITY e \"txt\">") +
                "<s><Project name=\"N\"><!-- &c; --><d v=\"&e;\"/></Project></s>",
            "", kNotSaved,
            "the moved project 'N' refers to the entity 'e', whose content is never read"},
        // So is one behind an external DTD that nothing declares.
        Row{"UndeclaredEntityInAMovedAttribute", "add", kEmptyDb,
            "<!DOCTYPE s SYSTEM \"x.dtd\"><s><Project name=\"N\" v=\"&u;\"/></s>", "", kNotSaved,
            "the moved project 'N' refers to the entity 'u', whose content is never read"},
        Row{"EntityInASourceNameIsNotKnown", "add", kEmptyDb,
            Dtd("s", std::string(kUnread) + "<!ENTITY e \"A\">") + "<s><Project name=\"&e;\"/></s>",
            "", kNameEmpty, "s.xml:1:67: the project's 'name' is empty"},
        Row{"EntityInATargetNameIsNotKnown", "add",
            Dtd("r", std::string(kUnread) + "<!ENTITY e \"A\">") + "<r><Project name=\"&e;\"/></r>",
            "<s><Project name=\"A\" v=\"2\"/></s>",
            Dtd("r", std::string(kUnread) + "<!ENTITY e \"A\">") +
                "<r><Project name=\"&e;\"/><Project name=\"A\" v=\"2\"/></r>"},
        // Such a reference in an attribute, which the parser leaves out of the value it hands
        // over, stands in the meaning by its name: a file in another encoding, read back
        // whole, still proves it kept it.
        Row{"UnknownReferenceBelowTheRootInALatin1Target", "add",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                Dtd("db", std::string(kUnread) + "<!ENTITY e \"A\">") +
                "<db><c><sub a=\"&e;\"/></c></db>",
            "<s><Project name=\"N\"/></s>",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" +
                Dtd("db", std::string(kUnread) + "<!ENTITY e \"A\">") +
                "<db><c><sub a=\"&e;\"/></c><Project name=\"N\"/></db>"},
        Row{"UnknownReferenceBelowTheRootBehindAnExternalDtd", "add",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE db SYSTEM \"x.dtd\">"
            "<db><c><sub a=\"&u;\"/></c></db>",
            "<s><Project name=\"N\"/></s>",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE db SYSTEM \"x.dtd\">"
            "<db><c><sub a=\"&u;\"/></c><Project name=\"N\"/></db>"},
        Row{"UndeclaredParameterEntityStopsToo", "add", "<db/>",
            "<!DOCTYPE s [%y; <!ATTLIST Project v CDATA \"dv\">]><s><Project name=\"N\"/></s>",
            "<db><Project name=\"N\"/></db>"},
        Row{"InternalParameterEntityAfterItDeclaresNothing", "add", "<db/>",
            "<!DOCTYPE s [<!ENTITY % p \"<!ATTLIST Project v CDATA &#39;dv&#39;>\"> " +
                std::string(kUnread) + "%p;]><s><Project name=\"N\"/></s>",
            "<db><Project name=\"N\"/></db>"},
        Row{"UnreadEntityInsideAnInternalOne", "add", "<db/>",
            "<!DOCTYPE s [<!ENTITY % p \"<!ENTITY &#37; q SYSTEM &#39;q.dtd&#39;> &#37;q; "
            "<!ATTLIST Project v CDATA &#39;dv&#39;>\"> %p;]><s><Project name=\"N\"/></s>",
            "<db><Project name=\"N\"/></db>"},
        Row{"StandaloneDocumentProcessesThem", "add", kEmptyDb,
            "<?xml version=\"1.0\" standalone=\"yes\"?>" +
                Dtd("s", std::string(kUnread) + "<!ATTLIST Project v CDATA \"dv\">") +
                "<s><Project name=\"N\"/></s>",
            "<db>\n  <Project name=\"N\" v=\"dv\"/>\n</db>"},
        Row{"DeclarationsBeforeItCount", "add", "<db/>",
            Dtd("s", "<!ATTLIST Project v CDATA \"dv\">" + std::string(kUnread) +
                         "<!ATTLIST Project w CDATA \"dw\">") +
                "<s><Project name=\"N\"/></s>",
            "<db><Project name=\"N\" v=\"dv\"/></db>"},
        Row{"InternalParameterEntitiesAreRead", "add", "<db/>",
            "<!DOCTYPE s [<!ENTITY % p \"<!ENTITY e &#39;ev&#39;><!ATTLIST Project v CDATA "
            "&#39;dv&#39;>\"> %p;]><s><Project name=\"N\">&e;</Project></s>",
            "<db><Project name=\"N\" v=\"dv\">ev</Project></db>"}),
    [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// A value of a tokenized type is folded with its references replaced, in the source, in the
// target and in a default.
const std::string kEntityN = "<!ENTITY n \"tok\">";

INSTANTIATE_TEST_SUITE_P(
    TokenizedValuesWithReferences, DeclarationsTest,
    ::testing::Values(
        Row{"Nmtoken", "add", Dtd("db", kEntityN) + kEmptyDb,
            Dtd("s", kEntityN + "<!ATTLIST Project v NMTOKEN #IMPLIED>") +
                "<s><Project name=\"N\" v=\"&n;\"/></s>",
            Dtd("db", kEntityN) + "<db>\n  <Project name=\"N\" v=\"tok\"/>\n</db>"},
        Row{"Id", "add", Dtd("db", kEntityN) + kEmptyDb,
            Dtd("s", kEntityN + "<!ATTLIST Project v ID #IMPLIED>") +
                "<s><Project name=\"N\" v=\"&n;\"/></s>",
            Dtd("db", kEntityN) + "<db>\n  <Project name=\"N\" v=\"tok\"/>\n</db>"},
        Row{"Enumeration", "add", Dtd("db", kEntityN) + kEmptyDb,
            Dtd("s", kEntityN + "<!ATTLIST Project v (tok|x) #IMPLIED>") +
                "<s><Project name=\"N\" v=\"&n;\"/></s>",
            Dtd("db", kEntityN) + "<db>\n  <Project name=\"N\" v=\"tok\"/>\n</db>"},
        Row{"DeclaredInBothFiles", "add",
            Dtd("db", kEntityN + "<!ATTLIST Project v NMTOKEN #IMPLIED>") + kEmptyDb,
            Dtd("s", kEntityN + "<!ATTLIST Project v NMTOKEN #IMPLIED>") +
                "<s><Project name=\"N\" v=\"&n;\"/></s>",
            Dtd("db", kEntityN + "<!ATTLIST Project v NMTOKEN #IMPLIED>") +
                "<db>\n  <Project name=\"N\" v=\"tok\"/>\n</db>"},
        Row{"TargetFoldsACopiedReference", "add",
            "<!DOCTYPE db [<!ENTITY n \" tok \"><!ATTLIST Project v NMTOKEN #IMPLIED>]><db/>",
            "<!DOCTYPE s [<!ENTITY n \" tok \">]><s><Project name=\"N\" v=\"&n;\"/></s>",
            "<!DOCTYPE db [<!ENTITY n \" tok \"><!ATTLIST Project v NMTOKEN #IMPLIED>]><db>"
            "<Project name=\"N\" v=\"&n;\"/></db>"},
        Row{"NameInTheSource", "add", "<!DOCTYPE db [<!ENTITY n \" tok \">]><db/>",
            "<!DOCTYPE s [<!ENTITY n \" tok \"><!ATTLIST Project name NMTOKEN #IMPLIED>]>"
            "<s><Project name=\"&n;\"/></s>",
            "<!DOCTYPE db [<!ENTITY n \" tok \">]><db><Project name=\"tok\"/></db>"},
        // The name of the first project is "tok": it is the one removed.
        Row{"NameInTheTarget", "remove",
            "<!DOCTYPE db [<!ENTITY n \" tok \"><!ATTLIST Project name NMTOKEN #IMPLIED>]>"
            "<db><Project name=\"&n;\"/><Project name=\"tok\"/></db>",
            "<s><Project name=\"tok\"/></s>",
            "<!DOCTYPE db [<!ENTITY n \" tok \"><!ATTLIST Project name NMTOKEN #IMPLIED>]>"
            "<db><Project name=\"tok\"/></db>"},
        Row{"DefaultInTheSource", "add", kEmptyDb,
            "<!DOCTYPE s [<!ENTITY e \"tok\"><!ATTLIST Project v NMTOKEN \"&e;\">]>"
            "<s><Project name=\"N\"/></s>",
            "<db>\n  <Project name=\"N\" v=\"tok\"/>\n</db>"},
        Row{"DefaultInTheTarget", "add",
            "<!DOCTYPE db [<!ENTITY e \"tok\"><!ATTLIST Project v NMTOKEN \"&e;\">]><db>\n"
            "  <Project name=\"A\"/>\n</db>",
            "<s><Project name=\"N\"/></s>",
            "<!DOCTYPE db [<!ENTITY e \"tok\"><!ATTLIST Project v NMTOKEN \"&e;\">]><db>\n"
            "  <Project name=\"A\"/>\n  <Project name=\"N\"/>\n</db>"}),
    [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// Two attributes of one expanded name make an element that no reader that resolves namespaces
// takes: it is not moved; where it stands in the target, it is the file's own.
const char kRepeated[] =
    "the moved project 'N' has an element with two attributes of one name in one namespace, "
    "written with two prefixes bound to it";

INSTANTIATE_TEST_SUITE_P(
    OneExpandedNameTwice, DeclarationsTest,
    ::testing::Values(
        Row{"OnTheProject", "add", kEmptyDb,
            "<s xmlns:a=\"urn:1\" xmlns:b=\"urn:1\"><Project name=\"N\" a:x=\"1\" b:x=\"2\"/></s>",
            "", kNotSaved, kRepeated},
        Row{"OneFromADefault", "add", kEmptyDb,
            "<!DOCTYPE s [<!ATTLIST Project b:x CDATA \"2\">]>"
            "<s xmlns:a=\"urn:1\" xmlns:b=\"urn:1\"><Project name=\"N\" a:x=\"1\"/></s>",
            "", kNotSaved, kRepeated},
        Row{"BelowTheProject", "add", "<db/>",
            "<s xmlns:a=\"urn:1\"><Project name=\"N\"><c xmlns:b=\"urn:1\" a:x=\"1\" b:x=\"2\"/>"
            "</Project></s>",
            "", kNotSaved, kRepeated},
        Row{"InAnEntitysMarkup", "add", "<db/>",
            "<!DOCTYPE s [<!ENTITY m \"<q a:x='1' b:x='2'/>\">]>"
            "<s xmlns:a=\"urn:1\" xmlns:b=\"urn:1\"><Project name=\"N\">&m;</Project></s>",
            "", kNotSaved,
            "the moved project 'N' refers to the entity 'm', whose markup has an element with two "
            "attributes of one name in one namespace, written with two prefixes bound to it "
            "where the reference stands"},
        Row{"TwoNamespacesAreTwoNames", "add", "<db/>",
            "<s xmlns:a=\"urn:1\" xmlns:b=\"urn:2\"><Project name=\"N\" a:x=\"1\" b:x=\"2\"/></s>",
            "<db><Project xmlns:a=\"urn:1\" xmlns:b=\"urn:2\" name=\"N\" a:x=\"1\" b:x=\"2\"/>"
            "</db>"},
        Row{"StaysInTheTargetOnAdd", "add",
            "<db xmlns:a=\"urn:1\" xmlns:b=\"urn:1\"><Project name=\"N\" a:x=\"1\" "
            "b:x=\"2\"/></db>",
            "<s><Project name=\"M\"/></s>",
            "<db xmlns:a=\"urn:1\" xmlns:b=\"urn:1\"><Project name=\"N\" a:x=\"1\" b:x=\"2\"/>"
            "<Project name=\"M\"/></db>"},
        Row{"RemovedFromTheTarget", "remove",
            "<db xmlns:a=\"urn:1\" xmlns:b=\"urn:1\"><Project name=\"N\" a:x=\"1\" "
            "b:x=\"2\"/></db>",
            "<s><Project name=\"N\"/></s>", "<db xmlns:a=\"urn:1\" xmlns:b=\"urn:1\"></db>"}),
    [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// An ID names one element of the whole file.
const char kIdProject[] = "<!DOCTYPE db [<!ATTLIST Project id ID #IMPLIED>]>";

std::string Taken(const char* project, const char* id) {
  return std::string("the moved project '") + project + "' has the ID '" + id +
         "', which another element of the database has already";
}

INSTANTIATE_TEST_SUITE_P(
    DuplicateIds, DeclarationsTest,
    ::testing::Values(
        Row{"OfAnotherProject", "add",
            std::string(kIdProject) + "<db>\n  <Project name=\"A\" id=\"i1\"/>\n</db>",
            "<s><Project name=\"N\" id=\"i1\"/></s>", "", kNotSaved, Taken("N", "i1")},
        Row{"OfAnotherElement", "add",
            "<!DOCTYPE db [<!ATTLIST Other id ID #IMPLIED><!ATTLIST Project id ID #IMPLIED>]>"
            "<db><Other id=\"i1\"/></db>",
            "<s><Project name=\"N\" id=\"i1\"/></s>", "", kNotSaved, Taken("N", "i1")},
        Row{"OfTheRoot", "add",
            "<!DOCTYPE db [<!ATTLIST db id ID #IMPLIED><!ATTLIST Project id ID #IMPLIED>]>"
            "<db id=\"i1\"></db>",
            "<s><Project name=\"N\" id=\"i1\"/></s>", "", kNotSaved, Taken("N", "i1")},
        Row{"BelowAProject", "add",
            "<!DOCTYPE db [<!ATTLIST c id ID #IMPLIED>]><db><Project name=\"A\"><c id=\"i1\"/>"
            "</Project></db>",
            "<s><Project name=\"N\"><c id=\"i1\"/></Project></s>", "", kNotSaved, Taken("N", "i1")},
        Row{"InAnEntitysMarkupInTheTarget", "add",
            "<!DOCTYPE db [<!ATTLIST c id ID #IMPLIED><!ENTITY m \"<c id='i1'/>\">]>"
            "<db><Project name=\"A\">&m;</Project></db>",
            "<s><Project name=\"N\"><c id=\"i1\"/></Project></s>", "", kNotSaved, Taken("N", "i1")},
        // Markup reached through the text of another entity counts as any other.
        Row{"InMarkupThroughAnEntitysTextInTheTarget", "add",
            "<!DOCTYPE db [<!ATTLIST c id ID #IMPLIED><!ENTITY m \"<c id='i1'/>\">"
            "<!ENTITY n \"&m;\">]><db><Project name=\"A\">&n;</Project></db>",
            "<s><Project name=\"N\"><c id=\"i1\"/></Project></s>", "", kNotSaved, Taken("N", "i1")},
        Row{"TwiceInMarkupThroughAnEntitysText", "add",
            "<!DOCTYPE db [<!ATTLIST c id ID #IMPLIED>]><db/>",
            "<!DOCTYPE s [<!ENTITY m \"<c id='i1'/>\"><!ENTITY n \"t&m;\">]>"
            "<s><Project name=\"N\">&n;&n;</Project></s>",
            "", kNotSaved, Taken("N", "i1")},
        Row{"FromAnEntity", "add",
            "<!DOCTYPE db [<!ATTLIST Project id ID #IMPLIED><!ENTITY e \"i1\">]>"
            "<db><Project name=\"A\" id=\"&e;\"/></db>",
            "<s><Project name=\"N\" id=\" i1 \"/></s>", "", kNotSaved, Taken("N", "i1")},
        Row{"FromADefaultOfTheSource", "add",
            std::string(kIdProject) + "<db><Project name=\"A\" id=\"i1\"/></db>",
            "<!DOCTYPE s [<!ATTLIST Project id CDATA \"i1\">]><s><Project name=\"N\"/></s>", "",
            kNotSaved, Taken("N", "i1")},
        Row{"OfAProjectMovedBefore", "add", std::string(kIdProject) + "<db/>",
            "<s><Project name=\"N\" id=\"i1\"/><Project name=\"M\" id=\"i1\"/></s>", "", kNotSaved,
            Taken("M", "i1")},
        Row{"InALatin1Target", "add",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + std::string(kIdProject) +
                "<db><Project name=\"A\" id=\"i1\"/></db>",
            "<s><Project name=\"N\" id=\"i1\"/></s>", "", kNotSaved, Taken("N", "i1")},
        // An ID may hold line breaks and tabs through references; the cause line is one line,
        // which says them as references.
        Row{"WithLineBreaksAndATab", "add",
            std::string(kIdProject) + "<db><Project name=\"A\" id=\" a&#13;&#10;&#9;b \"/></db>",
            "<s><Project name=\"N\" id=\"a&#xD;&#xA;&#x9;b\"/></s>", "", kNotSaved,
            Taken("N", "a&#13;&#10;&#9;b")},
        // The namesake that the added project replaces is gone before its ID is looked for.
        Row{"OfTheNamesakeItReplaces", "add",
            std::string(kIdProject) + "<db>\n  <Project name=\"N\" id=\"i1\"/>\n</db>",
            "<s><Project name=\"N\" id=\"i1\"/></s>", ""},
        Row{"SharedByElementsThatStay", "add",
            std::string(kIdProject) +
                "<db><Project name=\"A\" id=\"i1\"/><Project name=\"B\" id=\"i1\"/></db>",
            "<s><Project name=\"N\" id=\"i2\"/></s>",
            std::string(kIdProject) +
                "<db><Project name=\"A\" id=\"i1\"/><Project name=\"B\" id=\"i1\"/>"
                "<Project name=\"N\" id=\"i2\"/></db>"},
        Row{"NotAnIdAfterAnUnreadParameterEntity", "add",
            "<!DOCTYPE db [" + std::string(kUnread) +
                "<!ATTLIST Project id ID #IMPLIED>]><db><Project name=\"A\" id=\"i1\"/></db>",
            "<s><Project name=\"N\" id=\"i1\"/></s>",
            "<!DOCTYPE db [" + std::string(kUnread) +
                "<!ATTLIST Project id ID #IMPLIED>]><db><Project name=\"A\" id=\"i1\"/>"
                "<Project name=\"N\" id=\"i1\"/></db>"}),
    [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// A character reference in an entity's text stands for its character in an attribute value,
// white space too; only white space that the text holds as itself becomes a space.
INSTANTIATE_TEST_SUITE_P(
    CharacterReferencesInEntities, DeclarationsTest,
    ::testing::Values(
        Row{"TabInAMovedValue", "add", kEmptyDb,
            "<!DOCTYPE s [<!ENTITY t \"a&#38;#9;b\">]><s><Project name=\"N\" v=\"&t;\"/></s>",
            "<db>\n  <Project name=\"N\" v=\"a&#9;b\"/>\n</db>"},
        Row{"LiteralTabBecomesASpace", "add", kEmptyDb,
            "<!DOCTYPE s [<!ENTITY t \"a&#9;b\">]><s><Project name=\"N\" v=\"&t;\"/></s>",
            "<db>\n  <Project name=\"N\" v=\"a b\"/>\n</db>"},
        // The source names the project a, line feed, b: that one goes, not "a b".
        Row{"LineFeedInASourceName", "remove",
            "<db><Project name=\"a b\"/><Project name=\"a&#10;b\"/></db>",
            "<!DOCTYPE s [<!ENTITY n \"a&#38;#10;b\">]><s><Project name=\"&n;\"/></s>",
            "<db><Project name=\"a b\"/></db>"},
        Row{"LineFeedInATargetName", "remove",
            "<!DOCTYPE db [<!ENTITY n \"a&#38;#10;b\">]>"
            "<db><Project name=\"&n;\"/><Project name=\"a b\"/></db>",
            "<s><Project name=\"a&#10;b\"/></s>",
            "<!DOCTYPE db [<!ENTITY n \"a&#38;#10;b\">]><db><Project name=\"a b\"/></db>"}),
    [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

// A namespace declaration that the target's defaults give a moved element binds its prefix
// there, unless the element declares it: a moved project reads as it read where that binds what
// is bound at the element already, and is refused where it would bind it otherwise, with a cause
// that names the project, the element and the default.
std::string Given(const std::string& project, const std::string& element,
                  const std::string& given) {
  return "the moved project '" + project + "' has an element '" + element +
         "' to which the database's declarations give " + given;
}

INSTANTIATE_TEST_SUITE_P(
    NamespaceDefaultsOfTheTarget, DeclarationsTest,
    ::testing::Values(
        Row{"NoNamespaceForAnElementInNone", "add",
            "<!DOCTYPE db [<!ATTLIST d xmlns CDATA #FIXED ''>]><db/>",
            "<s><Project name=\"N\"><d/></Project></s>",
            "<!DOCTYPE db [<!ATTLIST d xmlns CDATA #FIXED ''>]>"
            "<db><Project name=\"N\"><d/></Project></db>"},
        Row{"TheNamespaceTheElementHas", "add",
            "<!DOCTYPE db [<!ATTLIST d xmlns CDATA 'urn:d'>]><db/>",
            "<s xmlns=\"urn:d\"><Project name=\"N\"><d/></Project></s>",
            "<!DOCTYPE db [<!ATTLIST d xmlns CDATA 'urn:d'>]>"
            "<db><Project xmlns=\"urn:d\" name=\"N\"><d/></Project></db>"},
        Row{"APrefixAsTheElementBindsIt", "add",
            "<!DOCTYPE db [<!ATTLIST d xmlns:z CDATA 'urn:z'>]><db xmlns:z='urn:t'/>",
            "<s xmlns:z=\"urn:z\"><Project name=\"N\"><d z:k=\"1\"><z:e/></d></Project></s>",
            "<!DOCTYPE db [<!ATTLIST d xmlns:z CDATA 'urn:z'>]><db xmlns:z='urn:t'>"
            "<Project xmlns:z=\"urn:z\" name=\"N\"><d z:k=\"1\"><z:e/></d></Project></db>"},
        // The source's root binds the prefix as the default does: the project takes the
        // binding with it, and the default changes nothing.
        Row{"APrefixTheSourceBindsAlike", "add",
            "<!DOCTYPE r [<!ATTLIST svg xmlns:x CDATA #FIXED \"urn:x\">]>\n<r xmlns:x=\"urn:x\">\n"
            "  <Project name=\"P1\"/>\n</r>\n",
            "<s xmlns:x=\"urn:x\">\n  <Project name=\"P1\"><svg/></Project>\n</s>\n",
            "<!DOCTYPE r [<!ATTLIST svg xmlns:x CDATA #FIXED \"urn:x\">]>\n<r xmlns:x=\"urn:x\">\n"
            "  <Project name=\"P1\"><svg/></Project>\n</r>\n"},
        Row{"AnotherNamespace", "add", "<!DOCTYPE db [<!ATTLIST d xmlns CDATA 'urn:d'>]><db/>",
            "<s xmlns=\"urn:x\"><Project name=\"N\"><d/></Project></s>", "", kNotSaved,
            Given("N", "d",
                  "xmlns=\"urn:d\", binding the default namespace, which is 'urn:x' there")},
        Row{"ANamespaceWhereThereIsNone", "add",
            "<!DOCTYPE db [<!ATTLIST Project xmlns CDATA #FIXED \"urn:p\">]>\n<db>\n</db>\n",
            "<s>\n  <Project name=\"P2\"/>\n</s>\n", "", kNotSaved,
            Given("P2", "Project",
                  "xmlns=\"urn:p\", binding the default namespace, which is none there")},
        // The default namespace changes the names of the element's content too, a prefixed
        // element's among them.
        Row{"ANamespaceOnAPrefixedElement", "add",
            "<!DOCTYPE db [<!ATTLIST p:d xmlns CDATA 'urn:d'>]><db/>",
            "<s xmlns:p=\"urn:p\"><Project name=\"N\"><p:d/></Project></s>", "", kNotSaved,
            Given("N", "p:d",
                  "xmlns=\"urn:d\", binding the default namespace, which is none there")},
        Row{"ANamespaceInAnEntitysMarkup", "add",
            "<!DOCTYPE db [<!ATTLIST d xmlns CDATA 'urn:d'>]><db/>",
            "<!DOCTYPE s [<!ENTITY m \"<d/>\">]><s><Project name=\"N\">&m;</Project></s>", "",
            kNotSaved,
            Given("N", "d", "xmlns=\"urn:d\", binding the default namespace, which is none there")},
        Row{"APrefixBoundOtherwise", "add",
            "<!DOCTYPE db [<!ATTLIST d xmlns:z CDATA 'urn:z'>]><db/>",
            "<s xmlns:z=\"urn:y\"><Project name=\"N\"><d z:k=\"1\"/></Project></s>", "", kNotSaved,
            Given("N", "d", "xmlns:z=\"urn:z\", binding the prefix 'z', which is 'urn:y' there")},
        Row{"APrefixNothingBinds", "add",
            "<!DOCTYPE r [<!ATTLIST svg xmlns:x CDATA #FIXED \"urn:x\">]>\n<r xmlns:x=\"urn:x\">\n"
            "  <Project name=\"P1\"/>\n</r>\n",
            "<s>\n  <Project name=\"P1\"><svg/></Project>\n</s>\n", "", kNotSaved,
            Given("P1", "svg",
                  "xmlns:x=\"urn:x\", binding the prefix 'x', which nothing binds there")},
        Row{"APrefixBoundToNoNamespace", "add",
            "<!DOCTYPE db [<!ATTLIST d xmlns:z CDATA ''>]><db/>",
            "<s><Project name=\"N\"><d/></Project></s>", "", kNotSaved,
            Given("N", "d",
                  "xmlns:z=\"\", binding the prefix 'z' to no namespace, which no document "
                  "may")},
        Row{"APrefixedAttribute", "add",
            "<!DOCTYPE db [<!ATTLIST e p:a CDATA \"v\">]>\n<db xmlns:p=\"urn:p\">\n</db>\n",
            "<s xmlns:p=\"urn:p\">\n  <Project name=\"P3\"><e/></Project>\n</s>\n", "", kNotSaved,
            Given("P3", "e",
                  "the prefixed attribute p:a a default, which a moved element cannot "
                  "take")},
        // What a cause quotes stands on its one line.
        Row{"ALineBreakInTheNameAndTheNamespace", "add",
            "<!DOCTYPE db [<!ATTLIST d xmlns CDATA 'urn:&#10;d'>]><db/>",
            "<s><Project name=\"N&#10;M\"><d/></Project></s>", "", kNotSaved,
            Given("N&#10;M", "d",
                  "xmlns=\"urn:&#10;d\", binding the default namespace, which is none there")}),
    [](const ::testing::TestParamInfo<Row>& p) { return p.param.name; });

}  // namespace
}  // namespace tavo::testing
