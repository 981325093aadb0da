#include "xml/internal/entities.h"

#include <libxml/entities.h>

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "xml/internal/document_reader.h"
#include "xml/xml_runtime.h"

namespace tavo::xml {
namespace {

class EntitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc_ = ParseTree(
        "<!DOCTYPE r [<!ENTITY co 'A &amp; B'><!ENTITY lines 'x&#13;\r\ny'>"
        "<!ENTITY tag '<b/>'><!ENTITY ext SYSTEM 'e.xml'><!ENTITY big 'aaaaaaaaaa'>"
        "<!ENTITY tab 'a&#38;#9;b'>]><r/>");
    ASSERT_NE(doc_, nullptr);
  }
  DocPtr doc_;
};

TEST_F(EntitiesTest, AttributeValuesAsTheParserHandsThemOver) {
  ExpansionBudget budget(0);
  EXPECT_EQ(ParsedAttributeMeaning("plain", doc_.get(), budget), "plain");
  EXPECT_EQ(ParsedAttributeMeaning("x&#38;y &co;", doc_.get(), budget), "x&y A & B");
  // Whitespace that an entity brings into an attribute becomes a space, also a carriage return
  // that a reference put into the entity's value when it was declared.
  EXPECT_EQ(ParsedAttributeMeaning("&lines;", doc_.get(), budget), "x  y");
  // One that a character reference in the replacement text stands for is not normalized.
  EXPECT_EQ(ParsedAttributeMeaning("&tab;", doc_.get(), budget), "a\tb");
  EXPECT_FALSE(ParsedAttributeMeaning("&ext;", doc_.get(), budget));
  EXPECT_FALSE(ParsedAttributeMeaning("&undeclared;", doc_.get(), budget));
}

// Whether text beside a reference runs into text of the entity's own.
TEST(EdgedByMarkupTest, MarkupWithOnlyWhitespaceOutsideIt) {
  const struct {
    const char* value;
    bool edged;
  } kRows[] = {{"<b/>", true},      {"\n  <b/><c/>\n", true}, {"<!--c--><?p d?>", true},
               {"t<b/>", false},    {"<b/>t", false},         {"alpha", false},
               {"  ", false},       {"<![CDATA[x]]>", false}, {"<b/><![CDATA[]]>", false},
               {"&#10;<b/>", true}, {"<b/>&lt;", false}};
  for (const auto& row : kRows) {
    const DocPtr doc =
        ParseTree(std::string("<!DOCTYPE r [<!ENTITY e '") + row.value + "'>]><r>&e;</r>");
    ASSERT_NE(doc, nullptr) << row.value;
    EXPECT_EQ(EdgedByMarkup(KnownEntity(doc.get(), BAD_CAST "e")), row.edged) << row.value;
  }
}

TEST_F(EntitiesTest, PlainReplacementInContentAndTheBudget) {
  std::string text;
  std::vector<std::string> references;
  EXPECT_TRUE(WalkPlainReplacement(
      "x&#13;\r\ny&co;", [&](std::string_view piece) { text.append(piece); },
      [&](const xmlChar* name) {
        references.emplace_back(reinterpret_cast<const char*>(name));
        return true;
      }));
  // Line ends of a replacement text are as the declaration made them: a carriage return there
  // came from a reference, and a reader keeps it.
  EXPECT_EQ(text, "x\r\r\ny");
  EXPECT_EQ(references, std::vector<std::string>{"co"});
  EXPECT_TRUE(HoldsMarkup(KnownEntity(doc_.get(), BAD_CAST "tag")));
  EXPECT_EQ(KnownEntity(doc_.get(), BAD_CAST "ext"), nullptr);
  EXPECT_TRUE(SameEntityMeaning(doc_.get(), doc_.get(), BAD_CAST "co"));
  EXPECT_FALSE(SameEntityMeaning(doc_.get(), doc_.get(), BAD_CAST "tag"));
  ExpansionBudget budget(0);
  std::string out;
  std::size_t expanded = 0;
  while (AppendAttributeReference(doc_.get(), BAD_CAST "big", budget, out)) ++expanded;
  EXPECT_EQ(expanded, ExpansionBudget::kAllowance / 10);
  EXPECT_TRUE(budget.exhausted());
}

}  // namespace
}  // namespace tavo::xml
