// Writing an element that moves into another document so that it means there what it meant
// where it came from. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_NODE_WRITER_H_
#define TAVO_XML_INTERNAL_NODE_WRITER_H_

#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "xml/internal/entities.h"
#include "xml/internal/namespaces.h"

namespace tavo::xml {

// Whether every entity reference in `element`, its attributes and its content, means in `to`
// what it means in `from`, so that the element's bytes may be copied as they are.
bool EntitiesMeanTheSame(xmlNodePtr element, xmlDocPtr from, xmlDocPtr to);

// Appends `node`, read with the declarations of `entities` within the namespace bindings
// `read_within`, to `out` in UTF-8 as it is to stand under `new_parent` in `target`, written
// from its tree: an entity reference kept where it means the same in `target`, else replaced by
// its text as it reads where the reference stands; a namespace declaration wherever the scope
// under `new_parent` would bind a prefix otherwise; in another document, the attribute defaults
// of its own written out; text escaped so that it reads back the same. False, with why in
// `why`, where no text can say it (a reference whose replacement is not known or does not read
// in its place, a default its new place cannot say) or the budget runs out: a phrase that
// follows the node it tells of ("refers to the entity 'e', whose content is never read").
bool WriteNodeAnew(xmlNodePtr node, const Scope& read_within, xmlNodePtr new_parent,
                   xmlDocPtr entities, xmlDocPtr target, ExpansionBudget& budget, std::string& out,
                   std::string& why);

// What a node that refers to the entity `name`, whose text is not known, does, in the words of
// `why` above.
std::string UnknownEntityPhrase(std::string_view name);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_NODE_WRITER_H_
