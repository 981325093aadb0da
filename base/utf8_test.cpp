#include "base/utf8.h"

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

}  // namespace
}  // namespace tavo::utf8
