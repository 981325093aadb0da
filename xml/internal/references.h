// References as they are written: "&name;" to an entity, "&#65;" or "&#x41;" to a character. The
// one reader of them that every pass over written text uses. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_REFERENCES_H_
#define TAVO_XML_INTERNAL_REFERENCES_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tavo::xml {

// Whether `name` is one of the five entities every document has: lt, gt, amp, apos, quot.
inline bool IsPredefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// A reference as it is written, from its '&' to its ';'.
struct WrittenReference {
  std::string_view body;  // what stands between: a name, or "#65" or "#x41" for a character
  std::size_t end = 0;    // the offset just past the ';'
  bool character() const { return body.starts_with('#'); }
  // A character reference or one to a predefined entity: it stands for one character, the same
  // wherever it is written.
  bool stands_for_a_character() const { return character() || IsPredefinedEntity(body); }
};

// The reference whose '&' stands at `at` in `text`; nothing where no ';' ends it.
std::optional<WrittenReference> ReferenceAt(std::string_view text, std::size_t at);

// Walks `text` as runs of what stands as itself (never empty) and the references between them.
// False where a reference has no end, or where `reference` gives false.
bool WalkReferences(std::string_view text, const std::function<void(std::string_view)>& literal,
                    const std::function<bool(const WrittenReference&)>& reference);

// The code point the body of a character reference stands for ("#65", "#x41"); nothing where it
// is no number in that form or is beyond U+10FFFF.
std::optional<char32_t> CharacterReference(std::string_view body);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_REFERENCES_H_
