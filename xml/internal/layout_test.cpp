#include "xml/internal/layout.h"

#include "gtest/gtest.h"

namespace tavo::xml {
namespace {

TEST(LayoutTest, LineEndsAndIndentationOfAFile) {
  EXPECT_EQ(LearnLineEnds("<a>\r\n<b/>\n").line_end, "\r\n");
  EXPECT_EQ(LearnLineEnds("<a>\r<b/>").line_end, "\r");
  EXPECT_TRUE(LearnLineEnds("<a><b/></a>").one_line);
  EXPECT_EQ(IndentUnit("<a>\n    <b/>\n  <c/>\n</a>"), "  ");
  EXPECT_EQ(IndentUnit("<a>\n\t<b/>\n</a>"), "\t");
  EXPECT_EQ(IndentUnit("<a><b/></a>"), "  ");
  EXPECT_EQ(IndentationBefore("x\n  <a/>", 4), "  ");
  EXPECT_EQ(IndentationBefore("x <a/>", 2), "");
}

TEST(LayoutTest, WhitespaceReadsAsTheParserReadsIt) {
  EXPECT_EQ(WhitespaceContent("\r\n \r\t"), "\n \n\t");
  EXPECT_EQ(WhitespaceContent("&#32;&#x9;&#13;&#10;&#0000000032;"), " \t\r\n ");
  // What is not a character reference to whitespace stays as written, and never throws.
  for (const char* text :
       {"&t;", "&#;", "&#x;", "&#99999999999999999999;", "&#32", "&", "&#xZ;", "&#233;"}) {
    EXPECT_EQ(WhitespaceContent(text).substr(0, 1), "&") << text;
  }
  // A carriage return that came from a reference is copied as a line end of its own.
  EXPECT_EQ(CopiedLayout("\r\n  \r"), "\n  \n");
}

}  // namespace
}  // namespace tavo::xml
