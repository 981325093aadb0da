// The record of a node directly inside a root: what the walks and a save know of it. Internal to
// xml/.
#ifndef TAVO_XML_INTERNAL_ROOT_CHILD_H_
#define TAVO_XML_INTERNAL_ROOT_CHILD_H_

#include <cstddef>
#include <cstdint>

#include "xml/internal/document_reader.h"
#include "xml/internal/markup_scanner.h"

namespace tavo::xml {

class Document;

// Names a loaded document in two bytes, as a record's origin: records are millions, documents
// that stand loaded at once a few. It reads as the pointer it names; none names null.
class DocumentRef {
 public:
  // The most documents that stand loaded at once.
  static constexpr std::size_t kMost = 0xFFFF;

  DocumentRef() = default;
  // Converts both ways, as it stands where a pointer stood.
  DocumentRef(Document* document);                         // NOLINT
  operator Document*() const { return loaded_[number_]; }  // NOLINT
  Document* operator->() const { return loaded_[number_]; }
  Document& operator*() const { return *loaded_[number_]; }

  // The number of a document loaded now; 0 where kMost stand loaded already, which names none.
  static std::uint16_t Enter(Document* document);
  // Gives its number back, once its document is gone.
  static void Leave(std::uint16_t number);

 private:
  // By number; the first names none. Each number is given to one living document at a time and
  // read only by the records of that document, so the table is read without a lock.
  inline static Document* loaded_[kMost + 1] = {};
  std::uint16_t number_ = 0;
};

// A node directly inside a root. Small: a large database has two for each project.
struct RootChild {
  RootChild* prev = nullptr;  // its neighbours among the children of the root it stands in
  RootChild* next = nullptr;
  // Where its bytes begin in origin's text; they end where the next node read there begins.
  // For made layout, its text among origin's made texts.
  std::uint32_t begin = 0;
  std::uint32_t key = ReadNode::kNoKey;  // of an element: its `name` in origin's keys
  std::uint32_t uses = 0;  // of an element: what it takes from its root's scope, in origin's uses
  // The document whose text holds its bytes and whose declarations apply to it, wherever it
  // stands now; the layout an edit made belongs to the document it was made in.
  DocumentRef origin;
  MarkupKind kind : 3 = MarkupKind::kElement;  // three bits hold every kind, and every fault
  // What keeps it from reading where it was read, for a reader that resolves namespaces.
  NamespaceFault namespace_fault : 3 = NamespaceFault::kNone;
  bool whitespace_only : 1 = false;
  bool has_references : 1 = false;
  // A reference whose replacement begins and ends with markup (EdgedByMarkup): text beside it
  // does not run into its own, as beside an element. Any other reference reads as text.
  bool edged_by_markup : 1 = false;
  bool declared_attributes : 1 = false;  // origin's declarations give it attribute defaults
  // A namespace declaration in it refers to an entity, whose text the parser takes as it stands.
  bool namespace_references : 1 = false;
  bool made : 1 = false;     // layout an edit made
  bool indexed : 1 = false;  // in the lookup of its root
  bool held : 1 = false;     // element handles hold it: its set knows where it stands
  // Its key is written as it is in its start tag, where `key` points (and the quote before it
  // ends it), rather than in origin's keys.
  bool key_in_text : 1 = false;
};
static_assert(sizeof(RootChild) <= 32);

// A run of text among the root's children is made of text, CDATA and references, which may read
// as text: a reader takes it as one text, character references and what the references stand
// for included. Of a run, only whitespace text is blank, so whitespace is layout only where its
// whole run is whitespace; a reference edged by markup ends a run as an element does.
struct RootSiblings {
  static bool IsText(const RootChild* child) {
    return child != nullptr &&
           (child->kind == MarkupKind::kText || child->kind == MarkupKind::kCData ||
            (child->kind == MarkupKind::kEntityReference && !child->edged_by_markup));
  }
  static bool IsWhitespace(const RootChild* child) {
    return child->kind == MarkupKind::kText && child->whitespace_only;
  }
  static const RootChild* Prev(const RootChild* child) { return child->prev; }
  static const RootChild* Next(const RootChild* child) { return child->next; }
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ROOT_CHILD_H_
