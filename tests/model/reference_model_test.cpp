// The reference model says what the recommendations say, on one small pair per rule: namespaces
// of entity text, attribute defaults and types, root-level references, the walk's stops, and
// the cases it cannot tell. The canonical form writes a name as URI|local, a root's text run in
// brackets, and %XX for the characters it uses itself.
#include "tests/model/reference_model.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/encode.h"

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
  // The root's runs of text that are not whitespace only, whole.
  std::vector<std::string> root_text = {};
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

// UTF-16 without a mark reads as UTF-8 and is not well-formed; expat alone would take it.
const std::string kUtf16WithoutMark("<\0d\0b\0/\0>\0", 10);

std::string DeepEntities() {
  std::string doctype = "<!DOCTYPE s [<!ENTITY e0 'x'>";
  for (int i = 1; i <= 65; ++i) {
    doctype += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i - 1) + ";'>";
  }
  return doctype + "]><s/>";
}
const std::string kDeepEntities = DeepEntities();

// Elements nested past the depth that a reader takes.
std::string Nested() {
  std::string open, close;
  for (int i = 0; i < 2100; ++i) {
    open += "<b>";
    close += "</b>";
  }
  return open + close;
}
const std::string kNested = Nested();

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
  EXPECT_EQ(outlook.prediction->root_text, c.root_text);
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
        ModelCase{"TextAroundRemovedProjects",
                  "<db>x<Project name='B'/> <Project name='A'/>y</db>",
                  "<s><Project name='A'/><Project name='B'/></s>",
                  Mode::kRemove,
                  "<|db>[x%20y]</>",
                  false,
                  false,
                  Prediction::Result::kSaved,
                  {"x y"}},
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
        ModelCase{"ByteOutsideTheEncoding",
                  "<?xml version='1.0' encoding='Shift_JIS'?><db>\x80</db>", "<s/>", Mode::kAdd,
                  "the target: a byte that cannot be decoded"},
        ModelCase{"Utf16WithoutItsMark", kUtf16WithoutMark, "<s/>", Mode::kAdd,
                  "the target: a zero byte at the start without a mark of UTF-16"},
        ModelCase{"EntitiesNestedPastTheLimit", "<db/>", kDeepEntities, Mode::kAdd,
                  "the source: entity references nested deeper than 64"},
        ModelCase{"VersionOtherThan10", "<?xml version='1.1'?><db/>", "<s/>", Mode::kAdd,
                  "the target: an XML declaration of a version other than 1.0"},
        ModelCase{"PrefixedTargetDefault",
                  "<!DOCTYPE db [<!ATTLIST c p:k CDATA '1'>]><db xmlns:p='urn:p'/>",
                  "<s><Project name='A'><c/></Project></s>", Mode::kAdd,
                  "the target: a default of a prefixed attribute, on an element a project brings"}),
    [](const ::testing::TestParamInfo<ModelCase>& param) { return param.param.name; });

constexpr Prediction::Result kRefused = Prediction::Result::kRefused;
constexpr Prediction::Result kSaved = Prediction::Result::kSaved;
const std::string kUnread = "<!ENTITY % x SYSTEM 'x.dtd'> %x; ";
const std::string kIdTarget =
    "<!DOCTYPE db [<!ATTLIST Project id ID #IMPLIED>]><db><Project name='A' id='i1'/></db>";

// The edges of the DTD and of the namespace rules, where libxml2 reads otherwise.
INSTANTIATE_TEST_SUITE_P(
    Edges, ReferenceModelTest,
    ::testing::Values(
        // After a parameter entity that is not read, entity and attribute-list declarations are
        // not processed, unless the document is standalone; the text of an entity declared
        // there is not known, so a project that refers to it cannot move, and a name leaves
        // the reference out.
        ModelCase{"UnreadParameterEntityHidesADefault", "<db/>",
                  "<!DOCTYPE s [" + kUnread +
                      "<!ATTLIST Project v CDATA 'dv'>]>"
                      "<s><Project name='A'/></s>",
                  Mode::kAdd, "<|db><|Project |name=A></></>"},
        ModelCase{"UnreadParameterEntityHidesATargetDefaultName",
                  "<!DOCTYPE r [" + kUnread +
                      "<!ATTLIST Project name CDATA 'A'>]>"
                      "<r><Project/></r>",
                  "<s><Project name='A'/></s>", Mode::kRemove, "<|r><|Project></></>", false, true},
        ModelCase{"UnreadParameterEntityHidesARootNamespaceDefault",
                  "<!DOCTYPE r [" + kUnread + "<!ATTLIST r xmlns CDATA 'urn:d'>]><r/>",
                  "<s><Project name='A'/></s>", Mode::kAdd, "<|r><|Project |name=A></></>"},
        ModelCase{"StandaloneKeepsDeclarationsAfterAnUnreadOne", "<db/>",
                  "<?xml version='1.0' standalone='yes'?><!DOCTYPE s [" + kUnread +
                      "<!ATTLIST Project v CDATA 'dv'>]><s><Project name='A'/></s>",
                  Mode::kAdd, "<|db><|Project |name=A |v=dv></></>"},
        // libxml2 refuses such a file: a reader disagreement the model does not judge.
        ModelCase{"UndeclaredParameterEntity", "<db/>", "<!DOCTYPE s [%u;]><s/>", Mode::kAdd,
                  "the source: a parameter entity that nothing declares"},
        ModelCase{"FragmentInASystemIdentifier", "<db/>",
                  "<!DOCTYPE s [<!ENTITY e SYSTEM 'e.xml#part'>]><s/>", Mode::kAdd,
                  "the source: a system identifier that libxml2 refuses"},
        ModelCase{"StandaloneParameterEntityWhoseSystemIdentifierIsNoUri", "<db/>",
                  "<?xml version='1.0' standalone='yes'?>"
                  "<!DOCTYPE s [<!ENTITY % x SYSTEM 'my file.dtd'> %x;]><s/>",
                  Mode::kAdd, "the source: a system identifier that libxml2 refuses"},
        ModelCase{"EntityDeclaredAfterAnUnreadOneCannotMove", "<db/>",
                  "<!DOCTYPE s [" + kUnread +
                      "<!ENTITY e 'x'>]>"
                      "<s><Project name='A'>&e;</Project></s>",
                  Mode::kAdd, "", false, false, kRefused},
        ModelCase{"EntityDeclaredAfterAnUnreadOneInAnAttribute", "<db/>",
                  "<!DOCTYPE s [" + kUnread + "<!ENTITY e 'x'>]><s><Project name='A' v='&e;'/></s>",
                  Mode::kAdd, "", false, false, kRefused},
        ModelCase{"NameFromAnEntityDeclaredAfterAnUnreadOne", "<db><Project name='x'/></db>",
                  "<!DOCTYPE s [" + kUnread + "<!ENTITY e 'y'>]><s><Project name='x&e;'/></s>",
                  Mode::kRemove, "<|db></>"},
        ModelCase{"NameOfOnlyAnUnknownEntity", "<db><Project name='x'/></db>",
                  "<!DOCTYPE s SYSTEM 'x.dtd'><s><Project name='&u;'/></s>", Mode::kRemove, "",
                  false, false, Prediction::Result::kNameEmpty},
        ModelCase{"UnknownEntityInATargetName",
                  "<!DOCTYPE db SYSTEM 'x.dtd'><db><Project name='a&u;'/></db>",
                  "<s><Project name='a'/></s>", Mode::kRemove, "<|db></>"},
        ModelCase{"InternalParameterEntityDeclarationsApply", "<db/>",
                  "<!DOCTYPE s [<!ENTITY % d \"<!ENTITY e 'pe'><!ATTLIST Project v CDATA 'dv'>\">"
                  " %d;]><s><Project name='A'>&e;</Project></s>",
                  Mode::kAdd, "<|db><|Project |name=A |v=dv>pe</></>"},
        ModelCase{"UndeclaredEntityBehindAnExternalSubset", "<db/>",
                  "<!DOCTYPE s SYSTEM 'x.dtd'><s><Project name='A'>&u;</Project></s>", Mode::kAdd,
                  "", false, false, kRefused},
        ModelCase{"UndeclaredEntityStaysInATarget",
                  "<!DOCTYPE db SYSTEM 'x.dtd'><db><Other v='a&u;'>&u;</Other></db>",
                  "<s><Project name='A'/></s>", Mode::kAdd,
                  "<|db><|Other |v=a>&?u;</><|Project |name=A></></>"},
        ModelCase{"ExternalEntityCannotMove", "<db/>",
                  "<!DOCTYPE s [<!ENTITY x SYSTEM 'x.xml'>]><s><Project name='A'>&x;</Project></s>",
                  Mode::kAdd, "", false, false, kRefused},
        // Tokenized types fold what references give them, in values and in defaults, also in
        // a name.
        ModelCase{"TokenizedValueFromAReference", "<!DOCTYPE db [<!ENTITY n ' x '>]><db/>",
                  "<!DOCTYPE s [<!ENTITY n ' x '><!ATTLIST Project v NMTOKEN #IMPLIED>]>"
                  "<s><Project name='A' v='&n;'/></s>",
                  Mode::kAdd, "<|db><|Project |name=A |v=x></></>"},
        ModelCase{"TokenizedDefaultWithAReference", "<db/>",
                  "<!DOCTYPE s [<!ENTITY e ' a  b '><!ATTLIST Project v NMTOKENS '&e;'>]>"
                  "<s><Project name='A'/></s>",
                  Mode::kAdd, "<|db><|Project |name=A |v=a%20b></></>"},
        ModelCase{"TargetTokenizedDefaultWithAReference",
                  "<!DOCTYPE db [<!ENTITY e ' x '><!ATTLIST Project v NMTOKEN '&e;'>]><db/>",
                  "<s><Project name='A'/></s>", Mode::kAdd, "<|db><|Project |name=A |v=x></></>"},
        ModelCase{"EnumerationAndNotation", "<db/>",
                  "<!DOCTYPE s [<!NOTATION n SYSTEM 'n'><!ENTITY k 'n'>"
                  "<!ATTLIST Project v NOTATION (n) #IMPLIED w (a|b) ' b '>]>"
                  "<s><Project name='A' v=' &k; '/></s>",
                  Mode::kAdd, "<|db><|Project |name=A |v=n |w=b></></>"},
        ModelCase{"TokenizedNameInTheTarget",
                  "<!DOCTYPE db [<!ATTLIST Project name NMTOKEN #IMPLIED>]>"
                  "<db><Project name=' A '/></db>",
                  "<s><Project name='A'/></s>", Mode::kRemove, "<|db></>"},
        ModelCase{"TokenizedNameInTheSource", "<db><Project name='B'/></db>",
                  "<!DOCTYPE s [<!ENTITY b ' B '><!ATTLIST Project name ID #IMPLIED>]>"
                  "<s><Project name='&b;'/></s>",
                  Mode::kAdd, "<|db><|Project |name=B></></>"},
        // A character reference in an entity's text is read where the entity is: in an
        // attribute value its white space stays what it is.
        ModelCase{"CharacterReferenceToATabInAnEntity", "<db/>",
                  "<!DOCTYPE s [<!ENTITY t 'a&#38;#9;b'>]><s><Project name='A' v='&t;'/></s>",
                  Mode::kAdd, "<|db><|Project |name=A |v=a\tb></></>"},
        ModelCase{"CharacterReferenceToALineFeedInAName",
                  "<db><Project name='a&#10;b'/><Project name='a b'/></db>",
                  "<!DOCTYPE s [<!ENTITY n 'a&#38;#10;b'>]><s><Project name='&n;'/></s>",
                  Mode::kRemove, "<|db><|Project |name=a%20b></></>"},
        // Two attributes of one expanded name, or a prefix that nothing binds: not
        // namespace-well-formed, so such a project cannot move; the walk still reads its name.
        ModelCase{"TwoPrefixesOfOneNamespace", "<db/>",
                  "<s xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N' a:x='1' b:x='2'/></s>",
                  Mode::kAdd, "", false, false, kRefused},
        ModelCase{"TwoPrefixesOfOneNamespaceThroughADefault", "<db/>",
                  "<!DOCTYPE s [<!ATTLIST Project b:x CDATA '2'>]>"
                  "<s xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N' a:x='1'/></s>",
                  Mode::kAdd, "", false, false, kRefused},
        ModelCase{"TwoPrefixesOfOneNamespaceRemoved", "<db><Project name='N'/></db>",
                  "<s xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N' a:x='1' b:x='2'/></s>",
                  Mode::kRemove, "<|db></>"},
        ModelCase{"TwoPrefixesOfOneNamespaceAfterTheWalk", "<db/>",
                  "<s xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N'/><!-- end -->"
                  "<Project name='M' a:x='1' b:x='2'/></s>",
                  Mode::kAdd, "<|db><|Project |name=N></></>"},
        ModelCase{"NameCheckedBeforeARefusal", "<db/>",
                  "<s xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N' a:x='1' b:x='2'/>"
                  "<Project/></s>",
                  Mode::kAdd, "", false, false, Prediction::Result::kNameEmpty},
        // Such a project moves as any other, and a later namesake takes it out again: only one
        // that would be written is refused. The walk of a removal moves nothing.
        ModelCase{"NotNamespaceWellFormedThenItsNamesake", "<db/>",
                  "<s xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N' a:x='1' b:x='2'/>"
                  "<Project name='N' v='2'/></s>",
                  Mode::kAdd, "<|db><|Project |name=N |v=2></></>"},
        ModelCase{"NamesakeThenNotNamespaceWellFormed", "<db/>",
                  "<s xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N' v='2'/>"
                  "<Project name='N' a:x='1' b:x='2'/></s>",
                  Mode::kAdd, "", false, false, kRefused},
        ModelCase{"UnboundPrefixThenItsNamesake", "<db><Project name='N' t='1'/></db>",
                  "<s><Project name='N' u:k='1'/><Project name='N'/></s>", Mode::kAdd,
                  "<|db><|Project |name=N></></>"},
        ModelCase{"UnknownEntityThenItsNamesake", "<db/>",
                  "<!DOCTYPE s SYSTEM 'x.dtd'><s><Project name='N'>&u;</Project>"
                  "<Project name='N'/></s>",
                  Mode::kAdd, "<|db><|Project |name=N></></>"},
        ModelCase{"OnlyAProjectTakesOutAnUnboundPrefix", "<db/>",
                  "<s><Other name='N' u:k='1'/><Project name='N'/></s>", Mode::kAdd, "", false,
                  false, kRefused},
        ModelCase{"NothingIsRefusedOnRemove",
                  "<db><Project name='N'/><Project name='M'/><Project name='K'/></db>",
                  "<!DOCTYPE s SYSTEM 'x.dtd'><s><Project name='N' u:k='1'/>"
                  "<Project name='M'>&u;</Project></s>",
                  Mode::kRemove, "<|db><|Project |name=K></></>"},
        // What the namespace reading cannot take in still counts for the limits.
        ModelCase{"DepthOfAProjectNotNamespaceWellFormed", "<db/>",
                  "<s><Project name='A' u:k='1'>" + kNested + "</Project><Project name='A'/></s>",
                  Mode::kAdd, "the source: elements nested deeper than 2,048 levels"},
        ModelCase{"DepthAfterAShortReferenceNotNamespaceWellFormed", "<db/>",
                  "<!DOCTYPE s [<!ENTITY q '<p:b/>'>]><s><Project name='A'/>&q;"
                  "<Project name='B'>" +
                      kNested + "</Project></s>",
                  Mode::kRemove, "the source: elements nested deeper than 2,048 levels"},
        // An entity's text that is not well-formed where it is used is no namespace error.
        ModelCase{"EntityTextNotWellFormed", "<db><Project name='A'/></db>",
                  "<!DOCTYPE s [<!ENTITY e '<a>'>]><s><Project name='A'>&e;</Project></s>",
                  Mode::kRemove, "the source: expat refuses it: asynchronous entity"},
        ModelCase{"UnboundPrefixInEntityText", "<db/>",
                  "<!DOCTYPE s [<!ENTITY m '<q:b/>'>]><s><Project name='N'>&m;</Project></s>",
                  Mode::kAdd, "", false, false, kRefused},
        // In the target such a child stays as its bytes, and can be removed by its name.
        ModelCase{"TwoPrefixesOfOneNamespaceInATarget",
                  "<db xmlns:a='urn:1' xmlns:b='urn:1'>t <Other a:x='1' b:x='2'/> u</db>",
                  "<s><Project name='N'/></s>",
                  Mode::kAdd,
                  "<|db>[t]<!%3COther%20a:x%3D'1'%20b:x%3D'2'/%3E!>[u]<|Project |name=N></></>",
                  false,
                  false,
                  kSaved,
                  {"t ", " u"}},
        ModelCase{"TwoPrefixesOfOneNamespaceRemovedFromATarget",
                  "<db xmlns:a='urn:1' xmlns:b='urn:1'><Project name='N' a:x='1' b:x='2'/>"
                  "<Project name='M'><p:x/></Project></db>",
                  "<s><Project name='N'/></s>", Mode::kRemove,
                  "<|db><!%3CProject%20name%3D'M'%3E%3Cp:x/%3E%3C/Project%3E!></>"},
        ModelCase{
            "TwoPrefixesOfOneNamespaceInAUtf16Target",
            "\xFF\xFE" + testing::Encode("<db xmlns:a='u' xmlns:b='u'><c a:x='1' b:x='2'/></db>",
                                         "UTF-16LE"),
            "<s/>", Mode::kAdd, "<|db><!%3Cc%20a:x%3D'1'%20b:x%3D'2'/%3E!></>", false, true},
        ModelCase{
            "UnboundPrefixFromAShortReferenceInATarget",
            "<!DOCTYPE db [<!ENTITY q '<p:b/>'>]><db>&q;</db>", "<s/>", Mode::kAdd,
            "the target: a reference at the root to markup that is not namespace-well-formed"},
        // An ID that the target holds cannot come in a second time; one that leaves with the
        // project it replaces can.
        ModelCase{
            "IdTheTargetHolds",
            "<!DOCTYPE db [<!ATTLIST Project id ID #IMPLIED>]><db><Project name='A' id='i1'/></db>",
            "<s><Project name='B' id='i1'/></s>", Mode::kAdd, "", false, false, kRefused},
        ModelCase{
            "IdOfTheReplacedProject",
            "<!DOCTYPE db [<!ATTLIST Project id ID #IMPLIED>]><db><Project name='A' id='i1'/></db>",
            "<s><Project name='A' id='i1'/></s>", Mode::kAdd,
            "<|db><|Project |id=i1 |name=A></></>"},
        ModelCase{
            "IdFoldedOnANestedElement",
            "<!DOCTYPE db [<!ATTLIST sub id ID #IMPLIED>]><db><Other><sub id='x'/></Other></db>",
            "<s><Project name='B'><sub id=' x '/></Project></s>", Mode::kAdd, "", false, false,
            kRefused},
        // Held on the final state: an ID goes with the project that a later namesake replaces,
        // and a name that fails is told before any ID.
        ModelCase{"IdOfAProjectItsNamesakeReplaces", kIdTarget,
                  "<s><Project name='B' id='i1'/><Project name='B'/></s>", Mode::kAdd,
                  "<|db><|Project |id=i1 |name=A></><|Project |name=B></></>"},
        ModelCase{"IdFreedByALaterProject", kIdTarget,
                  "<s><Project name='B' id='i1'/><Project name='A'/></s>", Mode::kAdd,
                  "<|db><|Project |id=i1 |name=B></><|Project |name=A></></>"},
        ModelCase{"IdBeforeAnEmptyName", kIdTarget,
                  "<s><Project name='B' id='i1'/><Project name=''/></s>", Mode::kAdd, "", false,
                  false, Prediction::Result::kNameEmpty},
        // A child that is not namespace-well-formed holds IDs as every other, also in entity
        // text, and takes them along when it goes.
        ModelCase{"IdOfAChildNotNamespaceWellFormed",
                  "<!DOCTYPE db [<!ATTLIST sub id ID #IMPLIED><!ENTITY m \"<sub id='x'/>\">]>"
                  "<db><Other u:k='1'>&m;</Other></db>",
                  "<s><Other name='B'><sub id=' x '/></Other></s>", Mode::kAdd, "", false, false,
                  kRefused},
        ModelCase{"IdLeavesWithAChildNotNamespaceWellFormed",
                  "<!DOCTYPE db [<!ATTLIST sub id ID #IMPLIED>]>"
                  "<db><Project name='A' u:k='1'><sub id='x'/></Project></db>",
                  "<s><Project name='A'><sub id='x'/></Project></s>", Mode::kAdd,
                  "<|db><|Project |name=A><|sub |id=x></></></>"},
        ModelCase{"IdsTwiceInTheTargetAreItsOwn",
                  "<!DOCTYPE db [<!ATTLIST Other id ID #IMPLIED>]>"
                  "<db><Other id='x'/><Other id='x'/></db>",
                  "<s><Project name='B' id='x'/></s>", Mode::kAdd,
                  "<|db><|Other |id=x></><|Other |id=x></><|Project |id=x |name=B></></>"},
        // Root-level text keeps the whitespace around it: what was layout of a removed project
        // becomes part of the text it now joins.
        ModelCase{"RootTextJoinedOnRemove",
                  "<r>\n  <Project name=\"A\"/> tail\n</r>",
                  "<s><Project name='A'/></s>",
                  Mode::kRemove,
                  "<|r>[tail]</>",
                  false,
                  false,
                  kSaved,
                  {"\n   tail\n"}},
        ModelCase{"RootTextBeforeAnAddedProject",
                  "<r>\n  <Project name=\"A\"/>\n  tail text\n</r>",
                  "<s><Project name='N'/></s>",
                  Mode::kAdd,
                  "<|r><|Project |name=A></>[tail%20text]<|Project |name=N></></>",
                  false,
                  false,
                  kSaved,
                  {"\n  tail text\n"}}),
    [](const ::testing::TestParamInfo<ModelCase>& param) { return param.param.name; });

// A saved target keeps each run of root-level text; a moved project's layout may only add
// whitespace at its ends.
TEST(RootTextFaultTest, AllowsLayoutAtTheEndsOnly) {
  Prediction prediction;
  prediction.root_text = {"\n  tail text\n"};
  struct Row {
    std::vector<std::string> saved;
    bool kept;
  };
  const Row rows[] = {
      {{"\n  tail text\n"}, true},
      {{"\n  tail text\n\n  "}, true},
      {{"\n\n  tail text\n"}, true},
      {{"\n  tail text"}, false},
      {{" tail text\n"}, false},
      {{"\n  tail  text\n"}, false},
      {{}, false},
  };
  for (const Row& row : rows) {
    SavedReading saved;
    saved.root_text = row.saved;
    EXPECT_EQ(RootTextFault(prediction, saved).empty(), row.kept)
        << (row.saved.empty() ? "" : row.saved[0]);
  }
}

}  // namespace
}  // namespace tavo::model
