// Attribute defaults: what a document's internal subset supplies for an attribute that an
// element leaves out. Every reader supplies them, and they belong to the element as much as the
// attributes it writes. Internal to xml/.
#ifndef TAVO_XML_ATTRIBUTE_DEFAULTS_H_
#define TAVO_XML_ATTRIBUTE_DEFAULTS_H_

#include <libxml/tree.h>

#include <functional>
#include <string_view>

namespace tavo::xml {

struct AttributeDefault {
  std::string_view prefix;  // "xmlns" for a default namespace declaration with a prefix
  std::string_view local;   // "xmlns" with no prefix for a default of the default namespace
  std::string_view value;   // as the parser hands values over (see WalkParsedAttribute)

  bool DeclaresNamespace() const {
    return prefix == "xmlns" || (prefix.empty() && local == "xmlns");
  }
};

// Whether `doc` declares a default for any attribute of elements named `prefix:local` as written.
bool HasAttributeDefaults(xmlDocPtr doc, std::string_view prefix, std::string_view local);

// Calls `each` for every default that `doc` declares for elements named `prefix:local` as
// written, in no particular order; false where `each` gives false.
bool ForEachAttributeDefault(xmlDocPtr doc, std::string_view prefix, std::string_view local,
                             const std::function<bool(const AttributeDefault&)>& each);

}  // namespace tavo::xml

#endif  // TAVO_XML_ATTRIBUTE_DEFAULTS_H_
