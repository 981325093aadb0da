#include "xml/internal/text_codec.h"

#include "gtest/gtest.h"
#include "xml/xml_runtime.h"

namespace tavo::xml {
namespace {

TEST(TextCodecTest, DecodesWhatStandsAroundTheTextAndEncodesItBack) {
  struct Case {
    std::string bytes, encoding, text, raw_prefix, byte_order_mark;
  };
  const Case cases[] = {
      {"<a/>", "", "<a/>", "", ""},
      {"\xEF\xBB\xBF<a/>", "", "<a/>", "", "\xEF\xBB\xBF"},
      {"<a>caf\xE9</a>", "ISO-8859-1", "<a>caf\xC3\xA9</a>", "", ""},
      {"\xEF\xBB\xBF<a>\xE9</a>", "ISO-8859-1", "<a>\xC3\xA9</a>", "\xEF\xBB\xBF", ""},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "UTF-16LE", "<a/>", "", ""},
  };
  for (const Case& c : cases) {
    std::string decoded;
    TextFrame frame;
    const std::optional<std::string_view> text = DecodeText(c.bytes, c.encoding, decoded, frame);
    ASSERT_TRUE(text) << c.encoding;
    EXPECT_EQ(*text, c.text) << c.encoding;
    EXPECT_EQ(frame.raw_prefix, c.raw_prefix) << c.encoding;
    // The UTF-16 mark is decoded into the UTF-8 text's own.
    if (c.encoding != "UTF-16LE") {
      EXPECT_EQ(frame.byte_order_mark, c.byte_order_mark);
    }
    if (c.encoding.empty()) continue;
    std::string encoded;
    ASSERT_TRUE(Transcode(c.encoding, false, frame.byte_order_mark + std::string(*text), encoded));
    EXPECT_EQ(frame.raw_prefix + encoded, c.bytes) << c.encoding;
  }
}

TEST(TextCodecTest, ACharacterTheEncodingCannotHoldLeavesItsCDataSection) {
  EXPECT_EQ(SplitCDataForEncoding("<![CDATA[a\xE2\x82\xAC"
                                  "b]]>",
                                  "ISO-8859-1"),
            "<![CDATA[a]]>\xE2\x82\xAC<![CDATA[b]]>");
  EXPECT_EQ(SplitCDataForEncoding("<![CDATA[caf\xC3\xA9]]>", "ISO-8859-1"),
            "<![CDATA[caf\xC3\xA9]]>");
  EXPECT_TRUE(IsUnicodeEncoding(""));
  EXPECT_TRUE(IsUnicodeEncoding("utf-16le"));
  EXPECT_FALSE(IsUnicodeEncoding("ISO-8859-1"));
}

}  // namespace
}  // namespace tavo::xml
