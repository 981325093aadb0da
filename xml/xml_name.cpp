#include "xml/xml_name.h"

#include <cstddef>

#include "base/utf8.h"

namespace tavo {
namespace {

// The next character of `text` from `at`, which moves past it; false where the bytes there are
// no character of UTF-8 (cut, overlong, a surrogate, beyond U+10FFFF).
bool NextCharacter(std::string_view text, std::size_t& at, char32_t& c) {
  const std::size_t length = utf8::SequenceLength(text[at]);
  if (length == 0 || at + length > text.size()) return false;
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  c = static_cast<unsigned char>(text[at]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    if (!utf8::IsContinuationByte(text[at + i])) return false;
    c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  at += length;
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
