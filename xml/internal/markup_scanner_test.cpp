/*
 * Checks the scanner's spans by cutting them back out of the text and comparing the bytes.
 * Describe flattens the root's children into one string, for scans with and without given element
 * ends. The other tests cover a self-closing root and the helpers that find the end of a tag name
 * or of a literal section.
 */
#include "xml/internal/markup_scanner.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tavo::xml {
namespace {

std::string Describe(std::string_view text, const RootMarkup& markup) {
  std::string out;
  for (const MarkupSpan& span : markup.children) {
    // Indexed by the value of MarkupKind, so the letters must keep the order of its enumerators.
    static const char* const kNames[] = {"E", "T", "C", "P", "D", "R"};
    out += kNames[static_cast<int>(span.kind)];
    out += '[';
    out += text.substr(span.begin, span.end - span.begin);
    out += ']';
  }
  return out;
}

TEST(MarkupScannerTest, FindsTheRootAndEachNodeDirectlyInside) {
  struct Case {
    std::string text;
    std::string root;      // the root element's bytes
    std::string children;  // kind letters with the bytes of each child
  };
  // In the case with an internal subset, a ']' stands in a quoted value, a comment and an
  // instruction, and none of them may close the subset. There &e; is a child of its own, while
  // &amp; and &#10; join the x in one text span.
  const Case cases[] = {
      {"<r/>", "<r/>", ""},
      {"<?xml version='1.0'?>\n<!-- <x> -->\n<r a='>'>\n</r>\n", "<r a='>'>\n</r>", "T[\n]"},
      {"<!DOCTYPE r [\n<!ENTITY e \"]>\">\n<!-- ] -->\n<?p ]?>\n]>\n<r>&e;&amp;&#10;x</r>",
       "<r>&e;&amp;&#10;x</r>", "R[&e;]T[&amp;&#10;x]"},
      {"<r><a x=\"/>\"><b/><a/></a> <c/><!--<d>--><?pi <e>?><![CDATA[<f>]]></r>",
       "<r><a x=\"/>\"><b/><a/></a> <c/><!--<d>--><?pi <e>?><![CDATA[<f>]]></r>",
       "E[<a x=\"/>\"><b/><a/></a>]T[ ]E[<c/>]C[<!--<d>-->]P[<?pi <e>?>]D[<![CDATA[<f>]]>]"},
      {"<p:r xmlns:p='u'><p:a/></p:r >", "<p:r xmlns:p='u'><p:a/></p:r >", "E[<p:a/>]"},
      {"<!DOCTYPE r SYSTEM \"x>y\"><r><a>t<!-- > --></a></r>", "<r><a>t<!-- > --></a></r>",
       "E[<a>t<!-- > --></a>]"},
      // The parser joins adjacent CDATA sections into one node.
      {"<r><![CDATA[a]]><![CDATA[b]]>t<![CDATA[c]]></r>",
       "<r><![CDATA[a]]><![CDATA[b]]>t<![CDATA[c]]></r>",
       "D[<![CDATA[a]]><![CDATA[b]]>]T[t]D[<![CDATA[c]]>]"},
      // A comment that opens with a dash ends at the first "-->" after its opener.
      {"<!--->x--><r><!--->-y --><a/></r>", "<r><!--->-y --><a/></r>", "C[<!--->-y -->]E[<a/>]"},
  };
  for (const Case& c : cases) {
    const std::optional<RootMarkup> markup = ScanRootMarkup(c.text);
    // Stops the test here on failure, since the lines below dereference the optional.
    ASSERT_TRUE(markup) << c.text;
    EXPECT_EQ(c.text.substr(markup->root_begin, markup->root_end - markup->root_begin), c.root);
    EXPECT_EQ(Describe(c.text, *markup), c.children) << c.text;
  }
}

TEST(MarkupScannerTest, TakesTheGivenEndsOfTheElementsDirectlyInside) {
  const std::string text = "<r><a x='>'><b/></a> <c/></r>";
  struct Case {
    std::vector<std::size_t> ends;
    std::optional<std::string> children;  // nothing where the ends cannot be those elements'
  };
  // The first child fills bytes 3 to 19 and the second 21 to 24, so their ends are 20 and 25. With
  // 19, the byte before the end is the 'a' of the end tag, and the scan gives up.
  const Case cases[] = {
      {{20, 25}, "E[<a x='>'><b/></a>]T[ ]E[<c/>]"},
      {{19, 25}, std::nullopt},  // not after a '>'
      {{20}, std::nullopt},      // fewer ends than elements
      {{30, 25}, std::nullopt},  // past the text
  };
  for (const Case& c : cases) {
    const std::optional<RootMarkup> markup = ScanRootMarkup(text, c.ends);
    ASSERT_EQ(markup.has_value(), c.children.has_value()) << c.ends.front();
    if (markup) {
      EXPECT_EQ(Describe(text, *markup), *c.children);
    }
  }
}

TEST(MarkupScannerTest, SelfClosingRootHasNoContent) {
  const std::string text = "<r a='1' />";
  const std::optional<RootMarkup> markup = ScanRootMarkup(text);
  ASSERT_TRUE(markup);
  EXPECT_TRUE(markup->self_closing);
  // The scan returns right after the start tag, so content_end and root_end hold this offset too.
  EXPECT_EQ(markup->start_tag_end, text.size());
}

TEST(MarkupScannerTest, StartTagNameEndsAtSpaceSlashOrBracket) {
  EXPECT_EQ(StartTagNameEnd("<p:Project name='x'>", 0), 10u);
  EXPECT_EQ(StartTagNameEnd("<a/>", 0), 2u);
  EXPECT_EQ(StartTagNameEnd("<abc>", 0), 4u);
}

TEST(MarkupScannerTest, LiteralSectionsEndPastTheirClose) {
  // "<!-->-->" ends at 8, not 5, because the search for the close starts behind the four-byte
  // opener. In the last case a comment opens at 3, but the question is about offset 0.
  const struct {
    std::string_view text;
    std::size_t at;
    std::optional<std::size_t> end;
  } cases[] = {
      {"a<!-- &e; -->b", 1, 13},
      {"<?pi &e;?>", 0, 10},
      {"<![CDATA[&e;]]>x", 0, 15},
      {"<!-- open", 0, 9},
      {"<!-->-->", 0, 8},
      {"<a>", 0, std::nullopt},
      {"&e;<!---->", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiteralSectionEnd(c.text, c.at), c.end) << c.text;
  }
}

}  // namespace
}  // namespace tavo::xml
