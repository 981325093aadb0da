/*
 * Implements a handle that names one element by three pointers and reads it from one of two
 * stores. With `child_` null it is a root, with `node_` null a child of a root, otherwise a
 * libxml2 node in the tree of that child. Operations branch on this: the upper levels go through
 * the document's RootChild records, the deeper one through the tree that TreeOf gives. A child's
 * `document_` stays the one it was read in, so HomeOf is asked where it stands now. AddHandle
 * takes a handle's reference and DropHandle returns it.
 */
#include "xml/xml_element.h"

#include <libxml/tree.h>

#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "xml/internal/document.h"
#include "xml/internal/layout.h"
#include "xml/internal/splice_writer.h"
#include "xml/xml_runtime.h"

namespace tavo {
namespace {

using xml::Document;
using xml::MarkupKind;
using xml::RootChild;

constexpr std::string_view kKeyAttribute = "name";

// Nodes of the trees below the root's children, stepped as a reader sees them.
struct TreeSiblings {
  // CDATA counts as text here but not in IsWhitespace, so a blank CDATA section is never taken for
  // whitespace. Null is accepted here, while IsWhitespace needs a real node.
  static bool IsText(xmlNodePtr node) {
    return node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
  }
  static bool IsWhitespace(xmlNodePtr node) {
    if (node->type != XML_TEXT_NODE) return false;
    for (const xmlChar* p = node->content; p != nullptr && *p != '\0'; ++p) {
      if (!xml::IsXmlSpace(static_cast<char>(*p))) return false;
    }
    return true;
  }
  static xmlNodePtr Prev(xmlNodePtr node) { return node->prev; }
  static xmlNodePtr Next(xmlNodePtr node) { return node->next; }
};

bool IsTreeLayout(xmlNodePtr node) {
  // Preserve is asked of the parent, since a text node carries no attributes. libxml2 gives 1 for
  // preserve, 0 for default and -1 where nothing is set, so unset counts as not preserved.
  return node != nullptr &&
         xml::IsLayout<TreeSiblings>(
             node, node->parent != nullptr && xmlNodeGetSpacePreserve(node->parent) == 1);
}

xmlNodePtr SkipTreeLayout(xmlNodePtr node) {
  while (IsTreeLayout(node)) node = node->next;
  return node;
}

bool IsRootLayout(const RootChild* child, Document* home) {
  return child != nullptr && home->IsLayoutHere(child);
}

RootChild* SkipRootLayout(RootChild* child, Document* home) {
  while (IsRootLayout(child, home)) child = child->next;
  return child;
}

// Whether `ns` and `local` are written `qualified_name`: prefix:local, or local alone.
bool HasQualifiedName(xmlNsPtr ns, const xmlChar* local, std::string_view qualified_name) {
  const std::string_view local_name = reinterpret_cast<const char*>(local);
  if (ns == nullptr || ns->prefix == nullptr) return qualified_name == local_name;
  const std::string_view prefix = reinterpret_cast<const char*>(ns->prefix);
  // The size test comes first: it keeps the index of the colon in range and leaves no room for
  // prefix and local name to overlap. For `x:name` that is 1 + 1 + 4 = 6 characters.
  return qualified_name.size() == prefix.size() + 1 + local_name.size() &&
         qualified_name.starts_with(prefix) && qualified_name[prefix.size()] == ':' &&
         qualified_name.ends_with(local_name);
}

xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view qualified_name) {
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    if (HasQualifiedName(attr->ns, attr->name, qualified_name)) return attr;
  }
  return nullptr;
}

xml::TreeNode* AsHandle(xmlNodePtr node) { return reinterpret_cast<xml::TreeNode*>(node); }
xmlNodePtr AsNode(xml::TreeNode* node) { return reinterpret_cast<xmlNodePtr>(node); }

}  // namespace

CXmlElement::CXmlElement(Document* document, RootChild* child, xml::TreeNode* node, Document* home)
    : document_(document), child_(child), node_(node) {
  xml::AddHandle(document_, child_, home);
}

CXmlElement::CXmlElement(const CXmlElement& other)
    : document_(other.document_), child_(other.child_), node_(other.node_) {
  if (document_ != nullptr) {
    xml::AddHandle(document_, child_, child_ != nullptr ? xml::HomeOf(child_) : nullptr);
  }
}

CXmlElement::CXmlElement(CXmlElement&& other) noexcept
    : document_(other.document_), child_(other.child_), node_(other.node_) {
  other.document_ = nullptr;
  other.child_ = nullptr;
  other.node_ = nullptr;
}

CXmlElement& CXmlElement::operator=(const CXmlElement& other) {
  if (this != &other) *this = CXmlElement(other);
  return *this;
}

CXmlElement& CXmlElement::operator=(CXmlElement&& other) noexcept {
  // Without this test a self-move would release the element and then exchange nulls for nulls,
  // leaving the handle empty.
  if (this != &other) {
    Release();
    document_ = std::exchange(other.document_, nullptr);
    child_ = std::exchange(other.child_, nullptr);
    node_ = std::exchange(other.node_, nullptr);
  }
  return *this;
}

CXmlElement::~CXmlElement() { Release(); }

void CXmlElement::Release() {
  if (document_ == nullptr) return;
  xml::DropHandle(document_, child_);
  document_ = nullptr;
  child_ = nullptr;
  node_ = nullptr;
}

Status CXmlElement::LoadRoot(const XmlRuntime& runtime, const char* path) {
  return LoadRoot(runtime, path, CXmlElement());
}

Status CXmlElement::LoadRoot(const XmlRuntime& runtime, const char* path,
                             const CXmlElement& destination) {
  Status status;
  const Document* into = destination.child_ == nullptr ? destination.document_ : nullptr;
  Document* document = xml::LoadDocument(runtime.engine(), path, status, into);
  if (document != nullptr) *this = CXmlElement(document, nullptr, nullptr, nullptr);
  return status;
}

Status CXmlElement::Save(const char* path) const {
  if (document_ == nullptr || path == nullptr) return Status::InvalidData("nothing to save");
  // The document whose root holds the element, or the child it stands below.
  Document* document = child_ == nullptr ? document_ : xml::HomeOf(child_);
  // A child taken out of its root has no home, though handles still hold it, so there is no whole
  // document to write.
  if (document == nullptr) return Status::InvalidData("the element stands in no document");
  document->RestoreDroppedLayout();
  return xml::SaveDocument(*document, path);
}

std::optional<std::string> CXmlElement::GetAttributeText(std::string_view attr_name) const {
  if (document_ == nullptr) return std::nullopt;
  // A root's child has its `name` stored as a key, so this is answered without asking for its
  // tree. The key is read from the origin, wherever the child stands now.
  if (child_ != nullptr && node_ == nullptr && attr_name == kKeyAttribute) {
    if (child_->key == xml::ReadNode::kNoKey) return std::nullopt;
    return std::string(child_->origin->Key(*child_));
  }
  xmlNodePtr element;
  if (node_ != nullptr) {
    element = AsNode(node_);
  } else if (child_ != nullptr) {
    element = xml::TreeOf(child_);
  } else {
    element = document_->RootNode();
  }
  if (element == nullptr) return std::nullopt;
  const xmlAttrPtr attr = FindAttribute(element, attr_name);
  if (attr == nullptr) return std::nullopt;
  // Read with the declarations of the document the element came from.
  Document& origin = child_ != nullptr ? *child_->origin : *document_;
  return xml::AttributeMeaning(attr, origin.skeleton(), origin.attribute_budget());
}

CXmlElement CXmlElement::FirstChildElement() const {
  if (document_ == nullptr) return CXmlElement();
  if (child_ == nullptr) {
    RootChild* first = SkipRootLayout(document_->first(), document_);
    if (first == nullptr || first->kind != MarkupKind::kElement) return CXmlElement();
    // The new handle names the origin as its document and this document as home; the two differ
    // for a child that was moved in.
    return CXmlElement(first->origin, first, nullptr, document_);
  }
  const xmlNodePtr element = node_ != nullptr ? AsNode(node_) : xml::TreeOf(child_);
  if (element == nullptr) return CXmlElement();
  const xmlNodePtr first = SkipTreeLayout(element->children);
  if (first == nullptr || first->type != XML_ELEMENT_NODE) return CXmlElement();
  return CXmlElement(document_, child_, AsHandle(first), xml::HomeOf(child_));
}

CXmlElement CXmlElement::NextSiblingElement() const {
  if (child_ == nullptr) return CXmlElement();
  if (node_ == nullptr) {
    Document* home = xml::HomeOf(child_);
    if (home == nullptr) return CXmlElement();
    RootChild* next = SkipRootLayout(child_->next, home);
    if (next == nullptr || next->kind != MarkupKind::kElement) return CXmlElement();
    return CXmlElement(next->origin, next, nullptr, home);
  }
  // Links inside the tree do not depend on where the child stands, so this works below a detached
  // child too.
  const xmlNodePtr next = SkipTreeLayout(AsNode(node_)->next);
  if (next == nullptr || next->type != XML_ELEMENT_NODE) return CXmlElement();
  return CXmlElement(document_, child_, AsHandle(next), xml::HomeOf(child_));
}

CXmlElement CXmlElement::ParentElement() const {
  if (child_ == nullptr) return CXmlElement();
  if (node_ == nullptr) {
    Document* home = xml::HomeOf(child_);
    return home != nullptr ? CXmlElement(home, nullptr, nullptr, nullptr) : CXmlElement();
  }
  const xmlNodePtr parent = AsNode(node_)->parent;
  // The top node of the tree is the root's child itself. Its handle must have a null `node_`,
  // since equality compares the three pointers and would otherwise tell two handles to one element
  // apart.
  if (parent == xml::TreeOf(child_)) {
    return CXmlElement(child_->origin, child_, nullptr, xml::HomeOf(child_));
  }
  return CXmlElement(document_, child_, AsHandle(parent), xml::HomeOf(child_));
}

CXmlElement CXmlElement::FindChild(std::string_view element_name,
                                   std::string_view name_value) const {
  if (document_ == nullptr) return CXmlElement();
  if (child_ == nullptr) {
    RootChild* found = document_->Find(element_name, name_value);
    return found != nullptr ? CXmlElement(found->origin, found, nullptr, document_) : CXmlElement();
  }
  const xmlNodePtr element = node_ != nullptr ? AsNode(node_) : xml::TreeOf(child_);
  if (element == nullptr) return CXmlElement();
  for (xmlNodePtr node = element->children; node != nullptr; node = node->next) {
    if (node->type != XML_ELEMENT_NODE || !HasQualifiedName(node->ns, node->name, element_name)) {
      continue;
    }
    CXmlElement candidate(document_, child_, AsHandle(node), xml::HomeOf(child_));
    // A missing attribute never equals `name_value`, not even an empty one, because an empty
    // optional differs from a held value.
    if (candidate.GetAttributeText(kKeyAttribute) == name_value) return candidate;
  }
  return CXmlElement();
}

CXmlElement CXmlElement::AppendChild(CXmlElement child) const {
  // Only a root takes children, and only a root's child moves.
  if (document_ == nullptr || child_ != nullptr || child.child_ == nullptr ||
      child.node_ != nullptr) {
    return CXmlElement();
  }
  Document* home = xml::HomeOf(child.child_);
  // Joined before the move, so the child's origin stays alive as long as the document it now
  // stands in. The by-value `child` holds the element while it is linked nowhere.
  xml::JoinSets(document_->set(), child.document_->set());
  if (home != nullptr) home->UnlinkWithLayout(child.child_);
  document_->AppendAsLast(child.child_);
  return child;
}

CXmlElement CXmlElement::RemoveChild(CXmlElement child) const {
  // Membership is tested by home, because a child moved in from elsewhere keeps the `document_` it
  // was read in.
  if (document_ == nullptr || child_ != nullptr || child.child_ == nullptr ||
      child.node_ != nullptr || xml::HomeOf(child.child_) != document_) {
    return CXmlElement();
  }
  document_->UnlinkWithLayout(child.child_);
  return child;
}

// A root or a detached element has an empty parent, and an element below a root's child has a
// parent that is no root; RemoveChild refuses both.
CXmlElement CXmlElement::DetachFromParent() const { return ParentElement().RemoveChild(*this); }

std::string CXmlElement::Name() const {
  if (document_ == nullptr) return std::string();
  if (node_ != nullptr) return xml::QualifiedName(AsNode(node_));
  if (child_ == nullptr) return xml::QualifiedName(document_->RootNode());
  const std::string_view span = child_->origin->Span(*child_);
  // The span begins with `<`, so the name starts at 1. For `<Project name='a'/>` the name ends at
  // 8, which gives 7 characters.
  return std::string(span.substr(1, xml::StartTagNameEnd(span, 0) - 1));
}

std::optional<TextPosition> CXmlElement::StartTagPosition() const {
  if (document_ == nullptr || child_ == nullptr || node_ != nullptr || child_->made) {
    return std::nullopt;
  }
  const std::string_view before = child_->origin->text().substr(0, child_->begin);
  // Lines end as XML ends them: LF, CR LF, or a CR alone.
  TextPosition position{1, 1};
  for (std::size_t i = 0; i < before.size(); ++i) {
    const char c = before[i];
    // In CR LF the CR is passed over and the LF ends the line, so the pair counts once. For `<r>`,
    // CR LF and two spaces, the position goes from 1:4 to 2:1 and then 2:3. A CR as the last byte
    // counts alone, as the start tag follows it.
    if (c == '\n' || (c == '\r' && (i + 1 == before.size() || before[i + 1] != '\n'))) {
      ++position.line;
      position.column = 1;
    } else if (c != '\r' && !utf8::IsContinuationByte(c)) {
      ++position.column;
    }
  }
  return position;
}

}  // namespace tavo
