#include "xml/xml_name.h"

#include <cstddef>

#include "base/utf8.h"

namespace tavo {
namespace {

// The next character of `text` from `at`, which moves past it; false where the bytes there are
// no character of UTF-8 (cut, overlong, a surrogate, beyond U+10FFFF).
bool NextCharacter(std::string_view text, std::size_t& at, char32_t& c) {
  const std::string_view character = utf8::CharacterAt(text, at);
  if (character.size() != utf8::SequenceLength(text[at])) return false;
  for (const char byte : character.substr(1)) {
    if (!utf8::IsContinuationByte(byte)) return false;
  }
  c = utf8::CodePoint(character);
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[character.size()] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  at += character.size();
  return true;
}

// NameStartChar of XML 1.0 (fifth edition), the colon left out.
bool IsNameStart(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameCharacter(char32_t c) {
  return IsNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsNcName(std::string_view text) {
  std::size_t at = 0;
  char32_t c = 0;
  if (text.empty() || !NextCharacter(text, at, c) || !IsNameStart(c)) return false;
  while (at < text.size()) {
    if (!NextCharacter(text, at, c) || !IsNameCharacter(c)) return false;
  }
  return true;
}

}  // namespace tavo
