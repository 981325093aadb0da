#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "platform/system.h"

namespace tavo::platform {
namespace {

const SystemEncoding* Find(std::string_view name) {
  for (const SystemEncoding& encoding : RealSystem().Encodings().List()) {
    if (encoding.name == name) return &encoding;
  }
  return nullptr;
}

struct Case {
  const char* label;
  const char* encoding;
  bool to_utf8;
  std::string in;
  std::string out;  // what is written
  std::size_t read;
  bool refused = false;
  std::size_t room = 64;
};

// A converter is handed pieces of a file: it takes whole characters, leaves a character cut at
// the end for the next call, stops where there is no room, and stops at what it cannot convert,
// with everything before it converted.
TEST(SystemEncodingsTest, ConvertsWholeCharactersAndStopsAtWhatItCannotConvert) {
  const Case cases[] = {
      {"lead byte cut", "Shift_JIS", true, "a\x93\xFA\x96", "a日", 3},
      {"whole", "Shift_JIS", true, "\x93\xFA\x96\x7B", "日本", 4},
      {"EUC cut", "EUC-JP", true, "\xC6\xFC\xCB", "日", 2},
      {"half-width kana", "EUC-JP", true, "\x8E\xB6", "ｶ", 2},
      {"UTF-8 cut", "Shift_JIS", false, "日\xE6\x9C", "\x93\xFA", 3},
      {"no room", "windows-1252", true, "\x80\x80\x80", "€€", 2, false, 7},
      {"EBCDIC", "IBM037", true, "\x83\x81\x86\x51", "café", 4},
      {"invalid trail byte", "Shift_JIS", true, "a\x82<", "a", 1, true},
      {"undefined byte", "windows-1253", true, "a\xAA", "a", 1, true},
      {"GBK beyond GB2312", "GB2312", true, "a\x81\x40", "a", 1, true},
      {"GBK", "GBK", true, "\x81\x40", "丂", 2},
      // No best fit: A would stand for it.
      {"best fit", "windows-1252", false, "cafĀ", "caf", 3, true},
      {"beyond the BMP", "windows-1252", false, "a😀", "a", 1, true},
      // The code page would write a byte of ASCII as its second half.
      {"EUC form", "EUC-JP", false, "aĀ", "a", 1, true},
      {"UHC beyond EUC-KR", "EUC-KR", false, "갂", "", 0, true},
      {"UHC", "CP949", false, "갂", "\x81\x41", 3},
  };
  for (const Case& c : cases) {
    const SystemEncoding* encoding = Find(c.encoding);
    ASSERT_NE(encoding, nullptr) << c.encoding;
    std::string out(c.room, '\0');
    const Conversion done = RealSystem().Encodings().Convert(*encoding, c.to_utf8, c.in, out);
    EXPECT_EQ(out.substr(0, done.written), c.out) << c.label;
    EXPECT_EQ(done.read, c.read) << c.label;
    EXPECT_EQ(done.refused, c.refused) << c.label;
  }
}

// What stops a conversion is found also far into a long input.
TEST(SystemEncodingsTest, FindsWhatStopsALongConversion) {
  const std::string in = std::string(10000, 'a') + "\xAA" + "b";
  std::string out(in.size() * 3, '\0');
  const Conversion done = RealSystem().Encodings().Convert(*Find("windows-1253"), true, in, out);
  EXPECT_EQ(done.read, 10000u);
  EXPECT_EQ(done.written, 10000u);
  EXPECT_TRUE(done.refused);
}

}  // namespace
}  // namespace tavo::platform
