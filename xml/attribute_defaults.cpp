/*
 * Finds what a document's internal subset declares as defaults for an element name, reading
 * libxml2's own declaration tables. Both public functions rest on one walk along the attribute
 * list of the element's declaration, which hands each default to a callback and stops once that
 * gives false. A document without such declarations counts as a walk that found nothing.
 */
#include "xml/attribute_defaults.h"

#include <libxml/valid.h>

#include <string>

#include "xml/libxml_text.h"

namespace tavo::xml {
namespace {

xmlElementPtr Declaration(xmlDocPtr doc, std::string_view prefix, std::string_view local) {
  if (doc == nullptr || doc->intSubset == nullptr || doc->intSubset->attributes == nullptr) {
    return nullptr;
  }
  // libxml2 wants terminated strings, which a string_view does not promise.
  const std::string owned_local(local);
  const std::string owned_prefix(prefix);
  return xmlGetDtdQElementDesc(
      doc->intSubset, reinterpret_cast<const xmlChar*>(owned_local.c_str()),
      prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(owned_prefix.c_str()));
}

}  // namespace

bool HasAttributeDefaults(xmlDocPtr doc, std::string_view prefix, std::string_view local) {
  // The callback refuses the first default, so a walk that was cut short means there is one.
  return !ForEachAttributeDefault(doc, prefix, local,
                                  [](const AttributeDefault&) { return false; });
}

bool ForEachAttributeDefault(xmlDocPtr doc, std::string_view prefix, std::string_view local,
                             const std::function<bool(const AttributeDefault&)>& each) {
  const xmlElementPtr element = Declaration(doc, prefix, local);
  if (element == nullptr) return true;
  for (xmlAttributePtr attribute = element->attributes; attribute != nullptr;
       attribute = attribute->nexth) {
    // #IMPLIED and #REQUIRED supply no value; a #FIXED one passes, since readers fill it in too.
    if (attribute->defaultValue == nullptr || attribute->def == XML_ATTRIBUTE_IMPLIED ||
        attribute->def == XML_ATTRIBUTE_REQUIRED) {
      continue;
    }
    if (!each({View(attribute->prefix), View(attribute->name), View(attribute->defaultValue)})) {
      return false;
    }
  }
  return true;
}

}  // namespace tavo::xml
