// What a document's internal subset declares of an element's attributes that every reader
// applies: a default for an attribute the element leaves out, and a type other than CDATA, which
// folds the spaces of the value. Both belong to the element as much as what it writes.
// Internal to xml/.
#ifndef TAVO_XML_INTERNAL_ATTRIBUTE_DECLARATIONS_H_
#define TAVO_XML_INTERNAL_ATTRIBUTE_DECLARATIONS_H_

#include <libxml/tree.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavo::xml {

struct AttributeDeclaration {
  std::string_view prefix;  // "xmlns" for a declaration of a namespace with a prefix
  std::string_view local;   // "xmlns" with no prefix for one of the default namespace
  // As the parser hands values over (see WalkParsedAttribute); nothing without a default.
  std::optional<std::string_view> default_value;
  bool tokenized = false;  // a type whose values lose leading, trailing and repeated spaces

  bool DeclaresNamespace() const {
    return prefix == "xmlns" || (prefix.empty() && local == "xmlns");
  }
  std::string QualifiedName() const;
};

// Whether `doc` declares a default or a tokenized type for any attribute of elements named
// `prefix:local` as written.
bool HasAttributeDeclarations(xmlDocPtr doc, std::string_view prefix, std::string_view local);

// Calls `each` for every default or tokenized type that `doc` declares for the attributes of
// elements named `prefix:local` as written, in no particular order; false where `each` gives
// false.
bool ForEachAttributeDeclaration(xmlDocPtr doc, std::string_view prefix, std::string_view local,
                                 const std::function<bool(const AttributeDeclaration&)>& each);

// Whether `doc` declares the attribute `attribute`, without a prefix, of elements named
// `prefix:local` as written of a tokenized type.
bool IsTokenized(xmlDocPtr doc, std::string_view prefix, std::string_view local,
                 std::string_view attribute);

// A value as a tokenized type has it: spaces at either end gone, each run of them one space.
std::string FoldSpaces(std::string_view value);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ATTRIBUTE_DECLARATIONS_H_
