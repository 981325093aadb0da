// Canonical forms: what a node means to a reader that replaces entities and resolves namespaces,
// written as one stream, the measure by which a save is checked. The same stream comes from a
// tree and from the parser's events, so that a document read without a tree compares with one
// read into a tree. Internal to xml/.
#ifndef TAVO_XML_CANONICAL_FORM_H_
#define TAVO_XML_CANONICAL_FORM_H_

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "xml/digest.h"
#include "xml/entities.h"

namespace tavo::xml {

// Receives a canonical text, folded into a digest.
class CanonicalSink {
 public:
  void Append(std::string_view piece) { digest_.Update(piece); }
  std::uint64_t digest() const { return digest_.Value(); }
  void Restart() { digest_.Reset(); }

 private:
  Digest digest_;
};

// Writes canonical forms: names as namespace and local name, attribute values and text (CDATA is
// text, adjacent text runs together), comments and processing instructions. An entity reference
// whose replacement is plain text declared alike where the node was read and in `saved` (the
// document that is compared) stands as itself; another is replaced by its content; one whose
// replacement is not known stands as its name, marked unknown.
class CanonicalForm {
 public:
  CanonicalForm(xmlDocPtr saved, ExpansionBudget& budget, CanonicalSink& sink)
      : saved_(saved), budget_(budget), sink_(&sink) {}

  void set_sink(CanonicalSink& sink) { sink_ = &sink; }

  // `node` and all it holds, read with the declarations of `entities`. False only when the
  // budget runs out.
  bool Node(xmlNodePtr node, xmlDocPtr entities) { return NodeAt(node, entities, 0); }
  // An element's name and attributes, for a caller that gives the content and the end itself.
  bool Start(xmlNodePtr element, xmlDocPtr entities);

  // The same forms, one event at a time, as a parser reports them.
  void StartElement(std::string_view ns, std::string_view local);
  void Attribute(std::string_view ns, std::string_view local);
  void AttributeText(std::string_view text);
  bool AttributeReference(const xmlChar* name, xmlDocPtr entities) {
    return Reference(name, entities, true, 0);
  }
  void Content();
  void End();
  void Text(std::string_view text);
  void Comment(std::string_view text);
  void Instruction(std::string_view target, std::string_view data);
  bool ContentReference(const xmlChar* name, xmlDocPtr entities) {
    return Reference(name, entities, false, 0);
  }

 private:
  bool NodeAt(xmlNodePtr node, xmlDocPtr entities, int depth);
  bool Reference(const xmlChar* name, xmlDocPtr entities, bool in_attribute, int depth);
  bool Kept(xmlDocPtr entities, const xmlChar* name);

  xmlDocPtr saved_;
  ExpansionBudget& budget_;
  CanonicalSink* sink_;
  std::unordered_map<xmlDocPtr, std::unordered_map<std::string, bool>> kept_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_CANONICAL_FORM_H_
