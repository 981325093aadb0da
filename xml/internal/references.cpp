/*
 * Splits written text into literal runs and references, as views into that text, and decodes
 * numeric bodies; what a named reference stands for is left to the callbacks.
 */
#include "xml/internal/references.h"

namespace tavo::xml {

std::optional<WrittenReference> ReferenceAt(std::string_view text, std::size_t at) {
  const std::size_t semicolon = text.find(';', at);
  if (semicolon == std::string_view::npos) return std::nullopt;
  return WrittenReference{text.substr(at + 1, semicolon - at - 1), semicolon + 1};
}

bool WalkReferences(std::string_view text, const std::function<void(std::string_view)>& literal,
                    const std::function<bool(const WrittenReference&)>& reference) {
  std::size_t at = 0;
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', at)) {
    // Adjacent references have no run between them. Runs and references before a failure have
    // already been handed over when the walk gives false.
    if (amp > at) literal(text.substr(at, amp - at));
    const std::optional<WrittenReference> written = ReferenceAt(text, amp);
    if (!written || !reference(*written)) return false;
    at = written->end;
  }
  if (at < text.size()) literal(text.substr(at));
  return true;
}

std::optional<char32_t> CharacterReference(std::string_view body) {
  if (!body.starts_with('#')) return std::nullopt;
  const bool hex = body.starts_with("#x");
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  char32_t value = 0;
  for (const char c : digits) {
    char32_t digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
    // Checked at each digit: the value entering a step is at most 0x10FFFF, so sixteen times it
    // plus 15 fits 32 bits, and no long number can wrap round into range.
    if (value > 0x10FFFF) return std::nullopt;
  }
  return value;
}

}  // namespace tavo::xml
