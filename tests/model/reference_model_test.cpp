// The reference model says what the recommendations say, on one small pair per rule: namespaces
// of entity text, attribute defaults and types, root-level references, the walk's stops, and
// the cases it cannot tell. The canonical form writes a name as URI|local, a root's text run in
// brackets, and %XX for the characters it uses itself.
#include "tests/model/reference_model.h"

#include <string>

#include "gtest/gtest.h"

namespace tavo::model {
namespace {

struct ModelCase {
  const char* name;
  std::string target;
  std::string source;
  Mode mode;
  // The canonical form the saved target must have, or why the model cannot tell.
  const char* canonical_or_reason;
  bool may_refuse = false;
  bool no_change = false;
  Prediction::Result result = Prediction::Result::kSaved;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// UTF-16 without a mark reads as UTF-8 and is not well-formed; expat alone would take it.
const std::string kUtf16WithoutMark("<\0d\0b\0/\0>\0", 10);

std::string DeepEntities() {
  std::string doctype = "<!DOCTYPE s [<!ENTITY e0 'x'>";
  for (int i = 1; i <= 41; ++i) {
    doctype += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
  }
  return doctype + "]><s/>";
}
const std::string kDeepEntities = DeepEntities();

class ReferenceModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(ReferenceModelTest, SaysWhatTheRecommendationsSay) {
  const ModelCase& c = GetParam();
  const Outlook outlook = Predict(c.target, c.source, c.mode);
  if (!outlook.prediction) {
    EXPECT_EQ(outlook.reason, c.canonical_or_reason);
    return;
  }
  EXPECT_EQ(outlook.prediction->result, c.result);
  EXPECT_EQ(outlook.prediction->canonical, c.canonical_or_reason);
  EXPECT_EQ(outlook.prediction->may_refuse, c.may_refuse);
  EXPECT_EQ(outlook.prediction->no_change, c.no_change);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ReferenceModelTest,
    ::testing::Values(
        // Elements and attributes of an entity's text take the namespaces in scope where the
        // reference stands, also inside the text of another entity.
        ModelCase{"EntityTextUnderADefaultNamespace", "<db/>",
                  "<!DOCTYPE r [<!ENTITY m '<b>x</b>'>]>"
                  "<r xmlns='urn:s'><Project name='X'>&m;</Project></r>",
                  Mode::kAdd, "<|db><urn:s|Project |name=X><urn:s|b>x</></></>"},
        ModelCase{"EntityTextWithABoundPrefix", "<db/>",
                  "<!DOCTYPE s [<!ENTITY m \"<p:b p:k='1'>y</p:b>\">]>"
                  "<s xmlns:p='urn:p1'><Project name='A'>&m;</Project></s>",
                  Mode::kAdd, "<|db><|Project |name=A><urn:p1|b urn:p1|k=1>y</></></>"},
        ModelCase{"EntityInsideADeclarationOfEntityText", "<db/>",
                  "<!DOCTYPE s [<!ENTITY m '<b/>'><!ENTITY n \"<d xmlns='urn:d'>&m;</d>\">]>"
                  "<s><Project name='A'>&n;</Project></s>",
                  Mode::kAdd, "<|db><|Project |name=A><urn:d|d><urn:d|b></></></></>"},
        // Defaults of the source are what a project holds; those of the target apply to
        // what the target holds; a name from a default is a name.
        ModelCase{"SourceDefault", "<db/>",
                  "<!DOCTYPE s [<!ATTLIST Project ver CDATA '2'>]><s><Project name='A'/></s>",
                  Mode::kAdd, "<|db><|Project |name=A |ver=2></></>"},
        ModelCase{"TargetDefaultOnAMovedElement", "<!DOCTYPE db [<!ATTLIST c k CDATA 'v'>]><db/>",
                  "<s><Project name='A'><c/><c k='w'/></Project></s>", Mode::kAdd,
                  "<|db><|Project |name=A><|c |k=v></><|c |k=w></></></>"},
        ModelCase{"NameFromATargetDefault",
                  "<!DOCTYPE db [<!ATTLIST Project name CDATA 'A'>]>"
                  "<db><Project/><Project name='B'/></db>",
                  "<s><Project name='A'/></s>", Mode::kRemove, "<|db><|Project |name=B></></>"},
        ModelCase{"TargetTypeOtherThanCData",
                  "<!DOCTYPE db [<!ATTLIST Other tag NMTOKENS #IMPLIED>]><db/>",
                  "<s><Other name='D' tag=' a  b '/></s>", Mode::kAdd,
                  "<|db><|Other |name=D |tag=a%20b></></>"},
        // A reference written in a root is a node of its own: never matched in the target,
        // and the end of the walk in the source, whatever its text.
        ModelCase{"ProjectFromARootReferenceStays",
                  "<!DOCTYPE db [<!ENTITY p \"<Project name='A'/>\">]>"
                  "<db>&p;<Project name='A'/></db>",
                  "<s><Project name='A'/></s>", Mode::kRemove, "<|db><|Project |name=A></></>"},
        ModelCase{"EmptyReferenceEndsTheWalk", "<db><Project name='A'/></db>",
                  "<!DOCTYPE s [<!ENTITY w ''>]><s>&w;<Project name='A'/></s>", Mode::kRemove,
                  "<|db><|Project |name=A></></>", false, true},
        ModelCase{"EmptyCDataEndsTheWalk", "<db><Project name='A'/></db>",
                  "<s><![CDATA[]]><Project name='A'/></s>", Mode::kRemove,
                  "<|db><|Project |name=A></></>", false, true},
        ModelCase{"WhitespaceReferencesAreLayout", "<db><Project name='A'/></db>",
                  "<s>&#32;&#10;<Project name='A'/></s>", Mode::kRemove, "<|db></>"},
        ModelCase{"PreservedWhitespaceEndsTheWalk", "<db><Project name='A'/></db>",
                  "<s xml:space='preserve'> <Project name='A'/></s>", Mode::kRemove,
                  "<|db><|Project |name=A></></>", false, true},
        ModelCase{"OnlyTheFirstNamesakeGoes", "<db><Project name='A'/><Project name='A'/></db>",
                  "<s><Project name='A'/></s>", Mode::kRemove, "<|db><|Project |name=A></></>"},
        ModelCase{"AnyElementRemovesOnlyAProject",
                  "<db xmlns='urn:t'><Project name='A'/><p:Project xmlns:p='urn:t' name='A'/>"
                  "<Project name='A'/></db>",
                  "<s><p:Project xmlns:p='urn:p' name='A'/></s>", Mode::kAdd,
                  "<urn:t|db><urn:t|Project |name=A></><urn:t|Project |name=A></>"
                  "<urn:p|Project |name=A></></>"},
        ModelCase{"TextAroundRemovedProjects", "<db>x<Project name='B'/> <Project name='A'/>y</db>",
                  "<s><Project name='A'/><Project name='B'/></s>", Mode::kRemove,
                  "<|db>[x%20y]</>"},
        ModelCase{"EmptyName", "<db/>", "<s><Project name=''/></s>", Mode::kAdd, "", false, false,
                  Prediction::Result::kNameEmpty},
        // Names cannot be written as references: a target that cannot hold one may refuse.
        ModelCase{"NameALatin1TargetCannotHold", "<?xml version='1.0' encoding='ISO-8859-1'?><db/>",
                  "<s><\xCE\xA9 name='A'/></s>", Mode::kAdd, "<|db><|\xCE\xA9 |name=A></></>",
                  true},
        ModelCase{"TextALatin1TargetCannotHold", "<?xml version='1.0' encoding='ISO-8859-1'?><db/>",
                  "<s><Project name='A'>\xCE\xA9</Project></s>", Mode::kAdd,
                  "<|db><|Project |name=A>\xCE\xA9</></>"},
        // What the model cannot tell.
        ModelCase{"UndeclaredEntityInText", "<db/>",
                  "<!DOCTYPE s SYSTEM 'x.dtd'><s><Project name='A'>&u;</Project></s>", Mode::kAdd,
                  "the source: an entity that is not declared, behind an external DTD"},
        ModelCase{"UndeclaredEntityInAnAttribute", "<db/>",
                  "<!DOCTYPE s SYSTEM 'x.dtd'><s><Project name='A' v='&u;'/></s>", Mode::kAdd,
                  "the source: an entity that is not declared, behind an external DTD"},
        ModelCase{"ExternalEntity", "<db/>",
                  "<!DOCTYPE s [<!ENTITY x SYSTEM 'x.xml'>]><s><Project name='A'>&x;</Project></s>",
                  Mode::kAdd, "the source: an external entity"},
        ModelCase{"ParameterEntityReference", "<db/>",
                  "<!DOCTYPE s [<!ENTITY % p \"<!ENTITY e 'x'>\"> %p;]><s/>", Mode::kAdd,
                  "the source: a parameter entity reference in the internal subset"},
        ModelCase{"ByteOutsideTheEncoding",
                  "<?xml version='1.0' encoding='Shift_JIS'?><db>\x80</db>", "<s/>", Mode::kAdd,
                  "the target: a byte that cannot be decoded"},
        ModelCase{"Utf16WithoutItsMark", kUtf16WithoutMark, "<s/>", Mode::kAdd,
                  "the target: a zero byte at the start without a mark of UTF-16"},
        ModelCase{"EntitiesNestedPastTheLimit", "<db/>", kDeepEntities, Mode::kAdd,
                  "the source: entity references nested deeper than 40"},
        ModelCase{"VersionOtherThan10", "<?xml version='1.1'?><db/>", "<s/>", Mode::kAdd,
                  "the target: an XML declaration of a version other than 1.0"},
        ModelCase{"PrefixedTargetDefault",
                  "<!DOCTYPE db [<!ATTLIST c p:k CDATA '1'>]><db xmlns:p='urn:p'/>",
                  "<s><Project name='A'><c/></Project></s>", Mode::kAdd,
                  "the target: a default of a prefixed attribute, on an element a project brings"}),
    [](const ::testing::TestParamInfo<ModelCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tavo::model
