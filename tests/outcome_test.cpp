// What one run of the tool makes of a target and a source: the bytes it saves, or the cause it
// names for what it refuses. The layout around text that ends or starts the root's content, the
// tool's own limits on what a file may hold (each just under and just over), and the saves that
// the target's encoding refuses.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/messages.h"
#include "tests/process.h"

namespace tavo::testing {
namespace {

// A file's text: `head`, then `unit` `count` times, then `tail`; made when the case runs, as some
// are tens of megabytes.
struct Text {
  Text(const char* text) : head(text) {}             // NOLINT: a plain text reads best as a string
  Text(std::string text) : head(std::move(text)) {}  // NOLINT
  Text(std::string h, std::string u, std::size_t n, std::string t)
      : head(std::move(h)), unit(std::move(u)), count(n), tail(std::move(t)) {}
  std::string Make() const {
    std::string text = head;
    text.reserve(head.size() + unit.size() * count + tail.size());
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text + tail;
  }
  std::string head, unit;
  std::size_t count = 0;
  std::string tail;
};

enum class Saved { kAs, kRefused, kTargetRefused };

struct Case {
  std::string label;
  Text target;
  Text source;
  std::string mode;
  // kAs: the run succeeds and the target is then `expected` (empty: whatever it saved). Else the
  // run fails with the message of a refused save or of a target that does not load, TARGET
  // keeps its bytes, and `expected` is the cause line; with `anywhere`, after the file's name
  // and any position.
  Saved saved;
  std::string expected = "";
  bool anywhere = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class OutcomeTest : public ::testing::TestWithParam<Case> {};

TEST_P(OutcomeTest, SavesTheExpectedBytesOrNamesWhyNot) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string target = c.target.Make();
  dir.Write("t.xml", target);
  dir.Write("s.xml", c.source.Make());
  const RunResult run = RunTool({c.mode, "t.xml", "s.xml"}, InDir(dir));
  if (c.saved == Saved::kAs) {
    EXPECT_EQ(WithoutSummary(run.err), kSuccess);
    EXPECT_EQ(run.status, 0);
    if (!c.expected.empty()) {
      EXPECT_EQ(dir.Read("t.xml"), c.expected);
    }
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(dir.Read("t.xml") == target) << "the target was changed";
  const std::string message = c.saved == Saved::kRefused ? "Could not save 't.xml'."
                                                         : "Couldn't load target xml file (t.xml)";
  if (!c.anywhere) {
    EXPECT_EQ(run.err, Failure(message, c.expected));
    return;
  }
  EXPECT_EQ(WithoutCause(run.err), Failure(message));
  const std::string cause = run.err.substr(WithoutCause(run.err).size());
  EXPECT_TRUE(cause.starts_with("tavo-projects: t.xml:")) << cause;
  EXPECT_TRUE(cause.ends_with(": " + c.expected + "\n")) << cause;
}

const char kAddN[] = "<s><Project name=\"N\"/></s>";
const char kA[] = "<s><Project name=\"A\"/></s>";
// Entities that stand for text, for text in CDATA and for an element.
const std::string kEntities =
    "<!DOCTYPE r [<!ENTITY e \"alpha\"><!ENTITY c \"<![CDATA[x]]>\"><!ENTITY m \"<Other/>\">]>";

INSTANTIATE_TEST_SUITE_P(
    TextAtTheEdges, OutcomeTest,
    ::testing::Values(
        // Text's whitespace is its own: an appended project follows the text as it stands, and
        // the end tag keeps its line.
        Case{"AddAfterText", "<r>\n  <Project name=\"A\"/>\n  tail text\n</r>", kAddN, "add",
             Saved::kAs, "<r>\n  <Project name=\"A\"/>\n  tail text\n<Project name=\"N\"/>\n</r>"},
        Case{"AddAfterTextBeforeAnIndentedEndTag",
             "<r>\n  <Project name=\"A\"/>\n  tail text\n  </r>", kAddN, "add", Saved::kAs,
             "<r>\n  <Project name=\"A\"/>\n  tail text\n  <Project name=\"N\"/>\n  </r>"},
        Case{"AddAfterTextWithCarriageReturns",
             "<r>\r\n  <Project name=\"A\"/>\r\n  tail text\r\n</r>", kAddN, "add", Saved::kAs,
             "<r>\r\n  <Project name=\"A\"/>\r\n  tail text\r\n<Project name=\"N\"/>\r\n</r>"},
        Case{"AddAfterTextOnOneLine", "<r><Project name=\"A\"/>tail</r>", kAddN, "add", Saved::kAs,
             "<r><Project name=\"A\"/>tail<Project name=\"N\"/></r>"},
        Case{"AddAfterElementsStillIndents", "<r>\n  <Project name=\"A\"/>\n</r>", kAddN, "add",
             Saved::kAs, "<r>\n  <Project name=\"A\"/>\n  <Project name=\"N\"/>\n</r>"},
        // What a removed project leaves that runs into text is that text's.
        Case{"RemoveBeforeText", "<r>\n  <Project name=\"A\"/> tail\n</r>", kA, "remove",
             Saved::kAs, "<r>\n   tail\n</r>"},
        Case{"RemoveBeforeTextAndAddAgain", "<r>\n  <Project name=\"A\"/> tail\n</r>", kA, "add",
             Saved::kAs, "<r>\n   tail\n<Project name=\"A\"/>\n</r>"},
        Case{"RemoveAfterText", "<r>tail\n  <Project name=\"A\"/>\n</r>", kA, "remove", Saved::kAs,
             "<r>tail\n  \n</r>"},
        Case{"RemoveBetweenElementsTakesItsLine",
             "<r>\n  <Project name=\"B\"/>\n  <Project name=\"A\"/>\n</r>", kA, "remove",
             Saved::kAs, "<r>\n  <Project name=\"B\"/>\n</r>"},
        // Text runs on through references and CDATA: whitespace anywhere in a run that is not
        // all whitespace is the text's, whichever node of the parser holds it.
        Case{"AddAfterAReference", kEntities + "<r>\n  <Project name=\"A\"/>&#32;&e;\n\t</r>",
             kAddN, "add", Saved::kAs,
             kEntities + "<r>\n  <Project name=\"A\"/>&#32;&e;\n\t<Project name=\"N\"/>\n\t</r>"},
        Case{"AddAfterACharacterReference",
             kEntities + "<r>\n  <Project name=\"A\"/>&e;&#32;\n</r>", kAddN, "add", Saved::kAs,
             kEntities + "<r>\n  <Project name=\"A\"/>&e;&#32;\n<Project name=\"N\"/>\n</r>"},
        Case{"AddAfterCDataOfAReference", kEntities + "<r>\n  <Project name=\"A\"/>\n  &c;\n\t</r>",
             kAddN, "add", Saved::kAs,
             kEntities + "<r>\n  <Project name=\"A\"/>\n  &c;\n\t<Project name=\"N\"/>\n\t</r>"},
        // A reference that stands for an element ends the run, as the element would.
        Case{"AddAfterAReferenceToAnElement",
             kEntities + "<r>\n  <Project name=\"A\"/>\n  &m;\n</r>", kAddN, "add", Saved::kAs,
             kEntities + "<r>\n  <Project name=\"A\"/>\n  &m;\n  <Project name=\"N\"/>\n</r>"},
        Case{"RemoveAfterAReference", kEntities + "<r>&e;\n  <Project name=\"A\"/>\n</r>", kA,
             "remove", Saved::kAs, kEntities + "<r>&e;\n  \n</r>"},
        Case{"RemoveBeforeCDataOfAReference",
             kEntities + "<r>\n  <Project name=\"A\"/>&#32;&c;</r>", kA, "remove", Saved::kAs,
             kEntities + "<r>\n  &#32;&c;</r>"},
        // The layout before the end tag, ahead of which projects were appended, runs into text
        // once the element between them goes; so does layout that left before an element.
        Case{"AddAfterTextThenReplaceTheLast", "<r>\n  tail text<Project name=\"A\"/>\n</r>",
             "<s><Project name=\"N\"/><Project name=\"A\"/></s>", "add", Saved::kAs,
             "<r>\n  tail text\n<Project name=\"N\"/><Project name=\"A\"/>\n</r>"},
        Case{"AddAfterTextThenReplaceTheLastTwo",
             "<r>text<Project name=\"A\"/>\n  <Project name=\"B\"/>\n</r>",
             "<s><Project name=\"N\"/><Project name=\"B\"/><Project name=\"A\"/></s>", "add",
             Saved::kAs,
             "<r>text\n  \n\n  <Project name=\"N\"/>\n  <Project name=\"B\"/>\n  <Project "
             "name=\"A\"/>\n</r>"},
        Case{"AddAfterTextThenReplaceWhatWasAppended", "<r>text<Project name=\"A\"/>\n</r>",
             "<s><Project name=\"N\"/><Project name=\"N\"/><Project name=\"A\"/></s>", "add",
             Saved::kAs, "<r>text\n<Project name=\"N\"/><Project name=\"A\"/>\n</r>"},
        // Layout the run made before what it appended is no text of the file: once that project
        // is replaced it is not kept, where it would run into text.
        Case{"ReplaceWhatWasAppendedThenTheLastTwoBeforeACharacterReference",
             "<r>x\n<Project name=\"A\"/>\n<Project name=\"A\"/>&#32;</r>",
             "<s><Project name=\"N\"/><Project name=\"N\"/><Project name=\"A\"/><Project "
             "name=\"A\"/></s>",
             "add", Saved::kAs,
             "<r>x\n\n&#32;\n<Project name=\"N\"/>\n<Project name=\"A\"/>\n<Project "
             "name=\"A\"/></r>"},
        Case{"RemoveTheLastTwoAfterText",
             "<r> <![CDATA[x]]> <Project name=\"B\"/>\n  <Project name=\"A\"/></r>",
             "<s><Project name=\"A\"/><Project name=\"B\"/></s>", "remove", Saved::kAs,
             "<r> <![CDATA[x]]> \n  </r>"},
        Case{"ReplaceTheLastTwoAfterText",
             "<r>text<Project name=\"A\"/>\n  <Project name=\"B\"/></r>",
             "<s><Project name=\"B\"/><Project name=\"A\"/></s>", "add", Saved::kAs,
             "<r>text\n  <Project name=\"B\"/><Project name=\"A\"/></r>"},
        Case{"RemoveTheLayoutBeforeAnElementAndTheElementAfterText",
             "<r>text<Project name=\"A\"/>\n  <Project name=\"B\"/><Other/>\n</r>",
             "<s><Project name=\"B\"/><Project name=\"A\"/></s>", "remove", Saved::kAs,
             "<r>text\n  <Other/>\n</r>"}),
    [](const ::testing::TestParamInfo<Case>& p) { return p.param.label; });

constexpr std::size_t kValue = 64u << 20;
constexpr std::size_t kName = 10'000'000;

// Elements `n` deep, the root included.
Text Nested(int n) {
  std::string closing;
  for (int i = 1; i < n; ++i) closing += "</a>";
  return Text("<r>", "<a>", static_cast<std::size_t>(n - 1), closing + "</r>");
}

// A source whose project holds elements down to the limit of depth.
Text DeepProject(const std::string& prolog) {
  std::string closing;
  for (int i = 0; i < 2046; ++i) closing += "</a>";
  return Text(prolog + "<s><Project name=\"d\">", "<a>", 2046, closing + "</Project></s>");
}

// Elements from two entities, one inside the other: `outer` and 1,000 levels deep, in a project.
Text DeepEntities(int outer, const std::string& root = "r") {
  std::string inner = "<!ENTITY in '";
  for (int i = 0; i < 1000; ++i) inner += "<a>";
  inner += "x";
  for (int i = 0; i < 1000; ++i) inner += "</a>";
  std::string out = "<!ENTITY out '";
  for (int i = 0; i < outer; ++i) out += "<b>";
  out += "&in;";
  for (int i = 0; i < outer; ++i) out += "</b>";
  return "<!DOCTYPE " + root + " [" + inner + "'>" + out + "'>]><" + root +
         "><Project name=\"d\">&out;</Project></" + root + ">";
}

// A chain of `n` entities, each referring to the one before, used once.
Text Chain(int n) {
  std::string doc = "<!DOCTYPE r [<!ENTITY e0 \"x\">";
  for (int i = 1; i <= n; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
  }
  return doc + "]><r><Project name=\"a\">&e" + std::to_string(n) + ";</Project></r>";
}

// An entity `b` of `n` references to one of 1,000,000 bytes, used once: n + 1 times 1,000,000
// bytes of replacement, against 64 MiB plus ten times the file's size.
Text Amplified(int n) {
  std::string refs;
  for (int i = 0; i < n; ++i) refs += "&a;";
  return Text("<!DOCTYPE r [<!ENTITY a \"", "x", 1'000'000,
              "\"><!ENTITY b \"" + refs + "\">]><r><Project name=\"a\">&b;</Project></r>");
}

INSTANTIATE_TEST_SUITE_P(
    Limits, OutcomeTest,
    ::testing::Values(
        Case{"DepthAtTheLimit", Nested(2048), kAddN, "add", Saved::kAs},
        Case{"DepthOverTheLimit", Nested(2049), kAddN, "add", Saved::kTargetRefused,
             "elements nested deeper than 2,048 levels (the tool's limit)", true},
        // The markup of entities counts where it stands, one inside the other.
        Case{"DepthFromEntitiesAtTheLimit", DeepEntities(1046), kAddN, "add", Saved::kAs},
        Case{"DepthFromEntitiesOverTheLimit", DeepEntities(1047), kAddN, "add",
             Saved::kTargetRefused, "elements nested deeper than 2,048 levels (the tool's limit)",
             true},
        Case{"TextAtTheLimit", Text("<r><Project name=\"a\">", "x", kValue, "</Project></r>"),
             kAddN, "add", Saved::kAs},
        Case{"TextOverTheLimit", Text("<r><Project name=\"a\">", "x", kValue + 1, "</Project></r>"),
             kAddN, "add", Saved::kTargetRefused, "a text longer than 64 MiB (the tool's limit)",
             true},
        Case{"AttributeValueAtTheLimit",
             Text("<r><Project name=\"a\" v=\"", "x", kValue, "\"/></r>"), kAddN, "add",
             Saved::kAs},
        Case{"AttributeValueOverTheLimit",
             Text("<r><Project name=\"a\" v=\"", "x", kValue + 1, "\"/></r>"), kAddN, "add",
             Saved::kTargetRefused, "an attribute value longer than 64 MiB (the tool's limit)",
             true},
        Case{"CommentOverTheLimit", Text("<r><!--", "x", kValue + 1, "--></r>"), kAddN, "add",
             Saved::kTargetRefused, "a comment longer than 64 MiB (the tool's limit)", true},
        Case{"NameAtTheLimit", Text("<r><Project name=\"a\" ", "n", kName, "=\"1\"/></r>"), kAddN,
             "add", Saved::kAs},
        Case{"NameOverTheLimit", Text("<r><Project name=\"a\" ", "n", kName + 1, "=\"1\"/></r>"),
             kAddN, "add", Saved::kTargetRefused,
             "a name longer than 10,000,000 bytes (the tool's limit)", true},
        Case{"EntityNestingAtTheLimit", Chain(64), kAddN, "add", Saved::kAs},
        Case{"EntityNestingOverTheLimit", Chain(65), kAddN, "add", Saved::kTargetRefused,
             "entity references nested deeper than 64 levels (the tool's limit)", true},
        Case{"ExpansionUnderTheLimit", Amplified(75), kAddN, "add", Saved::kAs},
        Case{"ExpansionOverTheLimit", Amplified(78), kAddN, "add", Saved::kTargetRefused,
             "entity references expand to more than 64 MiB plus 10 times the file's size (the "
             "tool's limit), at '&b;'",
             true},
        // Moved, a project that is just under the limits keeps what it holds, also where the
        // save writes it anew (the source's defaults written out).
        Case{"DepthAtTheLimitMovedAndWrittenAnew", "<r>\n</r>\n",
             DeepProject("<!DOCTYPE s [<!ATTLIST a x CDATA '1'>]>"), "add", Saved::kAs},
        Case{"DepthFromEntitiesAtTheLimitMoved", "<r>\n</r>\n", DeepEntities(1046, "s"), "add",
             Saved::kAs},
        Case{"NestedEntitiesAtTheLimitMoved", "<r>\n</r>\n", Chain(64), "add", Saved::kAs,
             "<r>\n  <Project name=\"a\">x</Project>\n</r>\n"}),
    [](const ::testing::TestParamInfo<Case>& p) { return p.param.label; });

const char kAscii[] = "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<r>\n</r>\n";
const char kLatin1[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\n</r>\n";
const std::string kEuro = "\xE2\x82\xAC";

INSTANTIATE_TEST_SUITE_P(
    Encodings, OutcomeTest,
    ::testing::Values(
        // Text takes a reference; a comment, an instruction or a name cannot.
        Case{"TextIntoAscii", kAscii, "<s>\n<Project name=\"N\">" + kEuro + "</Project></s>", "add",
             Saved::kAs,
             "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<r>\n  <Project "
             "name=\"N\">&#8364;</Project>\n</r>\n"},
        Case{"CommentIntoAscii", kAscii,
             "<s>\n<Project name=\"N\"><!--" + kEuro + "--></Project></s>", "add", Saved::kRefused,
             "s.xml:2:23: U+20AC in a comment of project 'N' cannot be written in US-ASCII (a "
             "comment cannot hold a character reference)"},
        // The cause names the project on its one line, a line break in the name too.
        Case{"CommentOfANameWithALineBreakIntoAscii", kAscii,
             "<s>\n<Project name=\"a&#10;b\"><!--" + kEuro + "--></Project></s>", "add",
             Saved::kRefused,
             "s.xml:2:29: U+20AC in a comment of project 'a&#10;b' cannot be written in US-ASCII "
             "(a comment cannot hold a character reference)"},
        Case{"InstructionIntoAscii", kAscii,
             "<s>\n<Project name=\"N\">\n  <?pi " + kEuro + "?></Project></s>", "add",
             Saved::kRefused,
             "s.xml:3:8: U+20AC in a processing instruction of project 'N' cannot be written in "
             "US-ASCII (a processing instruction cannot hold a character reference)"},
        Case{"ElementNameIntoLatin1", kLatin1,
             "<s>\n<Project name=\"N\"><caf\xC3\xA9" + kEuro + "/></Project></s>", "add",
             Saved::kRefused,
             "s.xml:2:24: U+20AC in a name of project 'N' cannot be written in ISO-8859-1 (a name "
             "cannot hold a character reference)"},
        Case{"AttributeNameIntoLatin1", kLatin1,
             "<s>\n<Project name=\"N\" a" + kEuro + "=\"1\"/></s>", "add", Saved::kRefused,
             "s.xml:2:20: U+20AC in a name of project 'N' cannot be written in ISO-8859-1 (a name "
             "cannot hold a character reference)"},
        Case{"CommentFromAnEntityIntoAscii", kAscii,
             "<!DOCTYPE s [<!ENTITY c \"<!--" + kEuro +
                 "-->\">]><s>\n<Project name=\"N\">&c;</Project></s>",
             "add", Saved::kRefused,
             "s.xml: U+20AC in a comment of project 'N' cannot be written in US-ASCII (a comment "
             "cannot hold a character reference)"},
        Case{"EditOfUtf7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<r>\n</r>\n", kAddN, "add",
             Saved::kRefused,
             "an edited file in UTF-7 cannot be written: its encoder shifts the '<' of the markup "
             "into base64, where no reader finds the XML declaration"},
        // Bytes that the target's encoding cannot decode are named where they stand, rather than
        // what the parser then finds missing after them; an error of the markup before them is
        // the parser's own.
        Case{"UndecodableInAnAttribute",
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>\n  <Project name=\"\x81\"/>\n"
             "</r>\n",
             kAddN, "add", Saved::kTargetRefused,
             "t.xml:3:18: input conversion failed due to input error, bytes 0x81 0x22 0x2F 0x3E"},
        Case{"UndecodableInText",
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>\n  <t>a \x81 b</t>\n</r>\n",
             kAddN, "add", Saved::kTargetRefused,
             "t.xml:3:8: input conversion failed due to input error, bytes 0x81 0x20 0x62 0x3C"},
        Case{"UndecodableAfterTheRoot",
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>\n</r>\n<!-- \x81 -->\n", kAddN,
             "add", Saved::kTargetRefused,
             "t.xml:4:6: input conversion failed due to input error, bytes 0x81 0x20 0x2D 0x2D"},
        Case{"MarkupErrorBeforeUndecodable",
             "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<r>\n  <t a=\"1\"/ >\x81\n</r>\n",
             kAddN, "add", Saved::kTargetRefused, "t.xml:3:11: attributes construct error"}),
    [](const ::testing::TestParamInfo<Case>& p) { return p.param.label; });

}  // namespace
}  // namespace tavo::testing
