// What a document's nodes mean to a reader that replaces entities and resolves namespaces: the
// one measure by which a save is checked and by which a project's name is read.
//
// Entity expansion is counted against a budget, as the parser counts its own, so that a few
// references to a large entity cannot make a run produce far more than its files hold.
// Internal to xml/.
#ifndef TAVO_XML_MEANING_H_
#define TAVO_XML_MEANING_H_

#include <libxml/tree.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tavo::xml {

// Bytes that entity expansion may produce: a fixed allowance plus a multiple of the input, the
// shape of the parser's own amplification limit.
class ExpansionBudget {
 public:
  static constexpr std::size_t kAllowance = 1 << 20;
  static constexpr std::size_t kAmplification = 10;
  // Nesting of entity references, as the parser allows without its "huge" option.
  static constexpr int kMaxDepth = 40;

  explicit ExpansionBudget(std::size_t input_bytes)
      : left_(kAllowance + kAmplification * input_bytes) {}
  // False, and from then on always false, once `bytes` more would pass the limit.
  bool Spend(std::size_t bytes);
  bool exhausted() const { return exhausted_; }

 private:
  std::size_t left_;
  bool exhausted_ = false;
};

// The entity a reference names in `entities`, if it is one whose replacement text is known: a
// predefined entity or an internal general one. External and undeclared entities give null.
xmlEntityPtr KnownEntity(xmlDocPtr entities, const xmlChar* name);

// The value of `attr` with its entity references replaced as a reader replaces them (whitespace
// from an entity becomes a space), declarations looked up in `entities`. Nothing if a reference
// has no known replacement or the budget runs out.
std::optional<std::string> AttributeMeaning(xmlAttrPtr attr, xmlDocPtr entities,
                                            ExpansionBudget& budget);

// Whether the replacement text of `entity` holds markup; one without is text and references.
bool HoldsMarkup(xmlEntityPtr entity);

// Walks the replacement text of an entity that holds no markup as a reader takes it in content:
// line ends become LF, character references are decoded (after that, so that a reference to a
// carriage return stays one), and every other reference goes to `reference`. False where
// `reference` gives false or a reference is malformed.
bool WalkPlainReplacement(std::string_view content,
                          const std::function<void(std::string_view)>& text,
                          const std::function<bool(const xmlChar*)>& reference);

// Appends the replacement of the entity reference `name` as it stands in an attribute value.
// False if it has no known replacement or the budget runs out.
bool AppendAttributeReference(xmlDocPtr entities, const xmlChar* name, ExpansionBudget& budget,
                              std::string& out);

// Whether `name` stands in `to` for the same plain text (no markup, whose namespaces would depend
// on where it stands) as in `from`, down through every reference inside it: a reference written
// in `from` may then be copied to `to` as it is.
bool SameEntityMeaning(xmlDocPtr from, xmlDocPtr to, const xmlChar* name);

// Receives a canonical text: built into a string, or checked against one built before.
class CanonicalSink {
 public:
  explicit CanonicalSink(std::string* out) : out_(out) {}
  explicit CanonicalSink(std::string_view expected) : expected_(expected) {}
  void Append(std::string_view piece) {
    if (out_ != nullptr) {
      out_->append(piece);
    } else if (!mismatch_ && expected_.compare(position_, piece.size(), piece) == 0) {
      position_ += piece.size();
    } else {
      mismatch_ = true;
    }
  }
  // In checking mode: whether everything appended equals the expected text, and all of it.
  bool Matches() const { return !mismatch_ && position_ == expected_.size(); }

 private:
  std::string* out_ = nullptr;
  std::string_view expected_;
  std::size_t position_ = 0;
  bool mismatch_ = false;
};

// Writes canonical forms, with which two trees are compared: names as namespace and local name,
// attribute values and text (CDATA is text, adjacent text runs together), comments and
// processing instructions. An entity reference whose replacement is plain text declared alike
// where the node was read and in `saved` (the document that is compared) stands as itself;
// another is replaced by its content; one whose replacement is not known stands as its name,
// marked unknown.
class CanonicalForm {
 public:
  CanonicalForm(xmlDocPtr saved, ExpansionBudget& budget, CanonicalSink& sink)
      : saved_(saved), budget_(budget), sink_(sink) {}

  // `node` and all it holds, read with the declarations of `entities`. False only when the
  // budget runs out.
  bool Node(xmlNodePtr node, xmlDocPtr entities) { return NodeAt(node, entities, 0); }
  // An element's name and attributes, and its end, for a caller that gives the content itself.
  bool Start(xmlNodePtr element, xmlDocPtr entities);
  void End();

 private:
  bool NodeAt(xmlNodePtr node, xmlDocPtr entities, int depth);
  bool Reference(const xmlChar* name, xmlDocPtr entities, bool in_attribute, int depth);
  bool Kept(xmlDocPtr entities, const xmlChar* name);

  xmlDocPtr saved_;
  ExpansionBudget& budget_;
  CanonicalSink& sink_;
  std::unordered_map<xmlDocPtr, std::unordered_map<std::string, bool>> kept_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_MEANING_H_
