// The edits of a root's children, as a save writes what they leave: the layout that goes with a
// child that leaves, the layout a child appended gets, and whitespace that text runs into.
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/random_edits.h"
#include "tests/xml_fixture.h"
#include "xml/internal/document.h"
#include "xml/internal/layout.h"

namespace tavo::xml {
namespace {

// Runs short scripts of edits on small databases and compares the saved text with what is
// expected, then edits at random and compares two ways of telling layout from text. Each table row
// goes through Edited, which loads its documents anew, applies the words from left to right and
// returns the save. The random test compares no saved text: its callback walks the root's children
// and asks of each whether it is layout.
struct EditCase {
  const char* label;
  std::string target;
  // Words in order: -x takes the target's project x out, +x appends the source's project x,
  // ^x appends the target's own project x again.
  std::string edits;
  // Compared as a whole, so a line break after the root's end tag in the target must stand here
  // too.
  std::string saved;
};

class RootChildrenTest : public testing::XmlTest {
 protected:
  std::string Edited(const EditCase& c) {
    const CXmlElement target = Load(c.target, "t.xml");
    // Indented by two spaces, so the row whose target uses tabs shows that a project takes the
    // layout of its new place.
    const CXmlElement source =
        Load("<s>\n  <Project name='n'/>\n  <Project name='m'/>\n</s>\n", "s.xml");
    std::istringstream words(c.edits);
    for (std::string word; words >> word;) {
      const std::string name = word.substr(1);
      // Stays false for a word with an unknown sign, so a mistyped script fails instead of
      // skipping an edit.
      bool done = false;
      if (word[0] == '-') done = bool(target.FindChildProject(name).DetachFromParent());
      if (word[0] == '+') done = bool(target.AppendChild(source.FindChildProject(name)));
      // The project already stands in the target, so this moves it: ^a turns a, b into b, a.
      if (word[0] == '^') done = bool(target.AppendChild(target.FindChildProject(name)));
      EXPECT_TRUE(done) << c.label << ": " << word;
    }
    return Saved(target);
  }
};

TEST_F(RootChildrenTest, EditsLeaveTheLayoutOfTheFile) {
  const std::string two = "<db>\n  <Project name='a'/>\n  <Project name='b'/>\n</db>\n";
  // In the last row, -b takes the space before it along and notes it for y. Once -a leaves x next
  // to y, the space belongs to text, and RestoreDroppedLayout puts it back: "x y".
  const EditCase cases[] = {
      {"appended to an empty root written as one tag", "<db/>", "+n",
       "<db><Project name='n'/></db>"},
      {"appended to an empty root with an end tag", "<db></db>", "+n",
       "<db><Project name='n'/></db>"},
      {"appended to an empty root on lines of its own", "<db>\n</db>\n", "+n +m",
       "<db>\n  <Project name='n'/>\n  <Project name='m'/>\n</db>\n"},
      {"appended where the file indents with tabs", "<db>\n\t<Project name='a'/>\n</db>\n", "+n +m",
       "<db>\n\t<Project name='a'/>\n\t<Project name='n'/>\n\t<Project name='m'/>\n</db>\n"},
      {"appended in a file of one line", "<db><Project name='a'/></db>", "+n",
       "<db><Project name='a'/><Project name='n'/></db>"},
      {"the last taken out, one appended", two, "-b +n",
       "<db>\n  <Project name='a'/>\n  <Project name='n'/>\n</db>\n"},
      {"all taken out", two, "-a -b", "<db>\n</db>\n"},
      {"all taken out, then one appended", two, "-b -a +n", "<db>\n  <Project name='n'/>\n</db>\n"},
      {"one of the root's own moved to its end", two, "^a",
       "<db>\n  <Project name='b'/>\n  <Project name='a'/>\n</db>\n"},
      {"appended and taken out again", two, "+n -n", two},
      {"appended after text that ends the root", "<db>\n  <Project name='a'/>\n  text\n</db>\n",
       "+n", "<db>\n  <Project name='a'/>\n  text\n<Project name='n'/>\n</db>\n"},
      {"appended to a root that holds a comment alone", "<db>\n  <!-- projects -->\n</db>\n", "+n",
       "<db>\n  <!-- projects -->\n  <Project name='n'/>\n</db>\n"},
      {"appended to a root that holds an instruction alone", "<db>\n\t<?pi x?>\n</db>\n", "+n +m",
       "<db>\n\t<?pi x?>\n\t<Project name='n'/>\n\t<Project name='m'/>\n</db>\n"},
      {"appended to a root that holds a reference to an element alone",
       "<!DOCTYPE db [<!ENTITY e '<x/>'>]>\n<db>\n  &e;\n</db>\n", "+n",
       "<!DOCTYPE db [<!ENTITY e '<x/>'>]>\n<db>\n  &e;\n  <Project name='n'/>\n</db>\n"},
      {"appended after a comment that follows the last project",
       "<db>\n  <Project name='a'/>\n    <!-- end -->\n</db>\n", "+n",
       "<db>\n  <Project name='a'/>\n    <!-- end -->\n  <Project name='n'/>\n</db>\n"},
      {"appended where whitespace is preserved",
       "<db xml:space='preserve'>\n  <Project name='a'/>\n</db>\n", "+n",
       "<db xml:space='preserve'>\n  <Project name='a'/>\n<Project name='n'/></db>\n"},
      {"layout between two that leave, which text then runs into",
       "<db>x<Project name='a'/> <Project name='b'/>y</db>", "-b -a", "<db>x y</db>"},
  };
  for (const EditCase& c : cases) {
    EXPECT_EQ(Edited(c), c.saved) << c.label;
  }
}

class RandomRootEditsTest : public testing::RandomEditsTest {};

// IsLayoutHere remembers whitespace found beside text in in_text_run_, while IsLayout walks the
// run afresh. Asking fills that memory, so an entry that an edit should have dropped shows up as a
// difference.
TEST_F(RandomRootEditsTest, LayoutIsWhatAWalkOfItsRunFinds) {
  int layout = 0, in_text = 0;
  for (int trial = 0; trial < 150; ++trial) {
    EditAtRandom(12, [&](const Document& document, const std::string& done) {
      for (const RootChild* child = document.first(); child != nullptr; child = child->next) {
        const bool walked = IsLayout<RootSiblings>(child, false);
        EXPECT_EQ(document.IsLayoutHere(child), walked) << done;
        // Only whitespace is counted, since IsLayoutHere is false for any other child whatever its
        // run holds.
        if (RootSiblings::IsWhitespace(child)) ++(walked ? layout : in_text);
      }
    });
  }
  // Whitespace was found both ways, many times.
  EXPECT_GT(layout, 1000);
  EXPECT_GT(in_text, 1000);
}

}  // namespace
}  // namespace tavo::xml
