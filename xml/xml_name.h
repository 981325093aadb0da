// Whether a text is a name that an element may bear, as a command line gives one.
#ifndef TAVO_XML_XML_NAME_H_
#define TAVO_XML_XML_NAME_H_

#include <string_view>

namespace tavo {

// Whether the UTF-8 `text` is an NCName: a Name of XML 1.0 (fifth edition) without a colon, so
// that an element named so is namespace-well-formed without a binding of any prefix.
bool IsNcName(std::string_view text);

}  // namespace tavo

#endif  // TAVO_XML_XML_NAME_H_
