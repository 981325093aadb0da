// Entities as a reader replaces them: what a reference stands for, in content and in an
// attribute value, and whether it stands for the same in two documents.
//
// Expansion is counted against a budget, as the parser counts its own, so that a few references
// to a large entity cannot make a run produce far more than its files hold. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_ENTITIES_H_
#define TAVO_XML_INTERNAL_ENTITIES_H_

#include <libxml/tree.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "xml/internal/parse_limits.h"
#include "xml/internal/references.h"

namespace tavo::xml {

// Bytes that entity expansion may produce: a fixed allowance plus a multiple of the input, as a
// load allows.
class ExpansionBudget {
 public:
  static constexpr std::size_t kAllowance = Limits::kExpansionAllowance;
  static constexpr std::size_t kAmplification = Limits::kExpansionFactor;
  // A reference and those nested in its replacement, as deep as a load allows them.
  static constexpr int kMaxDepth = Limits::kMaxEntityNesting + 1;

  explicit ExpansionBudget(std::size_t input_bytes)
      : left_(kAllowance + kAmplification * input_bytes) {}
  // False, and from then on always false, once `bytes` more would pass the limit.
  bool Spend(std::size_t bytes);
  bool exhausted() const { return exhausted_; }

 private:
  std::size_t left_;
  bool exhausted_ = false;
};

// The entity a reference names in `entities`, if it is one whose replacement text is known: a
// predefined entity or an internal general one. External and undeclared entities give null.
xmlEntityPtr KnownEntity(xmlDocPtr entities, const xmlChar* name);

// An attribute value as the parser hands it to its handlers when it does not replace entities:
// each '&' there opens "&#38;" (an ampersand) or "&name;" (a reference), everything else is the
// value's text. Replaced as a reader replaces them; nothing if a reference has no known
// replacement or the budget runs out.
std::optional<std::string> ParsedAttributeMeaning(std::string_view value, xmlDocPtr entities,
                                                  ExpansionBudget& budget);

// Walks such a value: its text in runs, and each reference by name. False where `reference`
// gives false.
bool WalkParsedAttribute(std::string_view value, const std::function<void(std::string_view)>& text,
                         const std::function<bool(std::string_view)>& reference);

// The value of `attr` with its entity references replaced as a reader replaces them (whitespace
// that an entity holds as itself becomes a space; one from a character reference in it stays),
// declarations looked up in `entities`. Nothing if a reference has no known replacement or the
// budget runs out.
std::optional<std::string> AttributeMeaning(xmlAttrPtr attr, xmlDocPtr entities,
                                            ExpansionBudget& budget);

// Whether the replacement text of `entity` holds markup; one without is text and references.
bool HoldsMarkup(xmlEntityPtr entity);

// Whether the replacement text of `entity` begins and ends with an element, a comment or an
// instruction, with nothing but white space before and after: text beside a reference to it
// does not run into text of its own.
bool EdgedByMarkup(xmlEntityPtr entity);

// Walks the replacement text of an entity that holds no markup as a reader takes it in content:
// character references are decoded, and every other reference goes to `reference`. Its line ends
// are not made LF again: that is done to what a file holds as it is read, and a carriage return
// in the replacement text came from a reference where the entity was declared, which keeps it.
// False where `reference` gives false or a reference is malformed.
bool WalkPlainReplacement(std::string_view content,
                          const std::function<void(std::string_view)>& text,
                          const std::function<bool(const xmlChar*)>& reference);

// Appends the replacement of the entity reference `name` as it stands in an attribute value.
// False if it has no known replacement or the budget runs out.
bool AppendAttributeReference(xmlDocPtr entities, const xmlChar* name, ExpansionBudget& budget,
                              std::string& out);

// Whether `name` stands in `to` for the same plain text (no markup, whose namespaces would depend
// on where it stands) as in `from`, down through every reference inside it: a reference written
// in `from` may then be copied to `to` as it is.
bool SameEntityMeaning(xmlDocPtr from, xmlDocPtr to, const xmlChar* name);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ENTITIES_H_
