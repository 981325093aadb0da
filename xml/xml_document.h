// The documents behind element handles: their bytes as read, the spans of what the root holds,
// their lifetime, and load and save. Internal to xml/.
#ifndef TAVO_XML_XML_DOCUMENT_H_
#define TAVO_XML_XML_DOCUMENT_H_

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

#include "platform/platform.h"
#include "xml/meaning.h"

namespace tavo::xml {

struct Document;
struct DocumentSet;
struct ChildIndex;

// What this layer knows of one libxml2 node; reached through the node's _private field.
struct NodeRecord {
  xmlNodePtr node = nullptr;  // null once the node has been freed
  // Bytes [begin, end) of origin's text are this node exactly as it stands now. Loaded files are
  // below 2 GiB, so offsets fit 32 bits; there is one record for each node the root holds.
  const Document* origin = nullptr;
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint32_t handles = 0;  // element handles that hold this node
  bool has_span = false;
  bool indexed = false;  // listed in its parent's child index, under `key`
  // The name under which a lookup finds this Project, taken once where it was read.
  bool key_known = false;
  std::optional<std::string> key;
  // Neighbours among the parent's Project children of the same name, in document order.
  NodeRecord* same_name_prev = nullptr;
  NodeRecord* same_name_next = nullptr;
  // Project children of this element by name, once a lookup has asked for it.
  std::unique_ptr<ChildIndex> child_index;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// First and last Project child of each name.
struct ChildIndex {
  struct Ends {
    NodeRecord* first = nullptr;
    NodeRecord* last = nullptr;
  };
  std::unordered_map<std::string, Ends, StringHash, std::equal_to<>> by_name;
};

// One loaded document.
struct Document {
  xmlDocPtr doc = nullptr;
  DocumentSet* set = nullptr;
  std::string bytes;                // the file as read
  platform::FileIdentity identity;  // which file that was
  std::string decoded;              // UTF-8 text of a file in another encoding
  std::string_view text;            // the UTF-8 text, without a byte-order mark
  std::string byte_order_mark;      // in the UTF-8 text as decoded, written back as it was
  std::string raw_prefix;     // a UTF-8 byte-order mark before the declaration of another encoding
  std::string encoding;       // encoding of the file; empty for UTF-8
  std::string_view line_end;  // "\r\n" where the file breaks lines so, else "\n"
  bool one_line = false;      // the file holds no line break at all
  // Layout of the root element as read, valid while spans_valid.
  xmlNodePtr original_root = nullptr;
  bool spans_valid = false;
  std::size_t root_begin = 0, start_tag_end = 0, content_end = 0, root_end = 0;
  bool root_self_closing = false;
  // What reading attribute values may expand over the document's life.
  mutable ExpansionBudget attribute_budget{0};

  ~Document();
  std::string_view Span(const NodeRecord& record) const {
    return text.substr(record.begin, record.end - record.begin);
  }
  // The whitespace that one level of indentation adds in this file.
  std::string IndentUnit() const;
};

// Documents whose nodes have met share one lifetime: a node moved from one into another may still
// refer to its first document (namespaces, entity declarations), so all of them are freed
// together, once the last element handle into any of them is gone.
struct DocumentSet {
  std::vector<std::unique_ptr<Document>> documents;
  std::vector<std::unique_ptr<std::deque<NodeRecord>>> records;
  std::vector<NodeRecord*> detached;  // roots of subtrees taken out of a tree
  std::size_t handles = 0;

  DocumentSet();
  ~DocumentSet();
  NodeRecord* NewRecord(xmlNodePtr node);
};

// Calls `visit` on `top` and every node below it in document order, until it gives true; entity
// references are not entered (their content belongs to the declaration). Gives whether it did.
template <typename Visit>
bool AnyInSubtree(xmlNodePtr top, Visit visit) {
  for (xmlNodePtr n = top; n != nullptr;) {
    if (visit(n)) return true;
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      n = n->children;
      continue;
    }
    while (n != top && n->next == nullptr) n = n->parent;
    if (n == top) break;
    n = n->next;
  }
  return false;
}

// An element's name as written: prefix:local, or local.
std::string QualifiedName(xmlNodePtr element);

// The record of `node`, made on first use.
NodeRecord* RecordOf(xmlNodePtr node);
DocumentSet* SetOf(xmlNodePtr node);
inline Document* DocumentOf(xmlNodePtr node) { return static_cast<Document*>(node->doc->_private); }

// Joins the sets of two documents into one; gives the joined set.
DocumentSet* JoinSets(DocumentSet* a, DocumentSet* b);

// Handle bookkeeping: a set is freed with its last handle, a detached subtree with its last.
void AddHandle(NodeRecord* record);
void DropHandle(NodeRecord* record);

// Parses the file at `path`; null if it cannot be read or is not well-formed XML with a root.
xmlNodePtr LoadRootElement(const char* path);

// Writes the document that holds `node` to `path`, replacing the file as a whole.
bool SaveDocumentOf(xmlNodePtr node, const char* path);

// The document of a run that changed it, as it is saved in its own encoding: the bytes that
// were read for what the run did not touch, what it changed written so that it means what it
// meant. Before they are given, the bytes are read back as a load reads them and must mean what
// the document holds; false where they would not, or where nothing in the document's encoding
// can say it.
bool SerializeDocument(const Document& document, std::string& out);

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Why the last load or save that failed did so, in one line: the parser's FILE:LINE:COLUMN:
// message, the system's error text, or what the save could not do.
const std::string& LastFailureCause();

// From now on, documents whose last handle goes are left for the end of the process, outside
// builds that check for leaks.
void LeaveDocumentsToProcessExit();

std::size_t LiveDocumentCount();
void ReleaseSharedDictionary();

}  // namespace tavo::xml

#endif  // TAVO_XML_XML_DOCUMENT_H_
