#include "xml/xml_element.h"

#include <libxml/tree.h>

#include <cstring>

#include "xml/layout.h"
#include "xml/records.h"
#include "xml/splice_writer.h"
#include "xml/xml_runtime.h"

namespace tavo {
namespace {

using xml::Document;
using xml::MarkupKind;
using xml::NodeRecord;

constexpr std::string_view kKeyAttribute = "name";

bool IsXmlSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Nodes of a tree below a top record.

bool IsWhitespaceText(xmlNodePtr node) {
  if (node == nullptr || node->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = node->content; p != nullptr && *p != '\0'; ++p) {
    if (!IsXmlSpace(*p)) return false;
  }
  return true;
}

bool IsTextNode(xmlNodePtr node) {
  return node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

// Whitespace-only text counts as layout unless xml:space="preserve" is in force where it stands,
// and only where all the text it runs into is whitespace too: text next to text reads as one,
// and whitespace inside it is part of what it says.
bool IsLayout(xmlNodePtr node) {
  if (!IsWhitespaceText(node) ||
      (node->parent != nullptr && xmlNodeGetSpacePreserve(node->parent) == 1)) {
    return false;
  }
  for (xmlNodePtr n = node->prev; IsTextNode(n); n = n->prev) {
    if (!IsWhitespaceText(n)) return false;
  }
  for (xmlNodePtr n = node->next; IsTextNode(n); n = n->next) {
    if (!IsWhitespaceText(n)) return false;
  }
  return true;
}

xmlNodePtr SkipLayout(xmlNodePtr node) {
  while (node != nullptr && IsLayout(node)) node = node->next;
  return node;
}

// Whether `ns` and `local` are written `qualified_name`: prefix:local, or local alone.
bool HasQualifiedName(xmlNsPtr ns, const xmlChar* local, std::string_view qualified_name) {
  const std::string_view local_name = reinterpret_cast<const char*>(local);
  if (ns == nullptr || ns->prefix == nullptr) return qualified_name == local_name;
  const std::string_view prefix = reinterpret_cast<const char*>(ns->prefix);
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

// An attribute's value with entities replaced, read with the declarations of the document the
// element came from; nothing if that is not known.
std::optional<std::string> TreeAttribute(const NodeRecord* record, std::string_view name) {
  const xmlAttrPtr attr = FindAttribute(record->node, name);
  if (attr == nullptr) return std::nullopt;
  Document* origin = record->origin;
  return xml::AttributeMeaning(attr, origin->skeleton.get(), origin->attribute_budget);
}

// Marks the top record whose tree holds `node` as changed, and its document as edited.
void MarkChanged(xmlNodePtr node) {
  for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) {
    auto* record = static_cast<NodeRecord*>(node->_private);
    if (record != nullptr && record->top) {
      if (!record->is_root) record->changed = true;
      xml::DocumentOf(record)->edited = true;
      return;
    }
  }
}

void LinkNodeBefore(xmlNodePtr parent, xmlNodePtr before, xmlNodePtr node) {
  node->parent = parent;
  node->next = before;
  if (before == nullptr) {
    node->prev = parent->last;
    if (parent->last != nullptr) parent->last->next = node;
    parent->last = node;
    if (parent->children == nullptr) parent->children = node;
  } else {
    node->prev = before->prev;
    if (before->prev != nullptr) {
      before->prev->next = node;
    } else {
      parent->children = node;
    }
    before->prev = node;
  }
}

// Takes `node` out of its parent with the layout that stood before it, so that its line goes.
void UnlinkNodeWithLayout(xmlNodePtr node) {
  MarkChanged(node);
  xmlNodePtr layout = IsLayout(node->prev) ? node->prev : nullptr;
  xmlUnlinkNode(node);
  if (layout != nullptr) {
    xmlUnlinkNode(layout);
    xmlFreeNode(layout);
  }
}

// Layout text as a reader gets it, for any record of text.
std::string LayoutText(const NodeRecord* record) {
  const Document& origin = *record->origin;
  if (record->made) return std::string(origin.Strings(*record));
  return xml::WhitespaceContent(origin.Span(*record));
}

bool IsTopText(const NodeRecord* record) {
  return record != nullptr &&
         (record->kind == MarkupKind::kText || record->kind == MarkupKind::kCData);
}

bool IsTopWhitespace(const NodeRecord* record) {
  return record->kind == MarkupKind::kText && record->whitespace_only;
}

// Layout among a root's children, as IsLayout has it among a tree's.
bool IsTopLayout(const NodeRecord* record) {
  if (record == nullptr || !IsTopWhitespace(record) || xml::DocumentOf(record)->preserve_space) {
    return false;
  }
  for (const NodeRecord* r = record->prev; IsTopText(r); r = r->prev) {
    if (!IsTopWhitespace(r)) return false;
  }
  for (const NodeRecord* r = record->next; IsTopText(r); r = r->next) {
    if (!IsTopWhitespace(r)) return false;
  }
  return true;
}

// Whitespace that precedes `element` on its line, for an element that has no layout text before
// it in its tree.
std::string IndentationOf(xmlNodePtr element) {
  const auto* record = static_cast<const NodeRecord*>(element->_private);
  if (record != nullptr && record->top) {
    if (!IsTopLayout(record->prev)) return "";
    const std::string before = LayoutText(record->prev);
    const std::size_t line_start = before.rfind('\n');
    return line_start == std::string::npos ? "" : before.substr(line_start + 1);
  }
  if (IsWhitespaceText(element->prev)) {
    const std::string_view before = reinterpret_cast<const char*>(element->prev->content);
    const std::size_t line_start = before.rfind('\n');
    if (line_start != std::string_view::npos) return std::string(before.substr(line_start + 1));
  }
  return "";
}

xmlNodePtr NewTextNode(xmlNodePtr parent, const std::string& content) {
  const std::string copied = xml::CopiedLayout(content);
  return xmlNewDocTextLen(parent->doc, reinterpret_cast<const xmlChar*>(copied.data()),
                          static_cast<int>(copied.size()));
}

// Puts `child` at the end of `parent`'s elements: on its own line, indented like the last element
// before it, ahead of the layout that leads to the parent's end tag.
void LinkNodeAsLastElement(xmlNodePtr parent, xmlNodePtr child) {
  xmlNodePtr tail = IsLayout(parent->last) ? parent->last : nullptr;
  xmlNodePtr last_element = parent->last;
  while (last_element != nullptr && last_element->type != XML_ELEMENT_NODE) {
    last_element = last_element->prev;
  }
  const Document* document = xml::DocumentOfNode(parent);
  std::string separator;
  std::string closing;
  if (last_element != nullptr) {
    if (IsLayout(last_element->prev)) {
      separator = reinterpret_cast<const char*>(last_element->prev->content);
    }
  } else if (!document->one_line && (parent->children == nullptr || parent->children == tail)) {
    const std::string indent = IndentationOf(parent);
    separator = "\n" + indent + xml::IndentUnit(document->text);
    if (tail == nullptr) closing = "\n" + indent;
  }
  if (!separator.empty()) LinkNodeBefore(parent, tail, NewTextNode(parent, separator));
  LinkNodeBefore(parent, tail, child);
  if (!closing.empty()) LinkNodeBefore(parent, nullptr, NewTextNode(parent, closing));
  if (child->doc != parent->doc) xmlSetTreeDoc(child, parent->doc);
  MarkChanged(parent);
}

// Records directly inside a root.

NodeRecord* SkipTopLayout(NodeRecord* record) {
  while (record != nullptr && IsTopLayout(record)) record = record->next;
  return record;
}

bool NameIs(const NodeRecord* record, std::string_view name) {
  if (record->node == nullptr) {
    const std::string_view span = record->origin->Span(*record);
    return span.substr(1, xml::StartTagNameEnd(span, 0) - 1) == name;
  }
  return HasQualifiedName(record->node->ns, record->node->name, name);
}

// The value of the `name` attribute by which lookups find a record, worked out once: the record
// may move to a document whose declarations differ.
std::optional<std::string_view> KeyOf(NodeRecord* record) {
  if (!record->key_known) {
    record->key_known = true;
    if (std::optional<std::string> key = TreeAttribute(record, kKeyAttribute)) {
      record->has_key = true;
      record->origin->KeepApart(*record, std::move(*key));
    }
  }
  if (!record->has_key) return std::nullopt;
  return record->origin->Strings(*record);
}

void AddToIndex(xml::ChildIndex& index, NodeRecord* record) {
  const std::optional<std::string_view> key = KeyOf(record);
  if (!key) return;
  xml::ChildIndex::Ends& ends = index.FindOrAdd(*key, record);
  record->same_next = nullptr;
  if (ends.last != record) {
    ends.last->same_next = record;
    ends.last = record;
  }
  record->indexed = true;
}

void IndexAtEnd(Document& document, NodeRecord* record) {
  if (record->kind != MarkupKind::kElement) return;
  for (auto& [name, index] : document.index) {
    if (NameIs(record, name)) AddToIndex(index, record);
  }
}

void Unindex(Document& document, NodeRecord* record) {
  if (!record->indexed) return;
  record->indexed = false;
  for (auto& [name, index] : document.index) {
    if (!NameIs(record, name)) continue;
    const std::string_view key = *KeyOf(record);
    xml::ChildIndex::Ends& ends = *index.Find(key);
    if (ends.first == record && record->same_next == nullptr) {
      index.Erase(key);
    } else if (ends.first == record) {
      ends.first = record->same_next;
    } else {
      NodeRecord* before = ends.first;
      while (before->same_next != record) before = before->same_next;
      before->same_next = record->same_next;
      if (ends.last == record) ends.last = before;
    }
  }
  record->same_next = nullptr;
}

void LinkBefore(Document& document, NodeRecord* before, NodeRecord* record) {
  record->parent = document.root();
  record->next = before;
  if (before == nullptr) {
    record->prev = document.last;
    if (document.last != nullptr) {
      document.last->next = record;
    } else {
      document.first = record;
    }
    document.last = record;
  } else {
    record->prev = before->prev;
    if (before->prev != nullptr) {
      before->prev->next = record;
    } else {
      document.first = record;
    }
    before->prev = record;
  }
}

void Unlink(Document& document, NodeRecord* record) {
  if (record->prev != nullptr) {
    record->prev->next = record->next;
  } else {
    document.first = record->next;
  }
  if (record->next != nullptr) {
    record->next->prev = record->prev;
  } else {
    document.last = record->prev;
  }
  record->parent = record->prev = record->next = nullptr;
}

// Takes a top record out of its root with the layout that stood before it. What layout leaves
// is remembered by the record that follows, with what left before the record itself.
void UnlinkTopWithLayout(NodeRecord* record) {
  Document& document = *record->parent->origin;
  NodeRecord* layout = IsTopLayout(record->prev) ? record->prev : nullptr;
  // In the order it stood: what left before the layout, the layout, what left before the record.
  std::string dropped;
  auto take_note = [&document, &dropped](NodeRecord* of) {
    if (const auto before = document.dropped_before.find(of);
        before != document.dropped_before.end()) {
      dropped += before->second;
      document.dropped_before.erase(before);
    }
  };
  if (layout != nullptr) {
    take_note(layout);
    dropped += LayoutText(layout);
  }
  take_note(record);
  if (!dropped.empty() && record->next != nullptr && document.holds_text) {
    std::string& next = document.dropped_before[record->next];
    next.insert(0, dropped);
  }
  Unindex(document, record);
  Unlink(document, record);
  if (layout != nullptr) Unlink(document, layout);
  if (record->node != nullptr) record->node->parent = nullptr;
  document.edited = true;
}

NodeRecord* NewLayout(Document& document, const std::string& content) {
  const std::string copied = xml::CopiedLayout(content);
  NodeRecord* record = document.set->NewRecord();
  record->origin = &document;
  record->kind = MarkupKind::kText;
  record->top = record->made = record->whitespace_only = true;
  document.KeepApart(*record, copied);
  return record;
}

// Puts `child` at the end of the root's elements, laid out as LinkNodeAsLastElement does.
void LinkTopAsLast(Document& document, NodeRecord* child) {
  NodeRecord* tail = IsTopLayout(document.last) ? document.last : nullptr;
  NodeRecord* last_element = document.last;
  while (last_element != nullptr && last_element->kind != MarkupKind::kElement) {
    last_element = last_element->prev;
  }
  std::string separator;
  std::string closing;
  if (last_element != nullptr) {
    if (IsTopLayout(last_element->prev)) separator = LayoutText(last_element->prev);
  } else if (!document.one_line && (document.first == nullptr || document.first == tail)) {
    const std::string indent(xml::IndentationBefore(document.text, document.root_begin));
    separator = "\n" + indent + xml::IndentUnit(document.text);
    if (tail == nullptr) closing = "\n" + indent;
  }
  if (!separator.empty()) LinkBefore(document, tail, NewLayout(document, separator));
  LinkBefore(document, tail, child);
  IndexAtEnd(document, child);
  if (!closing.empty()) LinkBefore(document, nullptr, NewLayout(document, closing));
  if (child->node != nullptr) {
    if (child->node->doc != document.skeleton.get()) {
      xmlSetTreeDoc(child->node, document.skeleton.get());
    }
    child->node->parent = document.RootNode();
  }
  document.edited = true;
}

// Text, CDATA or a reference directly inside a root, which may read as text: what a run of
// text is made of.
bool IsTopTextLike(const NodeRecord* record) {
  return IsTopText(record) || (record != nullptr && record->kind == MarkupKind::kEntityReference);
}

// Layout that left with removed nodes is put back where the nodes around its place are gone and
// it would stand inside a run of text, between text on either side: there it is text.
void RestoreDroppedLayout(Document& document) {
  for (auto& [record, dropped] : document.dropped_before) {
    if (record->parent != document.root() || !IsTopTextLike(record)) continue;
    bool text_before = false;
    for (const NodeRecord* r = record->prev; IsTopTextLike(r) && !text_before; r = r->prev) {
      text_before = !IsTopWhitespace(r);
    }
    bool text_after = false;
    for (const NodeRecord* r = record; IsTopTextLike(r) && !text_after; r = r->next) {
      text_after = !IsTopWhitespace(r);
    }
    if (text_before && text_after) LinkBefore(document, record, NewLayout(document, dropped));
  }
  document.dropped_before.clear();
}

NodeRecord* ParentRecord(NodeRecord* record) {
  if (record->top) return record->parent;
  xmlNodePtr parent = record->node->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return nullptr;
  return xml::RecordOf(parent);
}

bool IsSelfOrAncestor(NodeRecord* candidate, NodeRecord* record) {
  for (; record != nullptr; record = ParentRecord(record)) {
    if (record == candidate) return true;
  }
  return false;
}

// The element a tree operation works on: a top record gets its tree first.
xmlNodePtr TreeOf(NodeRecord* record) {
  if (record->top && !record->is_root && !xml::GiveTree(record)) return nullptr;
  return record->node;
}

}  // namespace

CXmlElement::CXmlElement(NodeRecord* record) { Reset(record); }

CXmlElement::CXmlElement(const CXmlElement& other) { Reset(other.record_); }

CXmlElement::CXmlElement(CXmlElement&& other) noexcept : record_(other.record_) {
  other.record_ = nullptr;
}

CXmlElement& CXmlElement::operator=(const CXmlElement& other) {
  Reset(other.record_);
  return *this;
}

CXmlElement& CXmlElement::operator=(CXmlElement&& other) noexcept {
  if (this != &other) {
    Reset(nullptr);
    record_ = other.record_;
    other.record_ = nullptr;
  }
  return *this;
}

CXmlElement::~CXmlElement() { Reset(nullptr); }

// Takes the new reference before dropping the old one, so storing the held element is safe.
void CXmlElement::Reset(NodeRecord* record) {
  if (record != nullptr) xml::AddHandle(record);
  NodeRecord* old = record_;
  record_ = record;
  if (old != nullptr) xml::DropHandle(old);
}

Status CXmlElement::LoadRoot(const XmlRuntime& runtime, const char* path) {
  Status status;
  NodeRecord* root = xml::LoadRootElement(runtime.engine(), path, status);
  if (root != nullptr) Reset(root);
  return status;
}

Status CXmlElement::Save(const char* path) const {
  if (record_ == nullptr || path == nullptr) return Status::InvalidData("nothing to save");
  Document& document = *xml::DocumentOf(record_);
  RestoreDroppedLayout(document);
  return xml::SaveDocument(document, path);
}

std::optional<std::string> CXmlElement::GetAttributeText(std::string_view attr_name) const {
  if (record_ == nullptr) return std::nullopt;
  if (record_->top && !record_->is_root && attr_name == kKeyAttribute) {
    const std::optional<std::string_view> key = KeyOf(record_);
    if (!key) return std::nullopt;
    return std::string(*key);
  }
  if (TreeOf(record_) == nullptr) return std::nullopt;
  return TreeAttribute(record_, attr_name);
}

CXmlElement CXmlElement::FirstChildElement() const {
  if (record_ == nullptr) return CXmlElement();
  if (record_->is_root) {
    NodeRecord* child = SkipTopLayout(record_->origin->first);
    if (child == nullptr || child->kind != MarkupKind::kElement) return CXmlElement();
    return CXmlElement(child);
  }
  const xmlNodePtr node = TreeOf(record_);
  if (node == nullptr) return CXmlElement();
  xmlNodePtr child = SkipLayout(node->children);
  if (child == nullptr || child->type != XML_ELEMENT_NODE) return CXmlElement();
  return CXmlElement(xml::RecordOf(child));
}

CXmlElement CXmlElement::NextSiblingElement() const {
  if (record_ == nullptr || record_->is_root) return CXmlElement();
  if (record_->top) {
    if (record_->parent == nullptr) return CXmlElement();
    NodeRecord* next = SkipTopLayout(record_->next);
    if (next == nullptr || next->kind != MarkupKind::kElement) return CXmlElement();
    return CXmlElement(next);
  }
  xmlNodePtr next = SkipLayout(record_->node->next);
  if (next == nullptr || next->type != XML_ELEMENT_NODE) return CXmlElement();
  return CXmlElement(xml::RecordOf(next));
}

CXmlElement CXmlElement::ParentElement() const {
  if (record_ == nullptr) return CXmlElement();
  NodeRecord* parent = ParentRecord(record_);
  return parent != nullptr ? CXmlElement(parent) : CXmlElement();
}

CXmlElement CXmlElement::FindChild(std::string_view element_name,
                                   std::string_view name_value) const {
  if (record_ == nullptr) return CXmlElement();
  if (record_->is_root) {
    // Built on the first lookup and kept exact by every edit, so a run costs one pass over the
    // children rather than one per lookup.
    Document& document = *record_->origin;
    auto found = document.index.find(std::string(element_name));
    if (found == document.index.end()) {
      found = document.index.emplace(std::string(element_name), xml::ChildIndex()).first;
      std::vector<NodeRecord*> named;
      for (NodeRecord* child = document.first; child != nullptr; child = child->next) {
        if (child->kind == MarkupKind::kElement && NameIs(child, element_name)) {
          named.push_back(child);
        }
      }
      found->second.Reserve(named.size());
      for (NodeRecord* child : named) AddToIndex(found->second, child);
    }
    const xml::ChildIndex::Ends* ends = found->second.Find(name_value);
    return ends != nullptr ? CXmlElement(ends->first) : CXmlElement();
  }
  const xmlNodePtr node = TreeOf(record_);
  if (node == nullptr) return CXmlElement();
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE ||
        !HasQualifiedName(child->ns, child->name, element_name)) {
      continue;
    }
    NodeRecord* record = xml::RecordOf(child);
    if (KeyOf(record) == name_value) return CXmlElement(record);
  }
  return CXmlElement();
}

CXmlElement CXmlElement::AppendChild(CXmlElement child) const {
  if (record_ == nullptr || child.record_ == nullptr) return CXmlElement();
  NodeRecord* parent = record_;
  NodeRecord* moving = child.record_;
  // A root stays the root of its document.
  if (moving->is_root || IsSelfOrAncestor(moving, parent)) return CXmlElement();
  xml::JoinSets(xml::DocumentOf(parent)->set, xml::DocumentOf(moving)->set);
  if (parent->is_root) {
    if (moving->top) {
      if (moving->parent != nullptr) UnlinkTopWithLayout(moving);
    } else {
      if (moving->node->parent != nullptr) UnlinkNodeWithLayout(moving->node);
      // Out of its tree, it has no bytes of its own to be written from.
      moving->top = true;
      moving->has_span = moving->digest_known = moving->key_known = false;
    }
    LinkTopAsLast(*parent->origin, moving);
    return child;
  }
  const xmlNodePtr parent_node = TreeOf(parent);
  if (parent_node == nullptr) return CXmlElement();
  if (moving->top) {
    if (TreeOf(moving) == nullptr) return CXmlElement();
    if (moving->parent != nullptr) UnlinkTopWithLayout(moving);
    moving->top = false;
    moving->node->parent = nullptr;
  } else if (moving->node->parent != nullptr) {
    UnlinkNodeWithLayout(moving->node);
  }
  LinkNodeAsLastElement(parent_node, moving->node);
  return child;
}

CXmlElement CXmlElement::RemoveChild(CXmlElement child) const {
  if (record_ == nullptr || child.record_ == nullptr) return CXmlElement();
  NodeRecord* removing = child.record_;
  if (record_->is_root) {
    if (!removing->top || removing->parent != record_) return CXmlElement();
    UnlinkTopWithLayout(removing);
    return child;
  }
  if (removing->top || record_->node == nullptr || removing->node->parent != record_->node) {
    return CXmlElement();
  }
  UnlinkNodeWithLayout(removing->node);
  return child;
}

CXmlElement CXmlElement::DetachFromParent() const { return ParentElement().RemoveChild(*this); }

std::string CXmlElement::Name() const {
  return record_ != nullptr ? xml::NameOf(record_) : std::string();
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte opens a character
    if (c >= 0xF0) ++units;           // beyond the Basic Multilingual Plane: a surrogate pair
  }
  return units;
}

}  // namespace tavo
