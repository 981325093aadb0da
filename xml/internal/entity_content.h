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
  // `where` (null for none); nothing where it does not read there, as with a prefix that nothing
  // binds. Nodes as the parser reads them where a reader that resolves namespaces would refuse
  // them but the parser keeps every name (a name that is not qualified, a binding it leaves out),
  // which namespace_fault() tells. References inside it stay references, named as in `entities`.
  std::optional<xmlNodePtr> At(xmlEntityPtr entity, xmlDocPtr entities, const Scope& where);
  // What keeps the text of the last call of At from reading there for a reader that resolves
  // namespaces; kNone where it reads, or where it is not well-formed there at all.
  NamespaceFault namespace_fault() const { return namespace_fault_; }

 private:
  struct Read {
    DocPtr tree;
    NamespaceFault namespace_fault = NamespaceFault::kNone;
  };
  std::map<std::pair<xmlEntityPtr, std::string>, Read> read_;
  NamespaceFault namespace_fault_ = NamespaceFault::kNone;
};

// Why a reference could not be replaced by what it stands for.
enum class ReplacementFault {
  kTooLarge,    // nested too deep, or past the budget
  kUnreadable,  // its markup does not read where the reference stands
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
  // Why a reference to `name` that the output had replaced could not be, with what namespaces
  // say of it where its markup does not read. Whether the walk goes on past the reference, or
  // stops there.
  virtual bool Unreplaced(const xmlChar* name, ReplacementFault fault,
                          NamespaceFault namespace_fault) = 0;

 protected:
  ~NodeOutput() = default;
};

// Walks nodes for an output, and in place of each reference that the output has replaced, what
// its replacement text holds where the reference stands, as deep as a load allows and counted
// against a budget. Keeps what it read of entity contents for as long as it lives.
class EntityWalker {
 public:
  // Where what the walk gives must read: where it stands, as the parser reads it (a canonical
  // form), or for every reader that resolves namespaces, wherever it is written.
  enum class ReadsFor { kTheParserHere, kEveryReader };

  EntityWalker(NodeOutput& output, ExpansionBudget& budget, ReadsFor reads_for)
      : output_(output), budget_(budget), reads_for_(reads_for) {}

  // `node` and all it holds, read with the declarations of `entities` within the bindings
  // `read`, which it leaves as it found them where the walk completes. `depth`: how many
  // replacements it stands in.
  bool Node(xmlNodePtr node, xmlDocPtr entities, Scope& read, int depth);
  // A reference in content to `name`, within the bindings `read`.
  bool Reference(const xmlChar* name, xmlDocPtr entities, const Scope& read, int depth);

 private:
  NodeOutput& output_;
  ExpansionBudget& budget_;
  ReadsFor reads_for_;
  EntityContent content_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ENTITY_CONTENT_H_
