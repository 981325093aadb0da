#include "xml/xml_name.h"

#include <string_view>

#include "gtest/gtest.h"

namespace tavo {
namespace {

TEST(XmlNameTest, AnNcNameIsANameOfTheFifthEditionWithoutAColon) {
  struct Case {
    std::string_view text;
    bool name;
  } const cases[] = {
      {"PredefinedProjects", true},
      {"_a-b.c9", true},
      {"\xC3\x89l\xC3\xA9ments", true},    // Éléments
      {"\xE4\xB8\xAD\xE6\x96\x87", true},  // CJK, allowed since the fifth edition
      {"a\xC2\xB7\xCC\x80", true},         // a middle dot and a combining grave after the start
      {"\xF0\x90\x80\x80", true},          // U+10000
      {"", false},
      {"1a", false},
      {"-a", false},
      {".a", false},
      {"\xCC\x80"
       "a",
       false},  // a combining mark cannot start one
      {"a:b", false},
      {":a", false},
      {"a b", false},
      {"a\xEF\xBF\xBE", false},     // U+FFFE
      {"\xC3", false},              // cut
      {"\xC0\xA1", false},          // overlong
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"a\x80", false},             // a continuation byte alone
      {"a\xC3"
       "b",
       false},  // a lead byte whose continuation is missing
  };
  for (const Case& c : cases) EXPECT_EQ(IsNcName(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace tavo
