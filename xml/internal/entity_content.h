// What the replacement text of an entity holds where a reference to it stands. Elements and
// attributes in it take the namespace bindings in force at the reference, as the Namespaces in
// XML recommendation reads them; the tree that libxml2 builds on an entity's first use binds no
// prefix from around the reference, so it serves for no reference at all. A walk of nodes puts
// it in place of the references that its output does not write as they stand. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_ENTITY_CONTENT_H_
#define TAVO_XML_INTERNAL_ENTITY_CONTENT_H_

#include <libxml/tree.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xml/internal/document_reader.h"
#include "xml/internal/entities.h"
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

// Why a reference could not be replaced by what it stands for.
enum class ReplacementFault {
  kTooLarge,           // nested too deep, or past the budget
  kUnreadable,         // its markup does not read where the reference stands
  kRepeatedAttribute,  // nor there, for an element with two attributes of one expanded name
};

// What a walk of nodes writes, told each node in document order.
class NodeOutput {
 public:
  // What the output does with a reference in content.
  enum class Reference {
    kWritten,   // it wrote the reference, as it stands or as what it knows it to be
    kRefused,   // it cannot write it: the walk stops
    kReplaced,  // the walk is to give what the reference stands for in its place
  };

  // The start of `element`, read with the declarations of `entities`; `inside` holds the
  // bindings in force inside it where it was read. Its content follows, then End. False where it
  // cannot be written.
  virtual bool Start(xmlNodePtr element, xmlDocPtr entities, const Scope& inside) = 0;
  virtual void End(xmlNodePtr element) = 0;
  // Text as a reader has it: of a text node, or of a replacement text that holds no markup.
  virtual void Text(std::string_view text) = 0;
  virtual void CData(std::string_view text) = 0;
  virtual void Comment(std::string_view text) = 0;
  virtual void Instruction(std::string_view target, std::string_view data) = 0;
  // A reference to `name`, which names `entity` in `entities` (null: no known replacement).
  // kReplaced only for an internal general entity.
  virtual Reference OnReference(const xmlChar* name, xmlEntityPtr entity, xmlDocPtr entities) = 0;
  // Why a reference the output had replaced could not be: the walk stops.
  virtual void Unreplaced(ReplacementFault fault) = 0;

 protected:
  ~NodeOutput() = default;
};

// Walks nodes for an output, and in place of each reference that the output has replaced, what
// its replacement text holds where the reference stands, as deep as a load allows and counted
// against a budget. Keeps what it read of entity contents for as long as it lives.
class EntityWalker {
 public:
  EntityWalker(NodeOutput& output, ExpansionBudget& budget) : output_(output), budget_(budget) {}

  // `node` and all it holds, read with the declarations of `entities` within the bindings
  // `read`, which it leaves as it found them where the walk completes. `depth`: how many
  // replacements it stands in.
  bool Node(xmlNodePtr node, xmlDocPtr entities, Scope& read, int depth);
  // A reference in content to `name`, within the bindings `read`.
  bool Reference(const xmlChar* name, xmlDocPtr entities, const Scope& read, int depth);

 private:
  NodeOutput& output_;
  ExpansionBudget& budget_;
  EntityContent content_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ENTITY_CONTENT_H_
