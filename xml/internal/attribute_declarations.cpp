/*
 * Reads from a document's internal subset which attributes of an element have a default or a
 * tokenized type. ForEachAttributeDeclaration does the walk, and the two yes-or-no questions are
 * built on it by stopping it early, which makes its result false. FoldSpaces applies to a value
 * what a tokenized type asks for.
 */
#include "xml/internal/attribute_declarations.h"

#include <libxml/valid.h>

#include "xml/internal/libxml_text.h"

namespace tavo::xml {
namespace {

xmlElementPtr Declaration(xmlDocPtr doc, std::string_view prefix, std::string_view local) {
  if (doc == nullptr || doc->intSubset == nullptr || doc->intSubset->attributes == nullptr) {
    return nullptr;
  }
  // libxml2 needs strings that end in a null, which a view does not promise.
  const std::string owned_local(local);
  const std::string owned_prefix(prefix);
  return xmlGetDtdQElementDesc(
      doc->intSubset, reinterpret_cast<const xmlChar*>(owned_local.c_str()),
      prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(owned_prefix.c_str()));
}

}  // namespace

std::string AttributeDeclaration::QualifiedName() const {
  std::string name(prefix);
  if (!name.empty()) name += ':';
  name += local;
  return name;
}

bool HasAttributeDeclarations(xmlDocPtr doc, std::string_view prefix, std::string_view local) {
  // The callback refuses the first declaration it gets, so false from the walk means there was
  // one.
  return !ForEachAttributeDeclaration(doc, prefix, local,
                                      [](const AttributeDeclaration&) { return false; });
}

bool ForEachAttributeDeclaration(xmlDocPtr doc, std::string_view prefix, std::string_view local,
                                 const std::function<bool(const AttributeDeclaration&)>& each) {
  const xmlElementPtr element = Declaration(doc, prefix, local);
  if (element == nullptr) return true;
  for (xmlAttributePtr attribute = element->attributes; attribute != nullptr;
       attribute = attribute->nexth) {
    AttributeDeclaration declared;
    declared.prefix = View(attribute->prefix);
    declared.local = View(attribute->name);
    // An implied or required attribute has no default; a fixed one does.
    if (attribute->defaultValue != nullptr && attribute->def != XML_ATTRIBUTE_IMPLIED &&
        attribute->def != XML_ATTRIBUTE_REQUIRED) {
      declared.default_value = View(attribute->defaultValue);
    }
    declared.tokenized = attribute->atype != XML_ATTRIBUTE_CDATA;
    // A plain CDATA #IMPLIED attribute changes nothing for a reader and is passed over.
    if ((declared.default_value || declared.tokenized) && !each(declared)) return false;
  }
  return true;
}

bool IsTokenized(xmlDocPtr doc, std::string_view prefix, std::string_view local,
                 std::string_view attribute) {
  return !ForEachAttributeDeclaration(doc, prefix, local, [&](const AttributeDeclaration& d) {
    // The walk goes on until the attribute matches, so it ends with false exactly when a match was
    // found.
    return !(d.tokenized && d.prefix.empty() && d.local == attribute);
  });
}

std::string FoldSpaces(std::string_view value) {
  std::string folded;
  bool space = false;
  for (const char c : value) {
    if (c == ' ') {
      // A space is only noted here and written before the next other character, so those at the
      // ends vanish: "  a  b " gives "a b".
      space = !folded.empty();
      continue;
    }
    if (space) folded += ' ';
    space = false;
    folded += c;
  }
  return folded;
}

}  // namespace tavo::xml
