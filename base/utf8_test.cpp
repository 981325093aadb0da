#include "base/utf8.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace tavo::utf8 {
namespace {

TEST(Utf8Test, SequenceLengthFollowsTheLeadByte) {
  struct Case {
    unsigned char byte;
    std::size_t length;
  };
  for (const Case c :
       {Case{0x00, 1}, Case{'a', 1}, Case{0x7F, 1}, Case{0x80, 0}, Case{0xBF, 0}, Case{0xC0, 2},
        Case{0xC3, 2}, Case{0xDF, 2}, Case{0xE0, 3}, Case{0xE2, 3}, Case{0xEF, 3}, Case{0xF0, 4},
        Case{0xF4, 4}, Case{0xF7, 4}, Case{0xF8, 0}, Case{0xFE, 0}, Case{0xFF, 0}}) {
    const char byte = static_cast<char>(c.byte);
    EXPECT_EQ(SequenceLength(byte), c.length) << std::hex << int{c.byte};
    EXPECT_EQ(IsContinuationByte(byte), c.byte >= 0x80 && c.byte < 0xC0) << std::hex << int{c.byte};
  }
}

TEST(Utf8Test, WholeCharactersLengthDropsOnlyASplitSequence) {
  struct Case {
    std::string_view text;
    std::size_t whole;
  };
  for (const Case c : {
           Case{"", 0}, Case{"abc", 3}, Case{"a\xC3\xA9", 3},  // whole two-byte
           Case{"a\xC3", 1},                                   // two-byte cut after its lead
           Case{"a\xE2\x82\xAC", 4},                           // whole three-byte
           Case{"a\xE2\x82", 1},                               // three-byte cut after two
           Case{"a\xE2", 1},                                   // three-byte cut after one
           Case{"a\xF0\x9F\x98\x80", 5},                       // whole four-byte
           Case{"a\xF0\x9F\x98", 1},                           // four-byte cut after three
           Case{"\xF0\x9F", 0},                                // nothing whole before it
           Case{"ab\x80\x80", 4},         // continuation bytes with no lead stay
           Case{"a\x80\x80\x80\x80", 5},  // more than a sequence can hold stays
           Case{"a\xFF\xFE", 3},          // bytes that are no UTF-8 stay
           Case{"\xC3\xA9\xA9", 3},       // a lead with too many continuations stays
       }) {
    EXPECT_EQ(WholeCharactersLength(c.text), c.whole) << testing::PrintToString(c.text);
  }
}

TEST(Utf8Test, CharacterBoundaryFromSkipsContinuationBytes) {
  constexpr std::string_view text = "a\xF0\x9F\x98\x80z\xC3\xA9";
  EXPECT_EQ(CharacterBoundaryFrom(text, 0), 0u);
  EXPECT_EQ(CharacterBoundaryFrom(text, 1), 1u);
  for (std::size_t inside = 2; inside <= 5; ++inside) {
    EXPECT_EQ(CharacterBoundaryFrom(text, inside), 5u) << inside;
  }
  EXPECT_EQ(CharacterBoundaryFrom(text, 7), text.size());
  EXPECT_EQ(CharacterBoundaryFrom(text, text.size()), text.size());
}

TEST(Utf8Test, Utf16LengthCountsSurrogatePairsAsTwo) {
  struct Case {
    std::string_view text;
    std::size_t units;
  };
  for (const Case c : {Case{"", 0}, Case{"abc", 3}, Case{"caf\xC3\xA9", 4}, Case{"\xE2\x82\xAC", 1},
                       Case{"\xF0\x9F\x98\x80", 2}, Case{"a\xF0\x9F\x98\x80\xE2\x82\xAC", 4}}) {
    EXPECT_EQ(Utf16Length(c.text), c.units) << testing::PrintToString(c.text);
  }
  static_assert(Utf16Length("\xF0\x9F\x98\x80") == 2);
}

TEST(Utf8Test, CodePointsAndTheirSequences) {
  struct Case {
    char32_t code_point;
    std::string_view sequence;
  };
  // The first and last code point of each sequence length.
  for (const Case c : {Case{0x00, std::string_view("\0", 1)}, Case{0x41, "A"}, Case{0x7F, "\x7F"},
                       Case{0x80, "\xC2\x80"}, Case{0xE9, "\xC3\xA9"}, Case{0x7FF, "\xDF\xBF"},
                       Case{0x800, "\xE0\xA0\x80"}, Case{0x20AC, "\xE2\x82\xAC"},
                       Case{0xFFFF, "\xEF\xBF\xBF"}, Case{0x10000, "\xF0\x90\x80\x80"},
                       Case{0x1F600, "\xF0\x9F\x98\x80"}, Case{0x10FFFF, "\xF4\x8F\xBF\xBF"}}) {
    std::string appended = "<";
    AppendCodePoint(appended, c.code_point);
    EXPECT_EQ(appended, "<" + std::string(c.sequence))
        << std::hex << static_cast<std::uint32_t>(c.code_point);
    EXPECT_EQ(CodePoint(c.sequence), c.code_point) << testing::PrintToString(c.sequence);
  }
}

TEST(Utf8Test, CharacterAtTakesTheLeadBytesSequence) {
  constexpr std::string_view text = "a\xC3\xA9\x80\xE2\x82\xAC\xF0\x9F";
  struct Case {
    std::size_t at;
    std::string_view character;
  };
  for (const Case c :
       {Case{0, "a"}, Case{1, "\xC3\xA9"},
        Case{3, "\x80"},  // a continuation byte with no lead stands alone
        Case{4, "\xE2\x82\xAC"}, Case{7, "\xF0\x9F"}}) {  // cut by the end of the text
    EXPECT_EQ(CharacterAt(text, c.at), c.character) << c.at;
  }
  static_assert(CodePoint(CharacterAt("\xE2\x82\xAC", 0)) == 0x20AC);
}

}  // namespace
}  // namespace tavo::utf8
