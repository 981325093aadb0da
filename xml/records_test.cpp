/*
 * Loads small documents from a temporary file and checks the records that the load leaves behind.
 * One test compares offsets and node kinds with a separate scan of the same text; the other checks
 * keys, references and the namespaces a child takes from its root. The fixture remembers each root
 * and frees its set after the test, so a returned document holds until then.
 */
#include "xml/records.h"

#include <string>

#include "gtest/gtest.h"
#include "tests/process.h"
#include "tests/test_runtime.h"
#include "xml/markup_scanner.h"
#include "xml/xml_runtime.h"

namespace tavo::xml {
namespace {

// Loads `content` and leaves its document to the end of the test.
class RecordsTest : public ::testing::Test {
 protected:
  // No handle is taken here, so no last DropHandle frees a set and it is deleted directly. Each
  // root needs a set of its own: two roots sharing one would delete it twice.
  void TearDown() override {
    for (NodeRecord* root : roots_) {
      DocumentSet* set = root->origin->set;
      set->handles = 0;
      delete set;
    }
  }
  Document& Load(const std::string& content) {
    Status status;
    NodeRecord* root = LoadRootElement(testing::TestRuntime().engine(),
                                       dir_.Write("doc.xml", content).c_str(), status);
    EXPECT_NE(root, nullptr) << content << "\n" << status.cause();
    roots_.push_back(root);
    return *root->origin;
  }

  testing::TempDir dir_;
  std::vector<NodeRecord*> roots_;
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
    EXPECT_TRUE(document.spans_certified) << content;
    // Scans the decoded text, not the file's bytes, so both sides count from after a byte-order
    // mark.
    const std::optional<RootMarkup> scanned = ScanRootMarkup(document.text);
    ASSERT_TRUE(scanned) << content;
    EXPECT_EQ(document.root_begin, scanned->root_begin) << content;
    EXPECT_EQ(document.start_tag_end, scanned->start_tag_end) << content;
    EXPECT_EQ(document.content_end, scanned->content_end) << content;
    EXPECT_EQ(document.root_end, scanned->root_end) << content;
    ASSERT_EQ(document.loaded.size(), scanned->children.size() + 1) << content;
    for (std::size_t i = 0; i < scanned->children.size(); ++i) {
      const NodeRecord& record = document.loaded[1 + i];
      EXPECT_EQ(record.kind, scanned->children[i].kind) << content << " #" << i;
      EXPECT_EQ(record.begin, scanned->children[i].begin) << content << " #" << i;
      EXPECT_EQ(record.end, scanned->children[i].end) << content << " #" << i;
    }
  }
}

TEST_F(RecordsTest, KeysReferencesAndWhatAChildTakesFromItsRoot) {
  // The external subset keeps `&undeclared;` from being a well-formedness error, so the load
  // succeeds.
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
  // An unprefixed element takes the default namespace. The fourth child takes only `p`, as
  // unprefixed attributes have no namespace; the fifth binds `p` itself, so the root's `p` is not
  // among its uses.
  const InheritedUses::Uses by_default = {{"", "urn:d"}};
  // In the second key `&#38;` gives "&" and `&co;` gives "A & B", hence "x&A & B".
  const Expected expected[] = {
      {true, "plain", false, by_default},  {true, "x&A & B", true, by_default},
      {true, "", true, by_default},  // the parser hands the unknown over as nothing
      {true, "p", true, {{"p", "urn:p"}}}, {false, "", false, by_default},
  };
  // The root, five elements and the closing `&#32;` make seven records.
  ASSERT_EQ(document.loaded.size(), 1 + std::size(expected) + 1);
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const NodeRecord& record = document.loaded[1 + i];
    EXPECT_EQ(record.has_key, expected[i].has_key) << i;
    if (record.has_key) {
      EXPECT_EQ(document.Strings(record), expected[i].key) << i;
    }
    EXPECT_EQ(record.has_references, expected[i].has_references) << i;
    EXPECT_EQ(document.uses[record.uses], expected[i].uses) << i;
  }
  EXPECT_TRUE(document.loaded.back().whitespace_only);
}

}  // namespace
}  // namespace tavo::xml
