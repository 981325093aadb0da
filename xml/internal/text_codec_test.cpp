#include "xml/internal/text_codec.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_runtime.h"

namespace tavo::xml {
namespace {

// The encodings that the platform gives beside libxml2's own are there once a runtime is.
class TextCodecTest : public ::testing::Test {
 protected:
  TextCodecTest() { testing::TestRuntime(); }
};

TEST_F(TextCodecTest, DecodesWhatStandsAroundTheTextAndEncodesItBack) {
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

// Bytes decoded as they come give DecodeText's text, its mark before the declaration and its
// decoded byte-order mark, however they are cut: a byte at a time, and in two pieces at every
// place, so that each multibyte character and each mark is cut everywhere once. Bytes that are no
// text of the encoding, or end inside a character, give nothing, however they are cut.
TEST_F(TextCodecTest, BytesDecodedAsTheyComeGiveTheTextHoweverTheyAreCut) {
  const std::string japanese = "<r n='\xE6\x97\xA5\xE6\x9C\xAC'>\xE3\x83\x8A\n</r>";
  const std::string wide = "<r>\xE6\x97\xA5\xE3\x83\x8A\xF0\x9F\x98\x80</r>";  // one surrogate pair
  const std::string le(
      "\x3C\x00\x72\x00\x3E\x00\xE5\x65\xCA\x30\x3D\xD8\x00\xDE\x3C\x00\x2F\x00\x72\x00\x3E\x00",
      22);
  const std::string be(
      "\x00\x3C\x00\x72\x00\x3E\x65\xE5\x30\xCA\xD8\x3D\xDE\x00\x00\x3C\x00\x2F\x00\x72\x00\x3E",
      22);
  struct Case {
    std::string encoding, bytes;
    std::optional<std::string> text;  // nothing: not decoded
    std::string raw_prefix = "", byte_order_mark = "";
  };
  const Case cases[] = {
      {"Shift_JIS", "<r n='\x93\xFA\x96{\xB1'>\x83i\n</r>",
       "<r n='\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1'>\xE3\x83\x8A\n</r>"},
      {"EUC-JP", "<r n='\xC6\xFC\xCB\xDC'>\xA5\xCA\n</r>", japanese},
      {"ISO-8859-1", "<r n='caf\xE9'>\xFC</r>", "<r n='caf\xC3\xA9'>\xC3\xBC</r>"},
      {"ISO-8859-1", "\xEF\xBB\xBF<r>\xE9</r>", "<r>\xC3\xA9</r>", "\xEF\xBB\xBF"},
      {"ISO-8859-1", "\xEF\xBB", "\xC3\xAF\xC2\xBB"},  // shorter than the mark it begins
      {"UTF-16LE", le, wide},
      {"UTF-16LE", "\xFF\xFE" + le, wide, "", "\xEF\xBB\xBF"},
      {"UTF-16BE", be, wide},
      {"UTF-16BE", "\xFE\xFF" + be, wide, "", "\xEF\xBB\xBF"},
      {"Shift_JIS", "<r>\x93\xFA\x80\xA0</r>", std::nullopt},  // no characters of it
      {"Shift_JIS", "<r>\x93", std::nullopt},                  // a character cut at the end
      {"UTF-16LE", le.substr(0, 11), std::nullopt},
      {"UTF-16LE", le.substr(0, 12) + le.substr(14), std::nullopt},  // half a surrogate pair
  };
  for (const Case& c : cases) {
    const std::string label = c.encoding + " " + ::testing::PrintToString(c.bytes);
    std::string whole_decoded;
    TextFrame whole_frame;
    const std::optional<std::string_view> whole =
        DecodeText(c.bytes, c.encoding, whole_decoded, whole_frame);
    ASSERT_EQ(whole.has_value(), c.text.has_value()) << label;
    if (whole) {
      EXPECT_EQ(*whole, *c.text) << label;
      EXPECT_EQ(whole_frame.raw_prefix, c.raw_prefix) << label;
      EXPECT_EQ(whole_frame.byte_order_mark, c.byte_order_mark) << label;
    }
    std::vector<std::vector<std::string_view>> cuts;
    std::vector<std::string_view>& bytewise = cuts.emplace_back();
    for (std::size_t i = 0; i < c.bytes.size(); ++i) {
      bytewise.push_back(std::string_view(c.bytes).substr(i, 1));
    }
    for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
      cuts.push_back(
          {std::string_view(c.bytes).substr(0, at), std::string_view(c.bytes).substr(at)});
    }
    for (const std::vector<std::string_view>& pieces : cuts) {
      const std::string cut = label + " cut into " + std::to_string(pieces.size()) + " from " +
                              std::to_string(pieces.front().size());
      std::string decoded;
      TextFrame frame;
      TextDecoder decoder(c.encoding, decoded, frame);
      bool added = true;
      for (const std::string_view piece : pieces) added = decoder.Add(piece) && added;
      const std::optional<std::string_view> text =
          added ? decoder.Finish() : std::optional<std::string_view>();
      ASSERT_EQ(text.has_value(), c.text.has_value()) << cut;
      if (!text) continue;
      EXPECT_EQ(*text, *whole) << cut;
      EXPECT_EQ(text->data(), decoded.data() + frame.byte_order_mark.size()) << cut;
      EXPECT_EQ(frame.raw_prefix, whole_frame.raw_prefix) << cut;
      EXPECT_EQ(frame.byte_order_mark, whole_frame.byte_order_mark) << cut;
    }
  }
}

TEST_F(TextCodecTest, ACharacterTheEncodingCannotHoldIsAReferenceOrNamedWhereNoneCanStand) {
  struct Case {
    std::string markup, written;  // written: empty where the markup cannot be
    std::size_t at = 0;
    char32_t code_point = 0;
    std::string where = "";
    std::string encoding = "ISO-8859-1";
  };
  const std::string euro = "\xE2\x82\xAC";
  const std::string yen = "\xC2\xA5";  // which EUC-JP and Shift_JIS would write as a backslash
  const Case cases[] = {
      // Text and attribute values take references; a CDATA section ends around one.
      {"<a b='" + euro + "'>" + euro + "</a>", "<a b='&#8364;'>&#8364;</a>"},
      {"<a><![CDATA[a" + euro + "b]]></a>", "<a><![CDATA[a]]>&#8364;<![CDATA[b]]></a>"},
      // No empty section is left where such characters begin or end it, or stand side by side.
      {"<a><![CDATA[" + euro + "a" + euro + euro + "b" + euro + "]]></a>",
       "<a>&#8364;<![CDATA[a]]>&#8364;&#8364;<![CDATA[b]]>&#8364;</a>"},
      {"<a><![CDATA[]]><![CDATA[" + euro + "]]></a>", "<a><![CDATA[]]>&#8364;</a>"},
      // Also for a character the encoding would write as another one.
      {"<a b='" + yen + "'>x" + yen + "<![CDATA[" + yen + "]]></a>",
       "<a b='&#165;'>x&#165;&#165;</a>", 0, 0, "", "EUC-JP"},
#ifdef _WIN32
      // Windows reads Shift_JIS as code page 932, whose backslash and tilde are themselves and
      // which has no U+00A5.
      {"<a b='~'>\\" + yen + "\xE6\x97\xA5</a>", "<a b='~'>\\&#165;\xE6\x97\xA5</a>", 0, 0, "",
       "Shift_JIS"},
      {"<a><?p ~?></a>", "<a><?p ~?></a>", 0, 0, "", "Shift_JIS"},
#else
      // iconv's Shift_JIS reads its backslash as U+00A5 and its tilde as U+203E.
      {"<a b='~'>\\" + yen + "\xE6\x97\xA5</a>", "<a b='&#126;'>&#92;" + yen + "\xE6\x97\xA5</a>",
       0, 0, "", "Shift_JIS"},
      {"<a><?p ~?></a>", "", 7, '~', "a processing instruction", "Shift_JIS"},
      // Two characters of the same lead byte, one held and one not.
      {"<a>" + yen + "\xC2\xA0</a>", "<a>" + yen + "&#160;</a>", 0, 0, "", "Shift_JIS"},
#endif
      {"<a><!--" + yen + "--></a>", "", 7, 0xA5, "a comment", "EUC-JP"},
      {"<a><![CDATA[caf\xC3\xA9]]></a>", "<a><![CDATA[caf\xC3\xA9]]></a>"},
      {"<a><!--caf\xC3\xA9--><?p \xC3\xA9?></a>", "<a><!--caf\xC3\xA9--><?p \xC3\xA9?></a>"},
      // Where no reference can stand.
      {"<a><!--" + euro + "--></a>", "", 7, 0x20AC, "a comment"},
      {"<a>x<?pi " + euro + "?></a>", "", 9, 0x20AC, "a processing instruction"},
      {"<a b=\"1\" c" + euro + "='2'/>", "", 10, 0x20AC, "a name"},
      {"<a" + euro + "></a" + euro + ">", "", 2, 0x20AC, "a name"},
      {"<a><b>" + euro + "</b><\xF0\x9F\x98\x80/></a>", "", 14, 0x1F600, "a name"},
  };
  // Each case alone, then all of each encoding through one record of what it holds, twice over,
  // as a save writes one element after another: an answer learned in one place (text, where a
  // reference stands) is the answer in every other (a comment, where none can).
  std::map<std::string, HeldCharacters> shared;
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) {
      HeldCharacters alone(c.encoding);
      HeldCharacters& held =
          round == 0 ? alone : shared.try_emplace(c.encoding, c.encoding).first->second;
      std::string written;
      Unwritable unwritable;
      const bool ok = MarkupForEncoding(c.markup, held, written, unwritable);
      EXPECT_EQ(ok, !c.written.empty()) << c.markup << " round " << round;
      if (ok) {
        EXPECT_EQ(written, c.written) << " round " << round;
      } else {
        EXPECT_EQ(unwritable.at, c.at) << c.markup << " round " << round;
        EXPECT_EQ(unwritable.code_point, c.code_point) << c.markup << " round " << round;
        EXPECT_EQ(unwritable.where, c.where) << c.markup << " round " << round;
      }
    }
  }
  EXPECT_TRUE(IsUnicodeEncoding(""));
  EXPECT_TRUE(IsUnicodeEncoding("utf-16le"));
  EXPECT_FALSE(IsUnicodeEncoding("ISO-8859-1"));
}

// Converted as pieces, a text gives what it gives whole, wherever the pieces end: inside a
// character, between the converter's own steps (a megabyte of input at a time), in a stateful
// encoding, and with empty pieces among them.
TEST_F(TextCodecTest, PiecesConvertAsTheTextTheyMake) {
  struct Case {
    std::string encoding;
    bool to_utf8;
    std::string text;  // in the encoding converted from
  };
  // Longer than one step of the converter, of characters of every length in UTF-8; those that
  // Shift_JIS holds.
  std::string long_text, long_japanese;
  while (long_text.size() < (1 << 20) + 100) long_text += "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";
  while (long_japanese.size() < (1 << 20) + 100) long_japanese += "a\xE6\x97\xA5\xE6\x9C\xAC";
  const Case cases[] = {
      {"UTF-16LE", false, "<a>caf\xC3\xA9 \xF0\x9F\x98\x80</a>"},
      {"UTF-16LE", true, std::string("<\0a\0>\0\xE9\0=\xD8\0\xDE<\0", 14)},
      {"Shift_JIS", false, "<a>\xE6\x97\xA5\xE6\x9C\xAC</a>"},
#ifndef _WIN32
      // An encoding with state, which Windows does not read.
      {"ISO-2022-JP", false,
       "a\xE6\x97\xA5"
       "b\xE6\x9C\xAC\xE6\x97\xA5"
       "c"},
#endif
      {"ISO-8859-1", false, "\xE2\x82\xAC caf\xC3\xA9"},
      {"UTF-16LE", false, long_text},
      {"Shift_JIS", false, long_japanese},
  };
  for (const Case& c : cases) {
    std::string whole;
    ASSERT_TRUE(Transcode(c.encoding, c.to_utf8, c.text, whole)) << c.encoding;
    // Cut in two everywhere in short texts, and into pieces of odd lengths in the long one.
    std::vector<std::vector<std::string_view>> cuts;
    const std::string_view text = c.text;
    if (text.size() < 100) {
      for (std::size_t at = 0; at <= text.size(); ++at) {
        cuts.push_back({text.substr(0, at), "", text.substr(at)});
      }
    } else {
      for (const std::size_t length : {std::size_t{999}, std::size_t{65537}}) {
        std::vector<std::string_view>& pieces = cuts.emplace_back();
        for (std::size_t at = 0; at < text.size(); at += length) {
          pieces.push_back(text.substr(at, length));
        }
      }
    }
    for (const std::vector<std::string_view>& pieces : cuts) {
      std::string joined;
      std::size_t emitted = 0;
      ASSERT_TRUE(Transcode(c.encoding, c.to_utf8, pieces,
                            [&](std::string_view piece) {
                              joined.append(piece);
                              ++emitted;
                            }))
          << c.encoding << " " << pieces.front().size();
      EXPECT_EQ(joined, whole) << c.encoding << " " << pieces.front().size();
      if (text.size() >= 100) {
        EXPECT_GT(emitted, 1u);
      }
    }
  }
  // A character cut off at the very end is no text.
  std::string_view cut[] = {"<a>", "\xC3"};
  EXPECT_FALSE(Transcode("UTF-16LE", false, cut, [](std::string_view) {}));
}

}  // namespace
}  // namespace tavo::xml
