// A saved target means what the run intended: each moved project what it meant in the source,
// every other child of the root what it meant before; where no bytes can say that, the save is
// refused and the target stays as it was.
#include <iconv.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "projects/project_edit.h"
#include "tests/model/model_check.h"
#include "tests/process.h"
#include "xml/xml_element.h"
#include "xml/xml_runtime.h"

namespace tavo::model {
namespace {

using testing::TempDir;

std::string Encode(const std::string& utf8, const char* encoding) {
  iconv_t cd = iconv_open(encoding, "UTF-8");
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  EXPECT_NE(iconv(cd, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1)) << encoding;
  iconv_close(cd);
  out.resize(out.size() - to_left);
  return out;
}

std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

enum class Expect {
  kMeansWhatTheModelSays,  // saved, and the saved target means what the model says
  kRefused,                // the save is refused and the target keeps its bytes
  kSameBytes,              // saved as the very bytes that were read
};

struct Case {
  const char* name;
  std::string target;
  std::string source;
  Mode mode;
  Expect expect;
  std::string saved_holds = "";  // bytes the saved target must contain, if any
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class SavedMeaningTest : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { StartXmlRuntime(); }
};

TEST_P(SavedMeaningTest, EndsAsTheRuleSays) {
  const Case& c = GetParam();
  TempDir dir;
  const Checked checked = CompareWithModel(c.target, c.source, c.mode, dir.path());
  EXPECT_EQ(checked.fault, "");
  switch (c.expect) {
    case Expect::kMeansWhatTheModelSays:
      EXPECT_TRUE(checked.saved);
      ASSERT_TRUE(Predict(c.target, c.source, c.mode)) << "the model must be able to tell";
      break;
    case Expect::kRefused:
      EXPECT_FALSE(checked.saved);
      EXPECT_EQ(checked.bytes, c.target);
      break;
    case Expect::kSameBytes:
      EXPECT_TRUE(checked.saved);
      EXPECT_EQ(checked.bytes, c.target);
      break;
  }
  if (!c.saved_holds.empty()) {
    EXPECT_NE(checked.bytes.find(c.saved_holds), std::string::npos) << checked.bytes;
  }
}

const std::string kBigEntity = "<!ENTITY big '" + std::string(100000, 'x') + "'>";

INSTANTIATE_TEST_SUITE_P(
    Reproductions, SavedMeaningTest,
    ::testing::Values(
        // Names are read where the project was read, and the index keeps what it read.
        Case{"NameFromAnEntityBothDeclare", "<!DOCTYPE db [<!ENTITY e 'y'>]><db></db>",
             "<!DOCTYPE s [<!ENTITY e 'x'>]><s><Project name='&e;'/><Project name='x'/></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays},
        Case{"NameFromAnEntityMeansTheSourceValue", "<!DOCTYPE db [<!ENTITY e 'y'>]><db></db>",
             "<!DOCTYPE s [<!ENTITY e 'x'>]><s><Project name='&e;'/><Project name='y'/></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays, "name=\"x\""},
        Case{"NameWithAnEscapedAmpersandTwice", "<db/>",
             "<!DOCTYPE s [<!ENTITY n 'R&#38;amp;D'>]>"
             "<s><Project name='&n;'/><Project name='&n;'/></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays},
        // Expansion that the tool does itself keeps limits, and fails cleanly beyond them.
        Case{"TextOfManyReferencesToALargeEntity", "<db/>",
             "<!DOCTYPE s [" + kBigEntity + "]><s><Project name='a'>" + Repeat("&big;", 22000) +
                 "</Project></s>",
             Mode::kAdd, Expect::kRefused},
        Case{"AttributeOfManyReferencesToALargeEntity", "<db/>",
             "<!DOCTYPE s [" + kBigEntity + "]><s><Project name='a' v='" + Repeat("&big;", 2000) +
                 "'/></s>",
             Mode::kAdd, Expect::kRefused},
        // Nothing in the target can say what these mean.
        Case{"ExternalEntityInAMovedProject", "<db/>",
             "<!DOCTYPE s [<!ENTITY ext SYSTEM 'x'>]><s><Project name='X'>&ext;</Project></s>",
             Mode::kAdd, Expect::kRefused},
        Case{"ExternalEntityBehindAnInternalOne", "<db/>",
             "<!DOCTYPE s [<!ENTITY ext SYSTEM 'x'><!ENTITY in 'a&ext;'>]>"
             "<s><Project name='X'>&in;</Project></s>",
             Mode::kAdd, Expect::kRefused},
        Case{"NamesALatin1TargetCannotHold",
             "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n</db>\n",
             "<s><\xCE\xA9 name='X' \xCE\xB2='1'/></s>", Mode::kAdd, Expect::kRefused},
        // The scanner describes what the parser reads; a run that changes nothing writes the
        // bytes it read, in every encoding.
        Case{"AdjacentCDataChangingNothing",
             "<db><![CDATA[a]]><![CDATA[b]]><Project name='p'/></db>",
             "<s><Project name='none'/></s>", Mode::kRemove, Expect::kSameBytes},
        Case{"AdjacentCDataEdited", "<db><![CDATA[a]]><![CDATA[b]]><Project name='p'/></db>",
             "<s><Project name='p'/></s>", Mode::kRemove, Expect::kMeansWhatTheModelSays,
             "<![CDATA[a]]><![CDATA[b]]>"},
        Case{"Utf7ChangingNothing",
             "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<db><Project name=\"a\"/></db>\n",
             "<s><Project name='none'/></s>", Mode::kRemove, Expect::kSameBytes},
        // A stateful encoding cannot be spliced: its encoder writes '<' as a shifted sequence, so
        // the declaration would no longer be found.
        Case{"Utf7Edited",
             "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<db><Project name=\"a\"/></db>\n",
             "<s><Project name='b'/></s>", Mode::kAdd, Expect::kRefused},
        Case{"ByteOrderMarkBeforeLatin1ChangingNothing",
             "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\xE9</db>\n", "<s/>",
             Mode::kRemove, Expect::kSameBytes},
        Case{"ByteOrderMarkBeforeLatin1Edited",
             "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\xE9</db>\n",
             "<s><Project name='b'/></s>", Mode::kAdd, Expect::kMeansWhatTheModelSays,
             "\xEF\xBB\xBF<?xml"},
        // A carriage return that ends text the run keeps never pairs with a line feed it writes.
        Case{"CarriageReturnBeforeNewLayout", "<db>\n  <Project name='a'/>x\r</db>",
             "<s><Project name='b'/></s>", Mode::kAdd, Expect::kMeansWhatTheModelSays},
        Case{"CarriageReturnBeforeARemovedProject", "<db>a\r<Project name='p'/>\nb</db>",
             "<s><Project name='p'/></s>", Mode::kRemove, Expect::kMeansWhatTheModelSays},
        // Meaning is kept across namespaces, entity declarations and encodings.
        Case{"UnprefixedContentUnderADefaultNamespace", "<db xmlns='urn:t'>\n</db>\n",
             "<r xmlns:p='urn:p'><p:Project name='X'><sub/></p:Project></r>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays},
        Case{"ProjectInTheSourceDefaultNamespace", "<db>\n</db>\n",
             "<r xmlns='urn:s'><Project name='X'><sub/></Project></r>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays, "<Project xmlns=\"urn:s\" name='X'>"},
        Case{"EntityDeclaredOnBothSidesWithOtherValues",
             "<!DOCTYPE db [<!ENTITY e 'target'>]><db/>",
             "<!DOCTYPE s [<!ENTITY e 'source'>]><s><Project name='X' a='&e;'>&e;</Project></s>",
             Mode::kAdd, Expect::kMeansWhatTheModelSays},
        Case{"CDataWithAEuroIntoLatin1",
             "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n</db>\n",
             "<s><Project name='X'><![CDATA[5 \xE2\x82\xAC]]></Project></s>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays},
        Case{"CDataWithAEuroIntoEbcdic",
             Encode("<?xml version='1.0' encoding='IBM037'?>\n<db>\n</db>\n", "IBM037"),
             "<s><Project name='X'><![CDATA[5 \xE2\x82\xAC]]></Project></s>", Mode::kAdd,
             Expect::kMeansWhatTheModelSays}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

// Generated pairs: namespaces, entities, CDATA and encodings on both sides, in both modes.
class PairGenerator {
 public:
  explicit PairGenerator(unsigned seed) : random_(seed) {}

  std::string Document(bool target) {
    const int encoding = Pick(target ? 4 : 2);
    std::string prolog = encoding == 1   ? "<?xml version='1.0' encoding='UTF-16'?>\n"
                         : encoding == 2 ? "<?xml version='1.0' encoding='ISO-8859-1'?>\n"
                         : encoding == 3 ? "<?xml version='1.0'?>\n"
                                         : "";
    prolog += Doctype(target);
    const char* root_namespaces[] = {"", " xmlns='urn:t'", " xmlns:p='urn:p'",
                                     " xmlns:p='urn:other' xmlns='urn:s'"};
    std::string text = prolog + "<db" + root_namespaces[Pick(4)] + ">";
    const int children = Pick(6);
    for (int i = 0; i < children; ++i) text += Child(target, encoding == 2);
    text += Layout() + "</db>\n";
    if (encoding == 1) return "\xFF\xFE" + Encode(text, "UTF-16LE");
    if (encoding == 2) return Encode(text, "ISO-8859-1");
    return text;
  }
  Mode PickMode() { return Pick(2) == 0 ? Mode::kAdd : Mode::kRemove; }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  std::string Doctype(bool target) {
    declared_ = Pick(4) != 0;
    if (!declared_) return "";
    std::string dtd = "<!DOCTYPE db [";
    // Only g may hold markup, which attribute values cannot refer to.
    const char* values[] = {
        "alpha", "beta &e;", " x\ny ", "&#38;amp;", "<b xmlns:q='urn:q'><q:i>m</q:i></b>",
        "<sub/>"};
    dtd += std::string("<!ENTITY e '") + (target && Pick(2) ? "other" : "same") + "'>";
    for (const char* name : {"f", "g", "h"}) {
      dtd += std::string("<!ENTITY ") + name + " '" + values[Pick(*name == 'g' ? 6 : 4)] + "'>";
    }
    return dtd + "]>\n";
  }

  std::string Layout() {
    const char* layouts[] = {"", "\n  ", "\n\t", " "};
    return layouts[Pick(4)];
  }

  std::string Reference(bool in_attribute = false) {
    const char* references[] = {"&amp;", "&#233;", "&e;", "&f;", "&h;", "&g;"};
    return references[Pick(declared_ ? (in_attribute ? 5 : 6) : 2)];
  }

  std::string Content(bool latin1, int depth) {
    std::string content;
    const int parts = Pick(4);
    for (int i = 0; i < parts; ++i) {
      switch (Pick(depth > 2 ? 6 : 8)) {
        case 0:
          content += "text ";
          break;
        case 1:
          content += latin1 ? "caf\xC3\xA9" : "\xE2\x82\xAC \xCE\xA9";
          break;
        case 2:
          content += Reference();
          break;
        case 3:
          content += "<![CDATA[<raw> & " + std::string(latin1 ? "" : "\xE2\x82\xAC") + "]]>";
          break;
        case 4:
          content += "<!-- note -->";
          break;
        case 5:
          content += "<?pi data?>";
          break;
        case 6:
          content += "<sub a='" + Reference(true) + "'>" + Content(latin1, depth + 1) + "</sub>";
          break;
        default:
          content += "<p:sub xmlns:p='urn:p'>" + Content(latin1, depth + 1) + "</p:sub>";
          break;
      }
    }
    return content;
  }

  std::string Child(bool target, bool latin1) {
    const char* names[] = {"a", "b", "c&amp;d", "&e;", "&f;"};
    const char* elements[] = {"Project", "Project", "Project", "p:Project", "Other"};
    const std::string element = elements[Pick(5)];
    switch (Pick(target ? 8 : 6)) {
      case 6:
        return Layout() + "<!-- comment -->";
      case 7:
        return Layout() + "<?keep me?>";
      default:
        break;
    }
    std::string child = Layout() + "<" + element + " name='" + names[Pick(declared_ ? 5 : 3)] + "'";
    if (Pick(2)) child += " v='" + Reference(true) + "'";
    if (Pick(3) == 0) child += " xmlns='urn:inner'";
    const std::string content = Content(latin1, 0);
    return child + (content.empty() ? "/>" : ">" + content + "</" + element + ">");
  }

  std::mt19937 random_;
  bool declared_ = false;  // the document being made declares the entities
};

TEST(ModelCheckTest, GeneratedPairsMeanWhatTheModelSays) {
  StartXmlRuntime();
  TempDir dir;
  PairGenerator generate(20261218);
  int compared = 0;
  std::vector<std::string> faults;
  for (int i = 0; i < 3000; ++i) {
    const std::string target = generate.Document(true);
    const std::string source = generate.Document(false);
    const Mode mode = generate.PickMode();
    if (Predict(target, source, mode)) ++compared;
    const Checked checked = CompareWithModel(target, source, mode, dir.path());
    if (!checked.fault.empty() && faults.size() < 3) {
      faults.push_back(checked.fault + "\ntarget: " + target + "\nsource: " + source);
    }
  }
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
  std::printf("model check: %d of 3000 generated pairs compared with the model\n", compared);
  // The generator must give the model something to tell in most pairs.
  EXPECT_GT(compared, 2000);
}

}  // namespace
}  // namespace tavo::model
