/*
 * Checks how an entity's replacement text reads at the place of a reference, and how a walk puts
 * it there. The fixture's tests call EntityContent::At directly with hand-made scopes and look at
 * the nodes and the namespace fault it reports. The walker's test parses a small document for each
 * row of a table, walks one element and compares the log of a recording output. Both depend on a
 * result being tied to the bindings in force and on faults being told anew for each call.
 */
#include "xml/internal/entity_content.h"

#include <libxml/entities.h>

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "xml/internal/libxml_text.h"

namespace tavo::xml {
namespace {

std::string Attribute(xmlNodePtr element, const char* name) {
  xmlChar* value = xmlGetProp(element, BAD_CAST name);
  // The value is copied into a string first because xmlGetProp hands over an allocated copy that
  // must be freed here.
  std::string text(View(value));
  xmlFree(value);
  return text;
}

class EntityContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root refers to none of these entities, so texts that cannot be read by themselves, such
    // as `prefixed` with its unbound `p`, do not disturb the parse of the document. In the `cr`
    // entities `&#13;` is decoded at the declaration, so their replacement texts hold a real
    // carriage return.
    doc_ = ParseTree(
        "<!DOCTYPE r [<!ATTLIST a t NMTOKENS #IMPLIED>"
        "<!ENTITY plain 'text'><!ENTITY prefixed '<p:a x=\"1\"/>'>"
        "<!ENTITY nested '<b>&plain;</b>'><!ENTITY folded '<a t=\" x  y \"/>'>"
        "<!ENTITY twice '<a p:x=\"1\" q:x=\"2\"/>'><!ENTITY cr 'a&#13;b'>"
        "<!ENTITY cr-in-tag '<a&#13;t=\"x\"/>'><!ENTITY cr-in-comment '<!--&#13;-->'>"
        "<!ATTLIST d xmlns:z CDATA ''><!ENTITY colon '<a :k=\"1\"/>'>"
        "<!ENTITY pi '<?a:b c?>'><!ENTITY empty '<a xmlns:q=\"\"/>'>"
        "<!ENTITY defaulted '<d/>'>]><r/>");
    ASSERT_NE(doc_, nullptr);
  }
  xmlEntityPtr Entity(const char* name) const {
    const xmlEntityPtr entity = xmlGetDocEntity(doc_.get(), BAD_CAST name);
    // A fatal assertion cannot be used in a function that returns a value, so a missing entity is
    // recorded as a failure and null is still returned.
    EXPECT_NE(entity, nullptr) << name;
    return entity;
  }
  // A scope in which each of `bindings` is in force.
  static Scope With(const std::vector<std::pair<std::string, std::string>>& bindings) {
    Scope scope(nullptr);
    for (const auto& [prefix, href] : bindings) scope.Bind(prefix, href);
    return scope;
  }

  // Members are destroyed in reverse order, so `content_` goes before the document whose entity
  // pointers are its keys.
  DocPtr doc_;
  EntityContent content_;
};

TEST_F(EntityContentTest, ReadsTheTextWithTheBindingsWhereTheReferenceStands) {
  const std::optional<xmlNodePtr> text = content_.At(Entity("plain"), doc_.get(), With({}));
  // Both checks are needed: At gives no value where the text does not read, and a null node where
  // it reads but is empty.
  ASSERT_TRUE(text && *text != nullptr);
  EXPECT_EQ((*text)->type, XML_TEXT_NODE);
  EXPECT_EQ(View((*text)->content), "text");
  // One entity, two places: each reads with its own bindings.
  for (const char* href : {"urn:p", "urn:other", "urn:p"}) {
    // What was read is kept under the entity and the opening tag built from the bindings.
    // `urn:other` therefore forces a second parse, and the third round finds the result of the
    // first again.
    const std::optional<xmlNodePtr> element =
        content_.At(Entity("prefixed"), doc_.get(), With({{"p", href}, {"", "urn:d"}}));
    ASSERT_TRUE(element && *element != nullptr) << href;
    EXPECT_EQ(View((*element)->name), "a");
    EXPECT_EQ(HrefOf((*element)->ns), href);
    EXPECT_EQ(Attribute(*element, "x"), "1");
  }
  // The namespace name `urn:p` is in force here, but under `q`; the text writes `p`, and the
  // prefix is what has to be bound.
  EXPECT_EQ(content_.At(Entity("prefixed"), doc_.get(), With({{"q", "urn:p"}})), std::nullopt)
      << "a prefix that nothing binds there";
  EXPECT_EQ(content_.namespace_fault(), NamespaceFault::kUnboundPrefix);
}

TEST_F(EntityContentTest, ReferencesInsideStayReferences) {
  const std::optional<xmlNodePtr> b =
      content_.At(Entity("nested"), doc_.get(), With({{"p", "urn:p"}}));
  ASSERT_TRUE(b && *b != nullptr);
  const xmlNodePtr reference = (*b)->children;
  ASSERT_NE(reference, nullptr);
  // EntityWalker relies on this: it must meet the reference as a node to ask its output about it
  // and to count its depth.
  EXPECT_EQ(reference->type, XML_ENTITY_REF_NODE);
  EXPECT_EQ(View(reference->name), "plain");
}

TEST_F(EntityContentTest, TheDocumentsDeclarationsApplyToTheElementsInside) {
  const std::optional<xmlNodePtr> a = content_.At(Entity("folded"), doc_.get(), With({}));
  ASSERT_TRUE(a && *a != nullptr);
  // Declared as NMTOKENS, ` x  y ` loses its outer spaces and keeps one of the two inside. Without
  // the attribute declarations put before the wrapping element it would be read as CDATA and keep
  // them all.
  EXPECT_EQ(Attribute(*a, "t"), "x y");
}

TEST_F(EntityContentTest, TwoAttributesOfOneExpandedNameDoNotRead) {
  // `p:x` and `q:x` differ as written, so the bindings alone decide: two namespace names make two
  // attributes, while `urn:x` for both makes one name given twice.
  EXPECT_TRUE(content_.At(Entity("twice"), doc_.get(), With({{"p", "urn:p"}, {"q", "urn:q"}})));
  EXPECT_EQ(content_.namespace_fault(), NamespaceFault::kNone);
  EXPECT_EQ(content_.At(Entity("twice"), doc_.get(), With({{"p", "urn:x"}, {"q", "urn:x"}})),
            std::nullopt);
  EXPECT_EQ(content_.namespace_fault(), NamespaceFault::kRepeatedAttribute);
  // Told again from what was read before.
  EXPECT_TRUE(content_.At(Entity("twice"), doc_.get(), With({{"p", "urn:p"}, {"q", "urn:q"}})));
  // The call before this one failed, so a repeated result has to bring back its own fault instead
  // of leaving the last one standing.
  EXPECT_EQ(content_.namespace_fault(), NamespaceFault::kNone);
  EXPECT_EQ(content_.At(Entity("twice"), doc_.get(), With({{"p", "urn:x"}, {"q", "urn:x"}})),
            std::nullopt);
  EXPECT_EQ(content_.namespace_fault(), NamespaceFault::kRepeatedAttribute);
}

// Markup that a reader which resolves namespaces refuses, though the parser keeps every name in
// it, reads as the parser has it, and says what is wrong with it.
TEST_F(EntityContentTest, WhatNamespacesForbidReadsAsTheParserHasIt) {
  // `empty` breaks the rules in its own tag, which the parser reports. `defaulted` gets its empty
  // `xmlns:z` from the ATTLIST for `d`, and the check of the finished tree finds that. `plain`
  // comes last to show that the fault of the row before it does not linger.
  const struct {
    const char* entity;
    NamespaceFault fault;
  } kRows[] = {
      {"colon", NamespaceFault::kQualifiedName},
      {"pi", NamespaceFault::kColonInTarget},
      {"empty", NamespaceFault::kReservedBinding},
      {"defaulted", NamespaceFault::kReservedBinding},
      {"plain", NamespaceFault::kNone},
  };
  for (const auto& row : kRows) {
    const std::optional<xmlNodePtr> first = content_.At(Entity(row.entity), doc_.get(), With({}));
    EXPECT_TRUE(first && *first != nullptr) << row.entity;
    EXPECT_EQ(content_.namespace_fault(), row.fault) << row.entity;
  }
}

// A carriage return that a reference put into the replacement text stays one in text, reads as
// the space it is in a tag, and cannot be said in a comment.
TEST_F(EntityContentTest, ACarriageReturnOfTheReplacementReadsAsItStands) {
  const std::optional<xmlNodePtr> text = content_.At(Entity("cr"), doc_.get(), With({}));
  ASSERT_TRUE(text && *text != nullptr);
  // Given to the parser as it is, the carriage return would come back as a line feed; it is passed
  // on as `&#13;` instead.
  EXPECT_EQ(View((*text)->content), "a\rb");
  const std::optional<xmlNodePtr> tag = content_.At(Entity("cr-in-tag"), doc_.get(), With({}));
  ASSERT_TRUE(tag && *tag != nullptr);
  EXPECT_EQ(Attribute(*tag, "t"), "x");
  EXPECT_EQ(content_.At(Entity("cr-in-comment"), doc_.get(), With({})), std::nullopt);
}

// Writes what it is told as a line of markup, with the namespace `p` stands for inside each
// element. It keeps the reference `kept` as written and refuses one with no known replacement.
class Recorder final : public NodeOutput {
 public:
  // Logs the local name and the binding of `p` the walker passes in, so `<p:b>` within `urn:o`
  // appears as `<b p=urn:o>`.
  bool Start(xmlNodePtr element, xmlDocPtr, const Scope& inside) override {
    log += "<" + std::string(View(element->name)) + " p=" + std::string(inside.Lookup("p")) + ">";
    return true;
  }
  // The walker calls End after all children have succeeded, so a log without the closing tag shows
  // that the walk stopped inside the element.
  void End(xmlNodePtr element) override { log += "</" + std::string(View(element->name)) + ">"; }
  void Text(std::string_view text) override { log += text; }
  void CData(std::string_view text) override { log += "[" + std::string(text) + "]"; }
  void Comment(std::string_view text) override { log += "!" + std::string(text); }
  void Instruction(std::string_view target, std::string_view data) override {
    log += "?" + std::string(target) + " " + std::string(data);
  }
  Reference OnReference(const xmlChar* name, xmlEntityPtr entity, xmlDocPtr) override {
    // Answered before anything else about the entity is looked at. The walker asks its output
    // before it checks depth, so `kept` is written even at kMaxDepth.
    if (View(name) == "kept") {
      log += "&kept;";
      return Reference::kWritten;
    }
    // Must come before `etype` is read, as an external or undeclared entity arrives here as null.
    if (entity == nullptr) return Reference::kRefused;
    // A predefined entity is written out here because kReplaced is allowed for internal general
    // entities alone.
    if (entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) return Reference::kReplaced;
    log += View(entity->content);
    return Reference::kWritten;
  }
  bool Unreplaced(const xmlChar*, ReplacementFault why, NamespaceFault namespaces) override {
    fault = why;
    namespace_fault = namespaces;
    return false;
  }

  std::string log;
  // Stays empty unless Unreplaced is called, which tells a reference the output refused, such as
  // `ext`, from one whose replacement failed.
  std::optional<ReplacementFault> fault;
  NamespaceFault namespace_fault = NamespaceFault::kNone;
};

TEST(EntityWalkerTest, ReferencesStandForTheirTextWhereTheyStand) {
  // The declaration of `plain` decodes `&#38;`, which leaves `a&#66;&inner;` as its replacement
  // text. The walk then gives `aB`, and `c` from `inner`.
  const std::string declarations =
      "<!DOCTYPE r [<!ENTITY plain 'a&#38;#66;&inner;'><!ENTITY inner 'c'><!ENTITY kept 'k'>"
      "<!ENTITY tag '<p:b>t&inner;</p:b>'><!ENTITY free '<q:b/>'><!ENTITY ext SYSTEM 'e.xml'>"
      "<!ENTITY odd '<?q:i d?>'>]>";
  // `free` fails in both modes because an unbound prefix makes At drop the tree. `odd` keeps its
  // tree and has just a fault noted, so the mode decides. At kMaxDepth - 1, `&plain;` is still
  // replaced and writes `aB`, but its `&inner;` then stands at kMaxDepth and is too deep.
  const struct {
    const char* content;  // of the element walked, inside <r xmlns:p='urn:p'>
    int depth;            // how deep in replacements it stands
    const char* log;
    bool walked;
    std::optional<ReplacementFault> fault;
    NamespaceFault namespace_fault = NamespaceFault::kNone;
    EntityWalker::ReadsFor reads_for = EntityWalker::ReadsFor::kEveryReader;
  } kRows[] = {
      {"<x>&plain;</x>", 0, "<x p=urn:p>aBc</x>", true, {}},
      {"<x>&kept;&lt;</x>", 0, "<x p=urn:p>&kept;<</x>", true, {}},
      {"<x><!--c--><?t d?><![CDATA[z]]></x>", 0, "<x p=urn:p>!c?t d[z]</x>", true, {}},
      // Markup reads within the bindings in force where the reference stands.
      {"<x>&tag;</x>", 0, "<x p=urn:p><b p=urn:p>tc</b></x>", true, {}},
      {"<x xmlns:p='urn:o'>&tag;</x>", 0, "<x p=urn:o><b p=urn:o>tc</b></x>", true, {}},
      {"<x>&free;</x>", 0, "<x p=urn:p>", false, ReplacementFault::kUnreadable,
       NamespaceFault::kUnboundPrefix},
      {"<x>&free;</x>", 0, "<x p=urn:p>", false, ReplacementFault::kUnreadable,
       NamespaceFault::kUnboundPrefix, EntityWalker::ReadsFor::kTheParserHere},
      // What only a reader that resolves namespaces refuses, the parser reads here.
      {"<x>&odd;</x>", 0, "<x p=urn:p>", false, ReplacementFault::kUnreadable,
       NamespaceFault::kColonInTarget},
      {"<x>&odd;</x>",
       0,
       "<x p=urn:p>?q:i d</x>",
       true,
       {},
       NamespaceFault::kNone,
       EntityWalker::ReadsFor::kTheParserHere},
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
    // An input of 0 bytes still leaves the fixed allowance, so the kTooLarge rows fail by depth
    // and not by size.
    ExpansionBudget budget(0);
    // A walker keeps contents by entity pointer, and each row's document is freed at the end of
    // its round. A walker kept across rows could take a new entity at a reused address for an old
    // one.
    EntityWalker walker(recorder, budget, row.reads_for);
    // Starts with the bindings of `r`; those of the walked element itself are added by Node.
    Scope read(root);
    const std::size_t bindings = read.size();
    EXPECT_EQ(walker.Node(root->children, doc.get(), read, row.depth), row.walked) << row.content;
    EXPECT_EQ(recorder.log, row.log) << row.content;
    EXPECT_EQ(recorder.fault, row.fault) << row.content;
    EXPECT_EQ(recorder.namespace_fault, row.namespace_fault) << row.content;
    // A walk that stops returns without restoring the scope, so its size is compared for completed
    // walks alone.
    if (row.walked) {
      EXPECT_EQ(read.size(), bindings) << row.content;
    }
  }
}

}  // namespace
}  // namespace tavo::xml
