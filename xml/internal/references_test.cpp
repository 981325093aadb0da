/*
 * Checks the decoding of character references and the walk over text with tables of cases, the
 * walk by writing each callback into one string, so that order, boundaries and classification are
 * compared together.
 */
#include "xml/internal/references.h"

#include <optional>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace tavo::xml {
namespace {

TEST(ReferencesTest, CharacterReferencesAsAReaderDecodesThem) {
  // Signs and a capital X fail because each character after the prefix must be a digit; "#6a"
  // fails because letters count only after "#x". The twenty nines must be refused during the loop,
  // before the value could wrap.
  const struct {
    std::string_view body;
    std::optional<char32_t> code_point;
  } kRows[] = {
      {"#65", 65},
      {"#x41", 0x41},
      {"#xaF", 0xAF},
      {"#x10FFFF", 0x10FFFF},
      {"#0000000065", 65},  // leading zeros, as many as written
      {"#x110000", std::nullopt},
      {"#99999999999999999999", std::nullopt},
      {"#", std::nullopt},
      {"#x", std::nullopt},
      {"#X41", std::nullopt},  // the x of a hexadecimal reference is lower case
      {"#6a", std::nullopt},
      {"#-1", std::nullopt},
      {"#+1", std::nullopt},
      {"amp", std::nullopt},
  };
  for (const auto& row : kRows) {
    EXPECT_EQ(CharacterReference(row.body), row.code_point) << row.body;
  }
}

TEST(ReferencesTest, TextWalksAsRunsAndReferences) {
  const struct {
    std::string_view text;
    std::string walked;  // runs in [], references in ()
    bool whole;
  } kRows[] = {
      {"", "", true},
      {"plain", "[plain]", true},
      {"a&b;c&#38;&d;", "[a](b)[c](#38)c(d)", true},
      {"&lt;&gt;&amp;&apos;&quot;&ltx;", "(lt)c(gt)c(amp)c(apos)c(quot)c(ltx)", true},
      {"&x;", "(x)", true},
      {"a&b", "[a]", false},             // a reference with no end
      {"a&stop;b", "[a](stop)", false},  // the reference's handler says no
  };
  for (const auto& row : kRows) {
    std::string walked;
    const bool whole = WalkReferences(
        row.text, [&](std::string_view run) { walked += "[" + std::string(run) + "]"; },
        [&](const WrittenReference& reference) {
          walked += "(" + std::string(reference.body) + ")";
          if (reference.stands_for_a_character()) walked += "c";
          // Pins `end` to just past the ';', where the walk resumes.
          EXPECT_EQ(row.text.substr(reference.end - 1, 1), ";") << row.text;
          return reference.body != "stop";
        });
    // Compared for failing rows too, which fixes what was handed over before the walk stopped.
    EXPECT_EQ(walked, row.walked) << row.text;
    EXPECT_EQ(whole, row.whole) << row.text;
  }
}

}  // namespace
}  // namespace tavo::xml
