#include "xml/internal/entity_content.h"

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "xml/internal/libxml_text.h"

namespace tavo::xml {
namespace {

// Writes what it is told as a line of markup, with the namespace `p` stands for inside each
// element. It keeps the reference `kept` as written and refuses one with no known replacement.
class Recorder final : public NodeOutput {
 public:
  bool Start(xmlNodePtr element, xmlDocPtr, const Scope& inside) override {
    log += "<" + std::string(View(element->name)) + " p=" + std::string(inside.Lookup("p")) + ">";
    return true;
  }
  void End(xmlNodePtr element) override { log += "</" + std::string(View(element->name)) + ">"; }
  void Text(std::string_view text) override { log += text; }
  void CData(std::string_view text) override { log += "[" + std::string(text) + "]"; }
  void Comment(std::string_view text) override { log += "!" + std::string(text); }
  void Instruction(std::string_view target, std::string_view data) override {
    log += "?" + std::string(target) + " " + std::string(data);
  }
  Reference OnReference(const xmlChar* name, xmlEntityPtr entity, xmlDocPtr) override {
    if (View(name) == "kept") {
      log += "&kept;";
      return Reference::kWritten;
    }
    if (entity == nullptr) return Reference::kRefused;
    if (entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) return Reference::kReplaced;
    log += View(entity->content);
    return Reference::kWritten;
  }
  void Unreplaced(ReplacementFault why) override { fault = why; }

  std::string log;
  std::optional<ReplacementFault> fault;
};

TEST(EntityWalkerTest, ReferencesStandForTheirTextWhereTheyStand) {
  const std::string declarations =
      "<!DOCTYPE r [<!ENTITY plain 'a&#38;#66;&inner;'><!ENTITY inner 'c'><!ENTITY kept 'k'>"
      "<!ENTITY tag '<p:b>t&inner;</p:b>'><!ENTITY free '<q:b/>'><!ENTITY ext SYSTEM 'e.xml'>]>";
  const struct {
    const char* content;  // of the element walked, inside <r xmlns:p='urn:p'>
    int depth;            // how deep in replacements it stands
    const char* log;
    bool walked;
    std::optional<ReplacementFault> fault;
  } kRows[] = {
      {"<x>&plain;</x>", 0, "<x p=urn:p>aBc</x>", true, {}},
      {"<x>&kept;&lt;</x>", 0, "<x p=urn:p>&kept;<</x>", true, {}},
      {"<x><!--c--><?t d?><![CDATA[z]]></x>", 0, "<x p=urn:p>!c?t d[z]</x>", true, {}},
      // Markup reads within the bindings in force where the reference stands.
      {"<x>&tag;</x>", 0, "<x p=urn:p><b p=urn:p>tc</b></x>", true, {}},
      {"<x xmlns:p='urn:o'>&tag;</x>", 0, "<x p=urn:o><b p=urn:o>tc</b></x>", true, {}},
      {"<x>&free;</x>", 0, "<x p=urn:p>", false, ReplacementFault::kUnreadable},
      {"<x>&ext;</x>", 0, "<x p=urn:p>", false, {}},
      {"<x>&inner;</x>", ExpansionBudget::kMaxDepth, "<x p=urn:p>", false,
       ReplacementFault::kTooLarge},
      {"<x>&kept;</x>", ExpansionBudget::kMaxDepth, "<x p=urn:p>&kept;</x>", true, {}},
      // A reference inside a replacement stands one deeper, in text and in markup.
      {"<x>&plain;</x>", ExpansionBudget::kMaxDepth - 1, "<x p=urn:p>aB", false,
       ReplacementFault::kTooLarge},
      {"<x>&tag;</x>", ExpansionBudget::kMaxDepth - 1, "<x p=urn:p><b p=urn:p>t", false,
       ReplacementFault::kTooLarge},
  };
  for (const auto& row : kRows) {
    const DocPtr doc = ParseTree(declarations + "<r xmlns:p='urn:p'>" + row.content + "</r>");
    ASSERT_NE(doc, nullptr) << row.content;
    const xmlNodePtr root = xmlDocGetRootElement(doc.get());
    Recorder recorder;
    ExpansionBudget budget(0);
    EntityWalker walker(recorder, budget);
    Scope read(root);
    const std::size_t bindings = read.size();
    EXPECT_EQ(walker.Node(root->children, doc.get(), read, row.depth), row.walked) << row.content;
    EXPECT_EQ(recorder.log, row.log) << row.content;
    EXPECT_EQ(recorder.fault, row.fault) << row.content;
    if (row.walked) {
      EXPECT_EQ(read.size(), bindings) << row.content;
    }
  }
}

}  // namespace
}  // namespace tavo::xml
