// Inputs that once stopped the tool, or made a saved project mean something else than it did,
// each with what a run on it must give now.
#include <string>

#include "gtest/gtest.h"
#include "tests/messages.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

struct FoundInput {
  const char* name;
  const char* mode;
  std::string target;
  std::string source;
  std::string saved;       // the target afterwards; empty: the bytes it had
  std::string cause = "";  // for a save that must be refused, why
};

void PrintTo(const FoundInput& c, std::ostream* os) { *os << c.name; }

class FoundInputTest : public ::testing::TestWithParam<FoundInput> {};

TEST_P(FoundInputTest, SavesWhatItMeans) {
  const FoundInput& c = GetParam();
  TempDir dir;
  dir.Write("db.xml", c.target);
  dir.Write("s.xml", c.source);
  const RunResult run = RunTool({c.mode, "db.xml", "s.xml"}, InDir(dir));
  EXPECT_EQ(run.status, c.cause.empty() ? 0 : 1);
  EXPECT_EQ(c.cause.empty() ? WithoutSummary(run.err) : run.err,
            c.cause.empty() ? kSuccess : Failure("Could not save 'db.xml'.", c.cause));
  EXPECT_EQ(dir.Read("db.xml"), c.saved.empty() ? c.target : c.saved);
}

const char kLayoutTarget[] =
    "<!DOCTYPE db [<!ENTITY t \"x\">]>\n<db>\n  <Project name=\"A\"/>\n  <![CDATA[x]]>\n  &t;\n"
    "</db>";

INSTANTIATE_TEST_SUITE_P(
    Rows, FoundInputTest,
    ::testing::Values(
        // A root whose attribute refers to an entity that only an external DTD could declare.
        FoundInput{"ReferenceInTheRootTagBehindAnExternalDtd", "remove",
                   "<!DOCTYPE a SYSTEM \"x.dtd\"><a id=\"&i;\"/>", "<s><Project name=\"A\"/></s>",
                   ""},
        // A reference after a CDATA section directly inside the root is a node of its own, and
        // its text runs on into the whitespace after it: the project follows that text.
        FoundInput{"ReferenceAfterCDataAmidLayout", "add", kLayoutTarget,
                   "<s><Project name=\"B\"/></s>",
                   "<!DOCTYPE db [<!ENTITY t \"x\">]>\n<db>\n  <Project name=\"A\"/>\n"
                   "  <![CDATA[x]]>\n  &t;\n<Project name=\"B\"/>\n</db>"},
        FoundInput{"ReferenceRightAfterAnEmptyCData", "add",
                   "<!DOCTYPE db [<!ENTITY w \"\">]><db><![CDATA[]]>&w;</db>",
                   "<s><Project name=\"A\"/></s>",
                   "<!DOCTYPE db [<!ENTITY w \"\">]><db><![CDATA[]]>&w;<Project name=\"A\"/></db>"},
        FoundInput{"ReferenceRightAfterAnEmptyCDataInTheSource", "add", "<db>\n</db>",
                   "<!DOCTYPE db [<!ENTITY w \"\">]><db><![CDATA[]]>&w;</db>", ""},
        // Elements from an entity's text take the namespaces where the reference stands.
        FoundInput{"EntityMarkupUnderADefaultNamespace", "add", "<db>\n</db>",
                   "<!DOCTYPE r [<!ENTITY m \"<b>x</b>\">]>"
                   "<r xmlns=\"urn:s\"><Project name=\"X\">&m;</Project></r>",
                   "<db>\n  <Project xmlns=\"urn:s\" name=\"X\"><b>x</b></Project>\n</db>"},
        FoundInput{"EntityMarkupWithABoundPrefix", "add", "<db>\n</db>",
                   "<!DOCTYPE s [<!ENTITY m \"<p:b>y</p:b>\">]>"
                   "<s xmlns:p=\"urn:p1\"><Project name=\"A\">&m;</Project></s>",
                   "<db>\n  <Project name=\"A\"><p:b xmlns:p=\"urn:p1\">y</p:b></Project>\n</db>"},
        FoundInput{"EntityMarkupWithAPrefixedAttribute", "add", "<db>\n</db>",
                   "<!DOCTYPE s [<!ENTITY m \"<p:b p:k='1'/>\">]>"
                   "<s xmlns:p=\"urn:p1\"><Project name=\"A\">&m;</Project></s>",
                   "<db>\n  <Project name=\"A\"><p:b xmlns:p=\"urn:p1\" p:k=\"1\"/></Project>\n"
                   "</db>"},
        // Attribute defaults of the source are written out; those of the target apply as they
        // are.
        FoundInput{"SourceAttributeDefault", "add", "<db>\n</db>",
                   "<!DOCTYPE s [<!ATTLIST Project ver CDATA \"2\">]><s><Project name=\"A\"/></s>",
                   "<db>\n  <Project name=\"A\" ver=\"2\"/>\n</db>"},
        FoundInput{"TargetAttributeDefault", "add",
                   "<!DOCTYPE db [<!ATTLIST c k CDATA \"v\">]><db>\n</db>",
                   "<s><Project name=\"A\"><c/></Project></s>",
                   "<!DOCTYPE db [<!ATTLIST c k CDATA \"v\">]><db>\n"
                   "  <Project name=\"A\"><c/></Project>\n</db>"},
        // So do the declared types of attributes: a tokenized value reads without its spaces.
        FoundInput{"SourceTokenizedAttribute", "add", "<db/>",
                   "<!DOCTYPE s [<!ATTLIST Other tag NMTOKEN #IMPLIED>]>"
                   "<s><Other name=\"D\" tag=\" a \"/></s>",
                   "<db><Other name=\"D\" tag=\"a\"/></db>"},
        FoundInput{"TargetTokenizedAttribute", "add",
                   "<!DOCTYPE db [<!ATTLIST Other tag NMTOKEN #IMPLIED>]><db/>",
                   "<s><Other name=\"D\" tag=\" a \"/></s>",
                   "<!DOCTYPE db [<!ATTLIST Other tag NMTOKEN #IMPLIED>]><db>"
                   "<Other name=\"D\" tag=\" a \"/></db>"},
        // A carriage return that an entity's declaration made stays one where it is replaced.
        FoundInput{"CarriageReturnInAnEntity", "add", "<db>\n</db>",
                   "<!DOCTYPE s [<!ENTITY co 'A &#13; B'>]><s><Project name='t'>&co;</Project></s>",
                   "<db>\n  <Project name=\"t\">A &#13; B</Project>\n</db>"},
        // A character that the target's encoding would write as another is a reference: EUC-JP
        // writes U+00A5 as its backslash; iconv's Shift_JIS reads its backslash and tilde as
        // U+00A5 and U+203E (Windows' is code page 932, which text_codec_test holds there).
        FoundInput{"YenSignIntoEucJp", "add", "<?xml version='1.0' encoding='EUC-JP'?><db>\n</db>",
                   "<s><Project name=\"A\" v=\"\xC2\xA5\">\xC2\xA5</Project></s>",
                   "<?xml version='1.0' encoding='EUC-JP'?><db>\n  <Project name=\"A\" "
                   "v=\"&#165;\">&#165;</Project>\n</db>"},
        FoundInput{"BackslashTildeAndYenIntoShiftJis", "add",
                   "<?xml version='1.0' encoding='Shift_JIS'?><db>\n</db>",
                   "<s><Project name=\"A\">\\~\xC2\xA5</Project></s>",
                   "<?xml version='1.0' encoding='Shift_JIS'?><db>\n  <Project "
                   "name=\"A\">&#92;&#126;\\</Project>\n</db>"},
        // Layout that left with a project is text where the nodes around its place leave too.
        FoundInput{"LayoutThatComesToStandInText", "remove",
                   "<db>x<Project name=\"B\"/> <Project name=\"A\"/>y</db>",
                   "<s><Project name=\"A\"/><Project name=\"B\"/></s>", "<db>x y</db>"},
        FoundInput{"LayoutNextToTheTextOfAReference", "remove",
                   "<!DOCTYPE db [<!ENTITY e \"y\">]><db>&e; <Project name=\"A\"/>z</db>",
                   "<s><Project name=\"A\"/></s>",
                   "<!DOCTYPE db [<!ENTITY e \"y\">]><db>&e; z</db>"},
        // What no reader that resolves namespaces could take is not moved; where it stands, it
        // is the file's own.
        FoundInput{"MovedPrefixThatNothingDeclares", "add", "<db>\n</db>",
                   "<s><Project name=\"A\"><p:x/></Project></s>", "",
                   "the moved project 'A' uses the namespace prefix 'p', which nothing declares"},
        FoundInput{"MovedAttributePrefixThatNothingDeclares", "add", "<db>\n</db>",
                   "<s xmlns:p=\"urn:p\"><Project name=\"A\"><p:x q:k=\"1\"/></Project></s>", "",
                   "the moved project 'A' uses the namespace prefix 'q', which nothing declares"},
        FoundInput{"EntityMarkupWithAPrefixNothingDeclares", "add", "<db>\n</db>",
                   "<!DOCTYPE s [<!ENTITY e \"<p:x/>\">]><s><Project name=\"A\">&e;</Project></s>",
                   "",
                   "the moved project 'A' refers to the entity 'e', whose markup uses a namespace "
                   "prefix that nothing declares where the reference stands"},
        FoundInput{"EntityMarkupWithANameThatIsNotQualified", "add", "<db>\n</db>",
                   "<!DOCTYPE s [<!ENTITY m \"<p:b :pk='1'>y</p:b>\">]><s xmlns:p=\"urn:p0\">"
                   "<Project name=\"A\">&m;</Project></s>",
                   "",
                   "the moved project 'A' refers to the entity 'm', whose markup has an element "
                   "or attribute name that is not a qualified name (a colon at its start or end, "
                   "or two colons) where the reference stands"},
        FoundInput{"NamespaceDeclaredWithAReference", "add", "<db/>",
                   "<!DOCTYPE s [<!ENTITY n 'urn:x'>]><s><Project name='A' xmlns='&n;'/></s>", "",
                   "the moved project 'A' declares a namespace with a reference to an entity"},
        FoundInput{"PrefixThatNothingDeclaresStaysWhereItIs", "remove",
                   "<db><p:x/><Project name=\"A\"/></db>", "<s><Project name=\"A\"/></s>",
                   "<db><p:x/></db>"},
        FoundInput{"WhatNamespacesForbidStaysWhereItIs", "add",
                   "<!DOCTYPE db [<!ENTITY m \"<?a:b?>\">]><db><Project name=\"A\" xmlns:q=''>"
                   "<x :k='1'/>&m;</Project></db>",
                   "<s><Project name=\"B\"/></s>",
                   "<!DOCTYPE db [<!ENTITY m \"<?a:b?>\">]><db><Project name=\"A\" xmlns:q=''>"
                   "<x :k='1'/>&m;</Project><Project name=\"B\"/></db>"}),
    [](const ::testing::TestParamInfo<FoundInput>& p) { return p.param.name; });

}  // namespace
}  // namespace tavo::testing
