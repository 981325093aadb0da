// libxml2's strings as views: its text, and the prefix and namespace name of a namespace that
// may be absent. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_LIBXML_TEXT_H_
#define TAVO_XML_INTERNAL_LIBXML_TEXT_H_

#include <libxml/tree.h>

#include <string_view>

namespace tavo::xml {

inline std::string_view View(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : "";
}

inline std::string_view PrefixOf(xmlNsPtr ns) { return ns != nullptr ? View(ns->prefix) : ""; }
inline std::string_view HrefOf(xmlNsPtr ns) { return ns != nullptr ? View(ns->href) : ""; }

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_LIBXML_TEXT_H_
