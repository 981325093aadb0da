// The records of loaded documents: what the walks and a save know of a root and of each node
// directly inside it, their order as edits leave it, and their lifetime. A node directly inside a
// root is built into a libxml2 tree only where a caller looks into it or a save must write it
// anew; below that level, records stand for the nodes of those trees. Internal to xml/.
#ifndef TAVO_XML_RECORDS_H_
#define TAVO_XML_RECORDS_H_

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "platform/platform.h"
#include "xml/child_index.h"
#include "xml/document_reader.h"
#include "xml/engine.h"
#include "xml/entities.h"
#include "xml/markup_scanner.h"
#include "xml/namespaces.h"
#include "xml/text_codec.h"

namespace tavo::xml {

struct Document;
struct DocumentSet;

struct NodeRecord {
  // A top record stands for a root or for a node directly inside one; it sits among the
  // children of `parent`, or nowhere once detached. Any other record stands for the node of a
  // tree below a top record, and follows that tree.
  NodeRecord* parent = nullptr;
  NodeRecord* prev = nullptr;
  NodeRecord* next = nullptr;
  NodeRecord* same_next = nullptr;  // the next child of `parent` in the same lookup chain
  Document* origin = nullptr;       // whose text holds the span and whose declarations apply
  xmlNodePtr node = nullptr;        // the node of its tree, once it has one
  std::uint64_t digest = 0;         // of its canonical form, where digest_known
  std::uint32_t begin = 0;          // bytes [begin, end) of origin's text, where has_span
  std::uint32_t end = 0;
  // The key of an element, the text of made layout: bytes of origin->keys, or where
  // text_apart, the string origin->apart[text_begin].
  std::uint32_t text_begin = 0;
  std::uint32_t text_length = 0;
  std::uint32_t uses = 0;     // what an element takes from its root's scope: in origin->uses
  std::uint32_t handles = 0;  // element handles that hold it
  MarkupKind kind = MarkupKind::kElement;
  bool top : 1 = false;
  bool is_root : 1 = false;
  bool has_span : 1 = false;  // its bytes in origin's text are what it holds now
  bool changed : 1 = false;   // its tree was edited
  bool whitespace_only : 1 = false;
  bool has_references : 1 = false;
  bool digest_known : 1 = false;
  bool has_key : 1 = false;  // the element's `name` attribute has a known value, in text
  bool declared_attributes : 1 = false;  // origin's declarations give it attribute defaults
  bool unbound_prefix : 1 = false;       // it uses a prefix that nothing binds where it was read
  // A namespace declaration in it refers to an entity, whose text the parser takes as it stands.
  bool namespace_references : 1 = false;
  bool key_known : 1 = false;  // has_key has been worked out (records that came from a tree)
  bool indexed : 1 = false;
  bool made : 1 = false;  // layout an edit made
  bool text_apart : 1 = false;
};

// One loaded document.
struct Document {
  DocumentSet* set = nullptr;
  std::string path;                 // the path it was read from
  std::string bytes;                // the file as read
  platform::FileIdentity identity;  // which file that was
  std::string decoded;              // UTF-8 text of a file in another encoding
  std::string_view text;            // the UTF-8 text, without a byte-order mark
  TextFrame frame;
  std::string encoding;  // of the file; empty for UTF-8
  std::string_view line_end = "\n";
  bool one_line = false;
  // The declarations and the root element without children; nodes given a tree hang below it.
  DocPtr skeleton;
  std::size_t root_begin = 0, start_tag_end = 0, content_end = 0, root_end = 0;
  bool root_self_closing = false;
  std::uint64_t root_start = 0;  // digest of the root's name and attributes
  bool preserve_space = false;   // xml:space="preserve" in force inside the root
  bool edited = false;           // the root's children are no longer those that were read
  // The parser reported each node directly inside the root where the spans say it stands, so
  // the bytes of a span are that node exactly.
  bool spans_certified = false;
  std::vector<NodeRecord> loaded;  // the root, then the nodes directly inside it, as read
  NodeRecord* first = nullptr;     // the root's children as they stand
  NodeRecord* last = nullptr;
  std::string keys;               // as read, and so never moved while the document lives
  std::deque<std::string> apart;  // text that edits and trees added
  std::vector<InheritedUses::Uses> uses;
  std::unordered_map<std::string, ChildIndex> index;  // by element name, built on first lookup
  // Layout that left with a removed node, by the node that then followed it: where the nodes
  // around that place are removed too, it may come to stand inside a run of text. Kept only
  // where the root holds text other than whitespace, or references, for it to stand in.
  std::unordered_map<NodeRecord*, std::string> dropped_before;
  bool holds_text = false;
  // What reading attribute values may expand over the document's life.
  ExpansionBudget attribute_budget{0};

  ~Document();
  NodeRecord* root() { return &loaded.front(); }
  std::string_view Span(const NodeRecord& record) const {
    return text.substr(record.begin, record.end - record.begin);
  }
  std::string_view Strings(const NodeRecord& record) const {
    if (record.text_apart) return apart[record.text_begin];
    return std::string_view(keys).substr(record.text_begin, record.text_length);
  }
  // Keeps `kept` for `record`, whose Strings it becomes.
  void KeepApart(NodeRecord& record, std::string kept) {
    record.text_apart = true;
    record.text_begin = static_cast<std::uint32_t>(apart.size());
    apart.push_back(std::move(kept));
  }
  xmlNodePtr RootNode() const { return xmlDocGetRootElement(skeleton.get()); }
  // The root's start tag as it opens content, and its end tag.
  std::string RootOpening() const;
  std::string RootClosing() const;
};

// Documents whose nodes have met share one lifetime: a node moved from one into another may still
// refer to its first document (namespaces, entity declarations), so all of them are freed
// together, once the last element handle into any of them is gone.
struct DocumentSet {
  std::vector<std::unique_ptr<Document>> documents;
  // Records made by edits and those of tree nodes, in blocks that keep their places when sets
  // are joined.
  std::vector<std::unique_ptr<std::deque<NodeRecord>>> records;
  std::vector<DocPtr> trees;  // parsed to give records their trees; they own namespaces
  std::size_t handles = 0;
  // The engine the documents were loaded through; its settings hold while they live.
  std::shared_ptr<Engine> engine;

  explicit DocumentSet(std::shared_ptr<Engine> loaded_through) : engine(std::move(loaded_through)) {
    records.push_back(std::make_unique<std::deque<NodeRecord>>());
  }
  ~DocumentSet();
  // The bytes of all the documents' texts: what an expansion budget is measured against.
  std::size_t TextBytes() const {
    std::size_t bytes = 0;
    for (const auto& document : documents) bytes += document->text.size();
    return bytes;
  }
  NodeRecord* NewRecord() { return &records.front()->emplace_back(); }
};

// The record behind an element handle, for the layer's own tests.
struct ElementAccess {
  template <typename Element>
  static NodeRecord* Record(const Element& element) {
    return element.record_;
  }
};

// The document a record belongs to as it stands.
Document* DocumentOf(const NodeRecord* record);
inline Document* DocumentOfNode(xmlNodePtr node) {
  return static_cast<Document*>(node->doc->_private);
}

// The record of a tree node, made on first use.
NodeRecord* RecordOf(xmlNodePtr node);

// Gives a top element record its tree, hung below the root of the document it is in. False
// where its bytes cannot be read back alone.
bool GiveTree(NodeRecord* record);

// The element's qualified name as written.
std::string QualifiedName(xmlNodePtr element);
std::string NameOf(const NodeRecord* record);

// Joins the sets of two documents into one; gives the joined set.
DocumentSet* JoinSets(DocumentSet* a, DocumentSet* b);

// Handle bookkeeping: a set is freed with its last handle.
void AddHandle(NodeRecord* record);
void DropHandle(NodeRecord* record);

// Reads the file at `path` through `engine`; the root's record, or null with why in `status` if it
// cannot be read or is not well-formed XML with a root.
NodeRecord* LoadRootElement(const std::shared_ptr<Engine>& engine, const char* path,
                            Status& status);

}  // namespace tavo::xml

#endif  // TAVO_XML_RECORDS_H_
