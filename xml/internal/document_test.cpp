#include "xml/internal/document.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/system.h"
#include "tests/process.h"
#include "tests/test_runtime.h"
#include "xml/internal/markup_scanner.h"
#include "xml/xml_element.h"
#include "xml/xml_runtime.h"

namespace tavo::xml {
namespace {

// Loads `content` and leaves its document to the end of the test.
class RecordsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (Document* document : documents_) delete document->set();
  }
  Document& Load(const std::string& content) {
    Status status;
    Document* document = LoadDocument(testing::TestRuntime().engine(),
                                      dir_.Write("doc.xml", content).c_str(), status);
    EXPECT_NE(document, nullptr) << content << "\n" << status.cause();
    documents_.push_back(document);
    return *document;
  }

  testing::TempDir dir_;
  std::vector<Document*> documents_;
};

TEST_F(RecordsTest, TheParserPlacesEveryNodeWhereTheScanDoes) {
  const std::string documents[] = {
      "<r>text<a x='>'/>\n<!-- a > b --><?pi data?>?><![CDATA[<!-- ]] >]]><![CDATA[x]]>"
      "&amp;&#32;tail<b><r>nested</r></b></r>",
      "<!DOCTYPE r [<!ENTITY e '<i>in</i>'><!ENTITY t 'plain'>]><r>&e;&t;x&e;</r>",
      "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<r>\r\n  <a/>\r\n</r>\r\n<!-- after -->",
      "<r/>",
      "<r></r>",
      "<r\n  a = \"1\"\n>  <a\n/></r >",
  };
  for (const std::string& content : documents) {
    Document& document = Load(content);
    EXPECT_TRUE(document.spans_certified()) << content;
    const std::optional<RootMarkup> scanned = ScanRootMarkup(document.text());
    ASSERT_TRUE(scanned) << content;
    EXPECT_EQ(document.root_begin(), scanned->root_begin) << content;
    EXPECT_EQ(document.start_tag_end(), scanned->start_tag_end) << content;
    EXPECT_EQ(document.content_end(), scanned->content_end) << content;
    EXPECT_EQ(document.root_end(), scanned->root_end) << content;
    ASSERT_EQ(document.loaded().size(), scanned->children.size()) << content;
    for (std::size_t i = 0; i < scanned->children.size(); ++i) {
      const RootChild& record = document.loaded()[i];
      const MarkupSpan& span = scanned->children[i];
      EXPECT_EQ(record.kind, span.kind) << content << " #" << i;
      EXPECT_EQ(document.Span(record), document.text().substr(span.begin, span.end - span.begin))
          << content << " #" << i;
    }
  }
}

TEST_F(RecordsTest, KeysReferencesAndWhatAChildTakesFromItsRoot) {
  Document& document = Load(
      "<!DOCTYPE r SYSTEM 'absent.dtd' [<!ENTITY co 'A &amp; B'>]>"
      "<r xmlns='urn:d' xmlns:p='urn:p'>"
      "<Project name='plain'/><Project name='x&#38;&co;'/><Project name='&undeclared;'/>"
      "<p:Project name='p' a='&co;'><p:i/></p:Project>"
      "<Project><x xmlns:p='urn:q'><p:i/></x></Project>"
      "&#32;</r>");
  struct Expected {
    bool has_key;
    std::string key;
    bool has_references;
    InheritedUses::Uses uses;
  };
  const InheritedUses::Uses by_default = {{"", "urn:d"}};
  const Expected expected[] = {
      {true, "plain", false, by_default},  {true, "x&A & B", true, by_default},
      {true, "", true, by_default},  // the parser hands the unknown over as nothing
      {true, "p", true, {{"p", "urn:p"}}}, {false, "", false, by_default},
  };
  ASSERT_EQ(document.loaded().size(), std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const RootChild& record = document.loaded()[i];
    const bool has_key = record.key != ReadNode::kNoKey;
    EXPECT_EQ(has_key, expected[i].has_key) << i;
    if (has_key) {
      EXPECT_EQ(document.Key(record), expected[i].key) << i;
    }
    EXPECT_EQ(record.has_references, expected[i].has_references) << i;
    EXPECT_EQ(document.uses()[record.uses], expected[i].uses) << i;
  }
  EXPECT_TRUE(document.loaded().back().whitespace_only);
}

// A look that keeps nothing takes the tree kept for handles where there is one, and else builds one
// of its own that the set does not keep: a save's looks at every moved project never pile up.
TEST_F(RecordsTest, AOneLookTreeIsTheKeptOneOrOneTheSetDoesNotKeep) {
  Document& document =
      Load("<!DOCTYPE r [<!ENTITY e 'text'>]><r><a name='x'>&e;<b/></a><!--c--><a name='y'/></r>");
  const RootChild* first = &document.loaded()[0];
  const RootChild* second = &document.loaded()[2];
  auto& trees = document.set()->trees;
  DocPtr owned;
  const xmlNodePtr built = TreeFor(first, owned);
  ASSERT_NE(built, nullptr);
  EXPECT_NE(owned, nullptr);
  EXPECT_TRUE(trees.empty());
  EXPECT_EQ(QualifiedName(built), "a");
  ASSERT_NE(built->children, nullptr);
  EXPECT_EQ(built->children->type, XML_ENTITY_REF_NODE);
  // Not an element, or none of its own: nothing is built.
  DocPtr none;
  EXPECT_EQ(TreeFor(&document.loaded()[1], none), nullptr);
  EXPECT_EQ(none, nullptr);
  // Where a handle's look built the tree, the one look takes that very tree.
  const xmlNodePtr kept = TreeOf(second);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(trees.size(), 1u);
  DocPtr unused;
  EXPECT_EQ(TreeFor(second, unused), kept);
  EXPECT_EQ(unused, nullptr);
}

// A key written in its start tag as a lookup sees it is found there, wherever the parser's
// buffer stood; one that the parser made anew, trimmed or decoded is kept apart, as it reads.
TEST_F(RecordsTest, AKeyIsFoundInItsStartTagWhereItIsWrittenAsItReads) {
  const std::string far(100'000, 'c');
  const std::string tokenized = "<!DOCTYPE r [<!ATTLIST Project name NMTOKENS #IMPLIED>]>";
  const struct {
    std::string content;
    std::string key;
    bool in_text;
  } cases[] = {
      {"<r><Project name=\"plain\"/></r>", "plain", true},
      {"<r><Project a='1'\n  name = 'q\"uote' b='2'/></r>", "q\"uote", true},
      {"\xEF\xBB\xBF<r><!--" + far + "--><Project name='far'/></r>", "far", true},
      {"<r><Project name='caf\xC3\xA9'/></r>", "caf\xC3\xA9", true},
      {"<r><Project name='a&#38;b'/></r>", "a&b", false},
      {"<r><Project name='a\tb'/></r>", "a b", false},
      {tokenized + "<r><Project name=' x y '/></r>", "x y", false},
      {tokenized + "<r><Project name='x'/></r>", "x", true},
      {std::string("\xFF\xFE<\0r\0>\0<\0P\0 \0n\0a\0m\0e\0=\0'\0k\0'\0/\0>\0<\0/\0r\0>\0", 42), "k",
       true},
  };
  for (const auto& c : cases) {
    Document& document = Load(c.content);
    const RootChild& record = document.loaded().front();
    if (record.kind == MarkupKind::kElement) {
      ASSERT_NE(record.key, ReadNode::kNoKey) << c.content.substr(0, 80);
      EXPECT_EQ(document.Key(record), c.key) << c.content.substr(0, 80);
      EXPECT_EQ(record.key_in_text, c.in_text) << c.content.substr(0, 80);
    } else {
      // After the comment that moves the parser's buffer on.
      const RootChild& element = document.loaded()[1];
      EXPECT_EQ(document.Key(element), c.key);
      EXPECT_EQ(element.key_in_text, c.in_text);
    }
  }
}

// A record names its document by a number that a document gone gives back to the next: every
// record of the documents standing names its own, however they came and went.
TEST_F(RecordsTest, ARecordNamesItsOwnDocumentWhileOthersComeAndGo) {
  const std::string path = dir_.Write("doc.xml", "<r>\n  <a/>text<!--c-->\n</r>");
  std::vector<Document*> standing;
  for (int round = 0; round < 40; ++round) {
    Status status;
    Document* document = LoadDocument(testing::TestRuntime().engine(), path.c_str(), status);
    ASSERT_NE(document, nullptr) << status.cause();
    standing.push_back(document);
    // Two stay for each that goes, the oldest or the newest by turns.
    if (round % 3 == 2) {
      const auto gone = round % 2 == 0 ? standing.begin() : standing.end() - 2;
      delete (*gone)->set();
      standing.erase(gone);
    }
    for (const Document* each : standing) {
      ASSERT_EQ(each->loaded().size(), 5u);
      for (const RootChild& record : each->loaded()) EXPECT_EQ(record.origin, each) << round;
    }
  }
  for (Document* document : standing) delete document->set();
}

// The engine's settings hold while any runtime, or any document loaded through one, lives,
// whatever order they end in. Run in a process of its own, where no other runtime lives.
TEST(EngineTest, ExternalEntitiesStayRefusedWhileAnyRuntimeOrDocumentLives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TempDir dir;
  const std::string path = dir.Write("doc.xml", "<r><a/></r>");
  EXPECT_EXIT(
      {
        bool held = !Engine::RefusesExternalEntities();
        auto first = std::make_unique<XmlRuntime>(platform::RealSystem());
        auto second = std::make_unique<XmlRuntime>(platform::RealSystem());
        first.reset();
        held = held && Engine::RefusesExternalEntities();
        auto root = std::make_unique<CXmlElement>();
        held = held && root->LoadRoot(*second, path.c_str()).ok();
        second.reset();
        held = held && Engine::RefusesExternalEntities() && root->FirstChildElement();
        root.reset();
        held = held && !Engine::RefusesExternalEntities();
        std::exit(held ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavo::xml
