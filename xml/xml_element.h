// CXmlElement: a counted handle to one element of a loaded XML document, or to nothing.
//
// Copying a handle takes a reference and destroying one releases it. A document stays alive while
// any handle to one of its elements exists, so a root handle keeps its whole document; documents
// that have exchanged elements live and die together. Operations on an empty handle give empty
// results. Text in and out is UTF-8.
#ifndef TAVO_XML_XML_ELEMENT_H_
#define TAVO_XML_XML_ELEMENT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"

namespace tavo {

class XmlRuntime;

// Where something stands in the text of its file: line and column, both from 1; the column counts
// characters.
struct TextPosition {
  std::size_t line = 0;
  std::size_t column = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

namespace xml {
class Document;
struct RootChild;
struct TreeNode;  // a node of a tree below a root's child
struct ElementAccess;
}  // namespace xml

class CXmlElement {
 public:
  CXmlElement() = default;
  CXmlElement(const CXmlElement& other);
  CXmlElement(CXmlElement&& other) noexcept;
  CXmlElement& operator=(const CXmlElement& other);
  CXmlElement& operator=(CXmlElement&& other) noexcept;
  ~CXmlElement();

  // Loads the file at `path` (null: no path) through `runtime` into a new document and holds its
  // root element. Fails, leaving the handle as it was, if the file cannot be read, is not
  // well-formed or has no root element: kIoError or kInvalidData, with the system's or the
  // parser's words.
  Status LoadRoot(const XmlRuntime& runtime, const char* path);
  // Loads as above a document whose children are to move into the document of the root
  // `destination`: what each of them means there is learned as it is read, so that a save of
  // that document need not read them again. The same as above where `destination` is no root.
  Status LoadRoot(const XmlRuntime& runtime, const char* path, const CXmlElement& destination);

  // Writes the whole document that holds this element to `path`. Fails if the handle is empty
  // (kInvalidData), if the new bytes could not keep what the document holds (kRefused), or if the
  // file could not be replaced (kIoError); the file is then as it was.
  Status Save(const char* path) const;

  // The value of the attribute `attr_name` (qualified name as written), or nothing if it is
  // missing.
  std::optional<std::string> GetAttributeText(std::string_view attr_name) const;

  // Navigation gives an empty handle where the node reached is not an element. Text of whitespace
  // only is layout and is passed over, except where xml:space="preserve" is in force.
  CXmlElement FirstChildElement() const;
  CXmlElement NextSiblingElement() const;
  CXmlElement ParentElement() const;

  // The first direct child, in document order, that is an element called `element_name`
  // (qualified name as written) whose `name` attribute equals `name_value` exactly.
  CXmlElement FindChild(std::string_view element_name, std::string_view name_value) const;

  // The first direct child that is a `Project` element of that `name`.
  CXmlElement FindChildProject(std::string_view name) const { return FindChild("Project", name); }

  // The edits move and remove the children of a root; what stands below them is read, never
  // edited, and an edit that would change it gives an empty handle and changes nothing.
  // Moves `child`, also from another document, to the end of this root's children.
  CXmlElement AppendChild(CXmlElement child) const;
  // Takes `child` out of this root; empty if it is not a child of this root.
  CXmlElement RemoveChild(CXmlElement child) const;
  // Takes this element out of its root; empty for a document's root.
  CXmlElement DetachFromParent() const;

  // The element's qualified name as written.
  std::string Name() const;

  // Where the start tag of this child of a root begins in the file it was read from (also once
  // moved to another document); nothing for a root or an element below a root's child.
  std::optional<TextPosition> StartTagPosition() const;

  explicit operator bool() const { return document_ != nullptr; }
  friend bool operator==(const CXmlElement& a, const CXmlElement& b) {
    return a.document_ == b.document_ && a.child_ == b.child_ && a.node_ == b.node_;
  }

 private:
  friend struct xml::ElementAccess;
  CXmlElement(xml::Document* document, xml::RootChild* child, xml::TreeNode* node,
              xml::Document* home);
  void Release();

  // The root of `document_`; a child of a root, read in `document_`; or a node of the tree of
  // that child.
  xml::Document* document_ = nullptr;
  xml::RootChild* child_ = nullptr;
  xml::TreeNode* node_ = nullptr;
};

}  // namespace tavo

#endif  // TAVO_XML_XML_ELEMENT_H_
