// What the tool needs to know of UTF-8 bytes: where a character starts, how long its sequence
// is, where a cut would split one, how many UTF-16 units it takes, and the code point a sequence
// stands for and back. No validation: callers hold text that is UTF-8 already, or only need not
// to make it worse.
#ifndef TAVO_BASE_UTF8_H_
#define TAVO_BASE_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::utf8 {

// Whether `c` continues a sequence rather than opening one (10xxxxxx).
constexpr bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// How many bytes the sequence that `lead` opens should have; 0 for a byte that opens none (a
// continuation byte, or one that no UTF-8 sequence starts with).
constexpr std::size_t SequenceLength(char lead) {
  const auto c = static_cast<unsigned char>(lead);
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

// The length of `text` without the sequence at its end that a cut left incomplete, if any. Bytes
// that are not UTF-8 stay: only a sequence that would have been whole without the cut goes.
constexpr std::size_t WholeCharactersLength(std::string_view text) {
  std::size_t lead = text.size();
  for (int back = 0; back < 3 && lead > 0 && IsContinuationByte(text[lead - 1]); ++back) --lead;
  if (lead == 0) return text.size();
  --lead;
  const std::size_t wanted = SequenceLength(text[lead]);
  return wanted > 1 && text.size() - lead < wanted ? lead : text.size();
}

// The first position from `position` on that is not inside a sequence: `position` itself, or
// past the continuation bytes there (at most text.size()).
constexpr std::size_t CharacterBoundaryFrom(std::string_view text, std::size_t position) {
  while (position < text.size() && IsContinuationByte(text[position])) ++position;
  return position;
}

// The character that starts at `at` (< text.size()): the sequence its lead byte opens, or the byte
// alone where it opens none, cut at the end of `text`.
constexpr std::string_view CharacterAt(std::string_view text, std::size_t at) {
  const std::size_t length = SequenceLength(text[at]);
  return text.substr(at, length == 0 ? 1 : length);
}

// The code point of `character`, one sequence as CharacterAt gives it.
constexpr char32_t CodePoint(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character.front());
  if (character.size() == 1) return lead;
  char32_t code = lead & (0x7F >> character.size());
  for (std::size_t i = 1; i < character.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(character[i]) & 0x3F);
  }
  return code;
}

// Appends the sequence of `code_point` (up to U+10FFFF).
inline void AppendCodePoint(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
    return;
  }
  const int continuations = code_point < 0x800 ? 1 : code_point < 0x10000 ? 2 : 3;
  constexpr unsigned char kLeadMarks[] = {0, 0xC0, 0xE0, 0xF0};
  out += static_cast<char>(kLeadMarks[continuations] | (code_point >> (6 * continuations)));
  for (int shift = 6 * (continuations - 1); shift >= 0; shift -= 6) {
    out += static_cast<char>(0x80 | ((code_point >> shift) & 0x3F));
  }
}

// How many UTF-16 units `text` takes: one for each byte that opens a character, two where it
// opens a four-byte sequence (0xF0 up: beyond the Basic Multilingual Plane, a surrogate pair).
constexpr std::size_t Utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (const char ch : text) {
    if (!IsContinuationByte(ch)) ++units;
    if (static_cast<unsigned char>(ch) >= 0xF0) ++units;
  }
  return units;
}

}  // namespace tavo::utf8

#endif  // TAVO_BASE_UTF8_H_
