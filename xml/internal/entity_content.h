// What the replacement text of an entity holds where a reference to it stands. Elements and
// attributes in it take the namespace bindings in force at the reference, as the Namespaces in
// XML recommendation reads them; the tree that libxml2 builds on an entity's first use binds no
// prefix from around the reference, so it serves for no reference at all. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_ENTITY_CONTENT_H_
#define TAVO_XML_INTERNAL_ENTITY_CONTENT_H_

#include <libxml/tree.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "xml/internal/document_reader.h"
#include "xml/internal/namespaces.h"

namespace tavo::xml {

// Reads entity contents in place and keeps what it read for as long as it lives: the nodes it
// gives are valid until then.
class EntityContent {
 public:
  // The first node that the replacement text of `entity`, declared in `entities`, makes within
  // `where` (null for none); nothing where it does not read there, as a prefix that nothing
  // binds. References inside it stay references, named as in `entities`.
  std::optional<xmlNodePtr> At(xmlEntityPtr entity, xmlDocPtr entities, const Scope& where);
  // Whether the text that the last call of At could not read has, there, an element with two
  // attributes of one expanded name (`a:x` and `b:x`, `a` and `b` bound to one namespace).
  bool repeated_attribute() const { return repeated_attribute_; }

 private:
  struct Read {
    DocPtr tree;
    bool repeated_attribute = false;
  };
  std::map<std::pair<xmlEntityPtr, std::string>, Read> read_;
  bool repeated_attribute_ = false;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ENTITY_CONTENT_H_
