#include "xml/internal/canonical_form.h"

#include <string>

#include "gtest/gtest.h"

namespace tavo::xml {
namespace {

// The form of a text alone, as the stream holds it.
std::string TextForm(std::string_view text) {
  ExpansionBudget budget(text.size());
  CanonicalSink sink;
  std::string captured;
  sink.Capture(&captured);
  CanonicalForm form(nullptr, budget, sink);
  form.Text(text);
  return captured;
}

// A control character in text (XML 1.1 holds them as references) is escaped, so that no text
// reads as the marks that delimit the form; tabs and line ends stand as themselves. Each is put
// at every place of a text long enough to be looked at a word at a time, beside line ends, so
// that one a word holds, one in the bytes after the last whole word, and two in one word are all
// seen, and of texts shorter than a word.
TEST(CanonicalFormTest, TextHoldsNoMarkAtAnyPlace) {
  for (const std::string base : {"a\nb\tc d\re fghijklmnopqrstuvwxyz0123", "a\nb", "a\tbcdefg"}) {
    for (const char control : {'\x01', '\x05', '\x0B', '\x10', '\x1F'}) {
      for (std::size_t at = 0; at <= base.size(); ++at) {
        std::string text = base;
        text.insert(at, 1, control);
        std::string twice = text;
        twice.insert(std::min(at + 3, twice.size()), 1, control);
        for (const std::string& given : {text, twice}) {
          const std::string form = TextForm(given);
          std::string read;
          for (std::size_t i = 0; i < form.size(); ++i) {
            const auto c = static_cast<unsigned char>(form[i]);
            if (c == 0x10) {
              ASSERT_LT(i + 1, form.size()) << at;
              read += static_cast<char>(form[++i] - 0x40);
              continue;
            }
            ASSERT_TRUE(c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                << "mark " << int{c} << " in the form of a text with " << int{control} << " at "
                << at;
            read += form[i];
          }
          EXPECT_EQ(read, given) << at;
        }
      }
    }
  }
  EXPECT_EQ(TextForm("plain text, longer than a word\n"), "plain text, longer than a word\n");
}

}  // namespace
}  // namespace tavo::xml
