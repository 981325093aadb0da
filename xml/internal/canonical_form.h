// Canonical forms: what a node means to a reader that replaces entities and resolves namespaces,
// written as one stream, the measure by which a save is checked. The same stream comes from a
// tree and from the parser's events, so that a document read without a tree compares with one
// read into a tree. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_CANONICAL_FORM_H_
#define TAVO_XML_INTERNAL_CANONICAL_FORM_H_

#include <libxml/tree.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/internal/attribute_declarations.h"
#include "xml/internal/digest.h"
#include "xml/internal/entities.h"
#include "xml/internal/entity_content.h"
#include "xml/internal/namespaces.h"

namespace tavo::xml {

// Receives a canonical text, folded into a digest, or for a while kept in a string.
class CanonicalSink {
 public:
  void Append(std::string_view piece) {
    if (capture_ != nullptr) {
      capture_->append(piece);
    } else {
      digest_.Update(piece);
    }
  }
  std::uint64_t digest() const { return digest_.Value(); }
  void Restart() { digest_.Reset(); }
  void Capture(std::string* into) { capture_ = into; }

 private:
  Digest digest_;
  std::string* capture_ = nullptr;
};

// Writes canonical forms: names as namespace and local name, attributes in the order of their
// names with the values a reader gives them (defaults included), text (CDATA is text, adjacent
// text runs together), comments and processing instructions. An entity reference whose
// replacement is plain text declared alike where the node was read and in `saved` (the document
// that is compared) stands as itself; another is replaced by its content as it reads where the
// reference stands; one whose replacement is not known stands as its name, marked unknown.
//
// The attribute defaults of `saved` apply to every element, as a reader of the saved document
// supplies them to what moved into it too.
class CanonicalForm final : public NodeOutput {
 public:
  CanonicalForm(xmlDocPtr saved, ExpansionBudget& budget, CanonicalSink& sink)
      : saved_(saved), budget_(budget), sink_(sink) {}
  // The walker it holds writes to it.
  CanonicalForm(const CanonicalForm&) = delete;
  CanonicalForm& operator=(const CanonicalForm&) = delete;

  // `node` and all it holds, read with the declarations of `entities` within the namespace
  // bindings `around`. False when the budget runs out or the form cannot say what it means.
  bool Node(xmlNodePtr node, xmlDocPtr entities, const Scope& around);
  // An element's name and attributes, for a caller that gives the content and the end itself;
  // `inside` holds the bindings in force inside it.
  bool Start(xmlNodePtr element, xmlDocPtr entities, const Scope& inside) override;

  // The same forms, one event at a time, as a parser reports them. `prefix` is the attribute's
  // as written.
  void StartElement(std::string_view ns, std::string_view local);
  void Attribute(std::string_view ns, std::string_view local, std::string_view prefix);
  void AttributeText(std::string_view text);
  // A reference in the start tag to an entity whose text is not known, which the parser leaves
  // out of the value it hands over: it stands among the attributes, by its name.
  void UnknownAttributeReference(std::string_view name);
  bool AttributeReference(const xmlChar* name, xmlDocPtr entities);
  // Applies what `doc` declares of the attributes of the element `prefix:local` (as written):
  // the values of a tokenized type folded, the defaults it has not been given supplied. `own` is
  // the element's tree where `doc` is its own document, and null where `doc` is another. False
  // where that cannot be said: a namespace declaration from another document that binds a
  // prefix otherwise than it is bound inside the element, a prefixed attribute from another
  // document, a prefix nothing here binds, a reference kept in a value to be folded.
  bool ApplyDeclarations(xmlDocPtr doc, std::string_view prefix, std::string_view local,
                         xmlNodePtr own, const Scope& inside);
  // What the first default of another document that ApplyDeclarations could not say gives which
  // element, as a phrase that follows the element's project ("has an element 'svg' to which the
  // database's declarations give xmlns:x=\"urn:x\", binding the prefix 'x', which nothing binds
  // there"); empty where there was none.
  const std::string& unsaid() const { return unsaid_; }
  // Folds the values of the attributes given so far that `doc` declares of a tokenized type: for
  // an element read in its own document, whose parser supplied its defaults and folded the
  // values as written, but not what their references stand for. False where a reference's text
  // is not known.
  bool FoldGiven(xmlDocPtr doc, std::string_view prefix, std::string_view local);
  void Content();
  void End();
  void End(xmlNodePtr) override { End(); }
  void Text(std::string_view text) override;
  void CData(std::string_view text) override { Text(text); }
  void Comment(std::string_view text) override;
  void Instruction(std::string_view target, std::string_view data) override;
  bool ContentReference(const xmlChar* name, xmlDocPtr entities, const Scope& here) {
    return walker_.Reference(name, entities, here, 0);
  }

 private:
  struct PendingAttribute {
    std::string form;  // the whole attribute as the form writes it
    std::size_t value_begin = 0;
  };

  bool Fold(PendingAttribute& attribute);
  // Keeps what unsaid() tells of `declared`, given to the element `prefix:local`, unless an
  // earlier default is kept: `href` is the namespace it binds, nothing for a prefixed attribute.
  void Unsaid(std::string_view prefix, std::string_view local, const AttributeDeclaration& declared,
              const std::optional<std::string>& href, const Scope& inside);
  // The attribute given so far that `declared` names; null where there is none.
  PendingAttribute* Given(const AttributeDeclaration& declared);

  Reference OnReference(const xmlChar* name, xmlEntityPtr entity, xmlDocPtr entities) override;
  bool Unreplaced(const xmlChar*, ReplacementFault, NamespaceFault) override { return false; }
  // Writes a reference that the form holds as itself: to a predefined entity (its text), to
  // one kept, to one whose text is not known. False for one to be replaced.
  bool AsItself(const xmlChar* name, xmlEntityPtr entity, xmlDocPtr entities);
  bool Kept(xmlDocPtr entities, const xmlChar* name);

  xmlDocPtr saved_;
  ExpansionBudget& budget_;
  CanonicalSink& sink_;
  std::unordered_map<xmlDocPtr, std::unordered_map<std::string, bool>> kept_;
  EntityWalker walker_{*this, budget_, EntityWalker::ReadsFor::kTheParserHere};
  // The attributes of the element being written, which go out in order once all are known.
  std::vector<PendingAttribute> attributes_;
  std::vector<std::string> given_;   // their names as written, prefix:local
  std::size_t attribute_count_ = 0;  // how many of those are the element's
  std::string unsaid_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_CANONICAL_FORM_H_
