/*
 * Checks the walk over attribute declarations, the questions built on it and the folding of
 * spaces. The fixture parses one document whose subset mixes defaults, tokenized types, namespace
 * declarations and attributes that have neither; its tests query that tree by element name as
 * written. FoldSpaces is tested on its own, without a document.
 */
#include "xml/internal/attribute_declarations.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "xml/internal/document_reader.h"

namespace tavo::xml {
namespace {

class AttributeDeclarationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No element is declared, only attribute lists, and the root is not one of the elements they
    // name: the lookup depends on the subset alone.
    doc_ = ParseTree(
        "<!DOCTYPE db [<!ATTLIST Project kind CDATA 'plain' name NMTOKEN #IMPLIED"
        " id ID #IMPLIED note CDATA #IMPLIED must CDATA #REQUIRED fixed CDATA #FIXED 'f'"
        " xmlns:p CDATA 'urn:p' xmlns CDATA 'urn:d' p:x NMTOKEN 'px'>"
        "<!ATTLIST p:Item a CDATA 'q'><!ATTLIST Plain note CDATA #IMPLIED must CDATA #REQUIRED>"
        "]><db/>");
    ASSERT_NE(doc_, nullptr);
  }

  // What the declarations of `prefix:local` give, one line each.
  std::set<std::string> Declared(std::string_view prefix, std::string_view local) const {
    // A set, because the walk promises no order.
    std::set<std::string> declared;
    // The callback accepts everything, so the walk must run to its end and give true.
    EXPECT_TRUE(
        ForEachAttributeDeclaration(doc_.get(), prefix, local, [&](const AttributeDeclaration& d) {
          std::string line = d.QualifiedName();
          if (d.default_value) line += "='" + std::string(*d.default_value) + "'";
          if (d.tokenized) line += " tokenized";
          if (d.DeclaresNamespace()) line += " namespace";
          declared.insert(line);
          return true;
        }));
    return declared;
  }

  DocPtr doc_;
};

// A default is one that stands where the element leaves the attribute out: none for an
// attribute that is implied or required, the value of a fixed one.
TEST_F(AttributeDeclarationsTest, DefaultsAndTokenizedTypesAsEveryReaderAppliesThem) {
  // Seven of the nine declared attributes appear: `note` is implied and `must` required, both
  // CDATA, so neither has a default or a type that folds.
  EXPECT_EQ(Declared("", "Project"),
            (std::set<std::string>{"fixed='f'", "id tokenized", "kind='plain'", "name tokenized",
                                   "p:x='px' tokenized", "xmlns:p='urn:p' namespace",
                                   "xmlns='urn:d' namespace"}));
  EXPECT_EQ(Declared("p", "Item"), (std::set<std::string>{"a='q'"}));
  EXPECT_EQ(Declared("", "Plain"), (std::set<std::string>{}));
  struct Case {
    std::string_view prefix, local;
    bool declared;
  };
  // The prefix counts as written: only p:Item is declared, so Item and q:Item have nothing. Plain
  // is declared, but with nothing a reader would apply.
  for (const Case& c :
       {Case{"", "Project", true}, Case{"p", "Item", true}, Case{"", "Item", false},
        Case{"q", "Item", false}, Case{"", "Plain", false}, Case{"", "Undeclared", false}}) {
    EXPECT_EQ(HasAttributeDeclarations(doc_.get(), c.prefix, c.local), c.declared)
        << c.prefix << ":" << c.local;
  }
  EXPECT_FALSE(HasAttributeDeclarations(nullptr, "", "Project"));
  const DocPtr without = ParseTree("<db/>");
  EXPECT_FALSE(HasAttributeDeclarations(without.get(), "", "Project"));
}

TEST_F(AttributeDeclarationsTest, TheWalkStopsWhereItIsToldTo) {
  int calls = 0;
  EXPECT_FALSE(
      ForEachAttributeDeclaration(doc_.get(), "", "Project", [&](const AttributeDeclaration&) {
        ++calls;
        // True on the first call and false on the second, so the walk must end after two of the
        // seven declarations.
        return calls < 2;
      }));
  EXPECT_EQ(calls, 2);
}

TEST_F(AttributeDeclarationsTest, OnlyTokenizedTypesWithoutAPrefixFoldTheKey) {
  EXPECT_TRUE(IsTokenized(doc_.get(), "", "Project", "name"));
  EXPECT_TRUE(IsTokenized(doc_.get(), "", "Project", "id"));
  EXPECT_FALSE(IsTokenized(doc_.get(), "", "Project", "kind"));
  EXPECT_FALSE(IsTokenized(doc_.get(), "", "Project", "note"));
  // Only p:x is declared, and though it is tokenized, its prefix keeps it from answering for x.
  EXPECT_FALSE(IsTokenized(doc_.get(), "", "Project", "x"));
  // The element's prefix counts as well: p:Project is not Project.
  EXPECT_FALSE(IsTokenized(doc_.get(), "p", "Project", "name"));
  EXPECT_FALSE(IsTokenized(doc_.get(), "", "Plain", "note"));
}

TEST(FoldSpacesTest, SpacesAtTheEndsGoAndEachRunIsOne) {
  struct Case {
    std::string_view value, folded;
  };
  // Only the space character folds: the tab and the line end stay, even at the end of the value.
  // The last case has two-byte characters, whose bytes must come through whole.
  for (const Case& c :
       {Case{"", ""}, Case{"   ", ""}, Case{"a", "a"}, Case{"  a  b   c ", "a b c"},
        Case{"a\tb\n", "a\tb\n"}, Case{" \xC3\xA9  \xC3\xA9 ", "\xC3\xA9 \xC3\xA9"}}) {
    EXPECT_EQ(FoldSpaces(c.value), c.folded) << "'" << c.value << "'";
  }
}

}  // namespace
}  // namespace tavo::xml
