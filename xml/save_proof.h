// The proof of a save: the bytes about to replace a file are read back as a load reads them, and
// the root they hold must mean what the edited root holds, node by node. Internal to xml/.
#ifndef TAVO_XML_SAVE_PROOF_H_
#define TAVO_XML_SAVE_PROOF_H_

#include <span>
#include <string_view>

#include "xml/records.h"

namespace tavo::xml {

// Whether `bytes` load, and their root's name, attributes and content mean what `document`'s
// root holds as it stands.
bool ProveSaved(Document& document, std::span<const std::string_view> bytes);

}  // namespace tavo::xml

#endif  // TAVO_XML_SAVE_PROOF_H_
