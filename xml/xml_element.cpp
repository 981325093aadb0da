#include "xml/xml_element.h"

#include <libxml/tree.h>

#include <cstring>

#include "xml/xml_document.h"

namespace tavo {
namespace {

using xml::NodeRecord;

bool IsXmlSpace(xmlChar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWhitespaceText(xmlNodePtr node) {
  if (node == nullptr || node->type != XML_TEXT_NODE) return false;
  for (const xmlChar* p = node->content; p != nullptr && *p != '\0'; ++p) {
    if (!IsXmlSpace(*p)) return false;
  }
  return true;
}

// Whitespace-only text counts as layout unless xml:space="preserve" is in force where it stands.
bool IsLayout(xmlNodePtr node) {
  return IsWhitespaceText(node) &&
         (node->parent == nullptr || xmlNodeGetSpacePreserve(node->parent) != 1);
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

bool IsNamed(xmlNodePtr element, std::string_view qualified_name) {
  return HasQualifiedName(element->ns, element->name, qualified_name);
}

xmlAttrPtr FindAttribute(xmlNodePtr element, std::string_view qualified_name) {
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    if (HasQualifiedName(attr->ns, attr->name, qualified_name)) return attr;
  }
  return nullptr;
}

// An attribute's value with entities replaced, read with the declarations of the document the
// element came from; nothing if that is not known.
std::optional<std::string> AttributeValue(xmlNodePtr element, xmlAttrPtr attr) {
  const xml::NodeRecord* record = static_cast<const xml::NodeRecord*>(element->_private);
  const xml::Document* origin =
      record != nullptr && record->origin != nullptr ? record->origin : xml::DocumentOf(element);
  return xml::AttributeMeaning(attr, origin->doc, origin->attribute_budget);
}

// The name under which `element` is found by FindChildProject, if it is a Project with a known
// name at all. Taken once: the element may move to a document whose declarations differ.
const std::optional<std::string>& ProjectKey(xmlNodePtr element) {
  NodeRecord* record = xml::RecordOf(element);
  if (!record->key_known) {
    record->key_known = true;
    if (IsNamed(element, "Project")) {
      if (xmlAttrPtr attr = FindAttribute(element, "name")) {
        record->key = AttributeValue(element, attr);
      }
    }
  }
  return record->key;
}

void IndexAtEnd(xml::ChildIndex& index, xmlNodePtr child) {
  if (child->type != XML_ELEMENT_NODE) return;
  const std::optional<std::string>& key = ProjectKey(child);
  if (!key) return;
  NodeRecord* record = xml::RecordOf(child);
  xml::ChildIndex::Ends& ends = index.by_name[*key];
  record->same_name_prev = ends.last;
  record->same_name_next = nullptr;
  if (ends.last != nullptr) {
    ends.last->same_name_next = record;
  } else {
    ends.first = record;
  }
  ends.last = record;
  record->indexed = true;
}

xml::ChildIndex* IndexOf(xmlNodePtr parent) {
  NodeRecord* record = static_cast<NodeRecord*>(parent->_private);
  return record != nullptr ? record->child_index.get() : nullptr;
}

// Keeps the parent's index exact when `child` leaves it.
void Unindex(xmlNodePtr child) {
  NodeRecord* record = static_cast<NodeRecord*>(child->_private);
  if (record == nullptr || !record->indexed) return;
  xml::ChildIndex* index = IndexOf(child->parent);
  record->indexed = false;
  if (index == nullptr) return;
  auto ends = index->by_name.find(*record->key);
  if (record->same_name_prev != nullptr) {
    record->same_name_prev->same_name_next = record->same_name_next;
  } else {
    ends->second.first = record->same_name_next;
  }
  if (record->same_name_next != nullptr) {
    record->same_name_next->same_name_prev = record->same_name_prev;
  } else {
    ends->second.last = record->same_name_prev;
  }
  if (ends->second.first == nullptr) index->by_name.erase(ends);
  record->same_name_prev = record->same_name_next = nullptr;
}

// The saved bytes of every element from `node` up to the top no longer match what they hold.
void InvalidateSpans(xmlNodePtr node) {
  for (; node != nullptr && node->type == XML_ELEMENT_NODE; node = node->parent) {
    if (node->_private != nullptr) static_cast<NodeRecord*>(node->_private)->has_span = false;
  }
}

void LinkBefore(xmlNodePtr parent, xmlNodePtr before, xmlNodePtr node) {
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
void UnlinkWithLayout(xmlNodePtr node) {
  xmlNodePtr parent = node->parent;
  xmlNodePtr layout = IsLayout(node->prev) ? node->prev : nullptr;
  Unindex(node);
  xmlUnlinkNode(node);
  if (layout != nullptr) {
    xmlUnlinkNode(layout);
    if (layout->_private != nullptr) static_cast<NodeRecord*>(layout->_private)->node = nullptr;
    xmlFreeNode(layout);
  }
  InvalidateSpans(parent);
}

// Whitespace that precedes `element` on its line, for an element that has no layout text before it.
std::string IndentationOf(xmlNodePtr element) {
  xml::Document* document = xml::DocumentOf(element);
  if (element == xmlDocGetRootElement(element->doc) && document->spans_valid &&
      element == document->original_root) {
    const std::string_view before = document->text.substr(0, document->root_begin);
    const std::size_t line_start = before.find_last_of("\r\n");
    const std::string_view indent =
        line_start == std::string_view::npos ? before : before.substr(line_start + 1);
    return indent.find_first_not_of(" \t") == std::string_view::npos ? std::string(indent) : "";
  }
  if (IsWhitespaceText(element->prev)) {
    const std::string_view before = reinterpret_cast<const char*>(element->prev->content);
    const std::size_t line_start = before.rfind('\n');
    if (line_start != std::string_view::npos) return std::string(before.substr(line_start + 1));
  }
  return "";
}

// Layout the edit makes, copied from layout that was read: a carriage return there came from a
// reference (the parser turns line ends into LF), and written as it is would read back as a line
// feed, so the copy breaks lines with LF alone, which the save writes as the file's line end.
xmlNodePtr NewText(xmlNodePtr parent, std::string content) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    content[kept++] = content[i] == '\r' ? '\n' : content[i];
  }
  content.resize(kept);
  return xmlNewDocTextLen(parent->doc, reinterpret_cast<const xmlChar*>(content.data()),
                          static_cast<int>(content.size()));
}

// Puts `child` at the end of `parent`'s elements: on its own line, indented like the last element
// before it, ahead of the layout that leads to the parent's end tag.
void LinkAsLastElement(xmlNodePtr parent, xmlNodePtr child) {
  xmlNodePtr tail = IsLayout(parent->last) ? parent->last : nullptr;
  xmlNodePtr last_element = parent->last;
  while (last_element != nullptr && last_element->type != XML_ELEMENT_NODE) {
    last_element = last_element->prev;
  }
  std::string separator;
  std::string closing;
  if (last_element != nullptr) {
    if (IsLayout(last_element->prev)) {
      separator = reinterpret_cast<const char*>(last_element->prev->content);
    }
  } else if (!xml::DocumentOf(parent)->one_line &&
             (parent->children == nullptr || parent->children == tail)) {
    const std::string indent = IndentationOf(parent);
    separator = "\n" + indent + xml::DocumentOf(parent)->IndentUnit();
    if (tail == nullptr) closing = "\n" + indent;
  }
  if (!separator.empty()) LinkBefore(parent, tail, NewText(parent, separator));
  LinkBefore(parent, tail, child);
  if (xml::ChildIndex* index = IndexOf(parent)) IndexAtEnd(*index, child);
  if (!closing.empty()) LinkBefore(parent, nullptr, NewText(parent, closing));
}

bool IsSelfOrAncestor(xmlNodePtr candidate, xmlNodePtr node) {
  for (; node != nullptr; node = node->parent) {
    if (node == candidate) return true;
  }
  return false;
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

bool CXmlElement::LoadRoot(const char* path) {
  xmlNodePtr root = xml::LoadRootElement(path);
  if (root == nullptr) return false;
  Reset(xml::RecordOf(root));
  return true;
}

bool CXmlElement::Save(const char* path) const {
  if (record_ == nullptr || path == nullptr) return false;
  return xml::SaveDocumentOf(record_->node, path);
}

std::string CXmlElement::LastFailure() { return xml::LastFailureCause(); }

void CXmlElement::LeaveDocumentsToProcessExit() { xml::LeaveDocumentsToProcessExit(); }

std::optional<std::string> CXmlElement::GetAttributeText(std::string_view attr_name) const {
  if (record_ == nullptr) return std::nullopt;
  xmlAttrPtr attr = FindAttribute(record_->node, attr_name);
  if (attr == nullptr) return std::nullopt;
  return AttributeValue(record_->node, attr);
}

CXmlElement CXmlElement::FirstChildElement() const {
  if (record_ == nullptr) return CXmlElement();
  xmlNodePtr child = SkipLayout(record_->node->children);
  if (child == nullptr || child->type != XML_ELEMENT_NODE) return CXmlElement();
  return CXmlElement(xml::RecordOf(child));
}

CXmlElement CXmlElement::NextSiblingElement() const {
  if (record_ == nullptr) return CXmlElement();
  xmlNodePtr next = SkipLayout(record_->node->next);
  if (next == nullptr || next->type != XML_ELEMENT_NODE) return CXmlElement();
  return CXmlElement(xml::RecordOf(next));
}

CXmlElement CXmlElement::ParentElement() const {
  if (record_ == nullptr) return CXmlElement();
  xmlNodePtr parent = record_->node->parent;
  if (parent == nullptr || parent->type != XML_ELEMENT_NODE) return CXmlElement();
  return CXmlElement(xml::RecordOf(parent));
}

CXmlElement CXmlElement::FindChildProject(std::string_view name) const {
  if (record_ == nullptr) return CXmlElement();
  // Built on the first lookup and kept exact by every edit, so a run costs one pass over the
  // children rather than one per source project.
  if (record_->child_index == nullptr) {
    auto index = std::make_unique<xml::ChildIndex>();
    for (xmlNodePtr child = record_->node->children; child != nullptr; child = child->next) {
      IndexAtEnd(*index, child);
    }
    record_->child_index = std::move(index);
  }
  const auto found = record_->child_index->by_name.find(name);
  if (found == record_->child_index->by_name.end()) return CXmlElement();
  return CXmlElement(found->second.first);
}

CXmlElement CXmlElement::AppendChild(CXmlElement child) const {
  if (record_ == nullptr || child.record_ == nullptr) return CXmlElement();
  xmlNodePtr parent = record_->node;
  xmlNodePtr node = child.record_->node;
  if (IsSelfOrAncestor(node, parent)) return CXmlElement();
  xml::JoinSets(xml::SetOf(parent), xml::SetOf(node));
  if (node->parent != nullptr) UnlinkWithLayout(node);
  LinkAsLastElement(parent, node);
  if (node->doc != parent->doc) xmlSetTreeDoc(node, parent->doc);
  InvalidateSpans(parent);
  return child;
}

CXmlElement CXmlElement::RemoveChild(CXmlElement child) const {
  if (record_ == nullptr || child.record_ == nullptr) return CXmlElement();
  xmlNodePtr node = child.record_->node;
  if (node->parent != record_->node) return CXmlElement();
  UnlinkWithLayout(node);
  xml::SetOf(node)->detached.push_back(child.record_);
  return child;
}

CXmlElement CXmlElement::DetachFromParent() const { return ParentElement().RemoveChild(*this); }

std::string CXmlElement::Name() const {
  return record_ != nullptr ? xml::QualifiedName(record_->node) : std::string();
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
