/*
 * Loads a file into a Document whose records tie the root and each node directly inside it to a
 * span of the decoded text. LoadRootElement reads, decodes, finds the spans and lets BuildRecords
 * link the records; GiveTree later parses the span of one element into a tree when it is asked
 * for, and RecordOf makes records for nodes deeper down. Records and nodes point at each other,
 * the node through its _private field. Documents, records and trees belong to a DocumentSet, which
 * JoinSets merges with another and which handles keep alive.
 */
#include "xml/records.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "xml/layout.h"

namespace tavo::xml {
namespace {

bool IsRootNode(xmlNodePtr node) {
  return node->parent != nullptr && node->parent->type == XML_DOCUMENT_NODE;
}

// Records pair the i-th span with the i-th node that was read, so one difference in count or kind
// would give every later node a wrong span.
bool KindsAgree(const RootMarkup& markup, const std::vector<ReadNode>& nodes) {
  if (markup.children.size() != nodes.size()) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (markup.children[i].kind != nodes[i].kind) return false;
  }
  return true;
}

// The spans of the root and of each node directly inside it, from where the parser reported
// them: a node other than text ends where the parser stood when it reported it, and begins at
// the first '<' after what came before (text holds none), a reference at the last '&' before
// its end; text fills what lies between. Nothing where the bytes do not bear that out.
std::optional<RootMarkup> SpansFromParser(std::string_view text, std::size_t offset,
                                          const ReadResult& read) {
  // The parser counts from the start of the input, the text begins after the byte order mark: with
  // a mark of 3 bytes, position 10 is index 7. A node position below the offset wraps to a huge
  // index, which the bounds test in the loop refuses.
  auto at = [offset](std::uint32_t position) -> std::size_t { return position - offset; };
  if (read.root_tag_at < offset || read.root_end < read.root_tag_at) return std::nullopt;
  RootMarkup markup;
  markup.root_end = at(read.root_end);
  const std::size_t tag_at = at(read.root_tag_at);
  // An attribute value cannot hold a bare '<', so the nearest one before the end of the start tag
  // opens the root.
  markup.root_begin = text.rfind('<', tag_at);
  if (markup.root_begin == std::string_view::npos || markup.root_end > text.size()) {
    return std::nullopt;
  }
  markup.self_closing = text.substr(tag_at, 2) == "/>";
  if (markup.self_closing) {
    if (!read.nodes.empty() || markup.root_end != tag_at + 2) return std::nullopt;
    markup.start_tag_end = markup.content_end = markup.root_end;
    return markup;
  }
  if (text.substr(tag_at, 1) != ">") return std::nullopt;
  markup.start_tag_end = tag_at + 1;
  markup.content_end = text.rfind("</", markup.root_end);
  if (markup.content_end == std::string_view::npos || markup.content_end < markup.start_tag_end) {
    return std::nullopt;
  }
  // The cursor is the end of the last node that is not text. If the start tag ends at 10 and the
  // content is "ab<c/>d", text is noted as 10 to 10, the element is found at 12 to 16 and closes
  // the text at 12, and the last text, noted at 16, is filled up to the content's end at 17.
  std::size_t cursor = markup.start_tag_end;
  markup.children.reserve(read.nodes.size());
  for (const ReadNode& node : read.nodes) {
    if (node.kind == MarkupKind::kText) {
      // An empty span marks text whose end is not known yet; the next node or the end of the
      // content fills it in.
      markup.children.push_back({node.kind, cursor, cursor});
      continue;
    }
    const std::size_t end = at(node.parsed_end);
    const std::size_t begin = node.kind == MarkupKind::kEntityReference ? text.rfind('&', end - 1)
                                                                        : text.find('<', cursor);
    if (begin == std::string_view::npos || begin < cursor || end <= begin ||
        end > markup.content_end) {
      return std::nullopt;
    }
    if (!markup.children.empty() && markup.children.back().kind == MarkupKind::kText &&
        markup.children.back().end == markup.children.back().begin) {
      markup.children.back().end = begin;
    } else if (begin != cursor) {
      // Without text in between, a node must begin where the one before it ended; a gap holds
      // bytes for which no node was reported.
      return std::nullopt;
    }
    markup.children.push_back({node.kind, begin, end});
    cursor = end;
  }
  if (!markup.children.empty() && markup.children.back().kind == MarkupKind::kText &&
      markup.children.back().end == markup.children.back().begin) {
    markup.children.back().end = markup.content_end;
  } else if (cursor != markup.content_end) {
    return std::nullopt;
  }
  // Of two text nodes in a row just the second gets filled in, so an empty span left here means
  // that the boundary between them is unknown.
  for (const MarkupSpan& span : markup.children) {
    if (span.kind == MarkupKind::kText && span.begin == span.end) return std::nullopt;
  }
  return markup;
}

// Builds the records of a document that was read: the root, then each node directly inside it.
void BuildRecords(Document& document, const RootMarkup& markup, std::vector<ReadNode>& nodes) {
  // Sized once, before any address is taken: the records link to each other by pointer, and
  // growing the container later could move them. The root has slot 0 and the i-th node slot 1 + i.
  document.loaded.resize(1 + nodes.size());
  NodeRecord* root = document.root();
  root->origin = &document;
  root->top = root->is_root = root->has_span = true;
  root->begin = static_cast<std::uint32_t>(markup.root_begin);
  root->end = static_cast<std::uint32_t>(markup.root_end);
  root->node = document.RootNode();
  root->node->_private = root;
  NodeRecord* previous = nullptr;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const ReadNode& read = nodes[i];
    NodeRecord& record = document.loaded[1 + i];
    record.parent = root;
    record.prev = previous;
    if (previous != nullptr) previous->next = &record;
    previous = &record;
    record.origin = &document;
    record.kind = read.kind;
    record.begin = static_cast<std::uint32_t>(markup.children[i].begin);
    record.end = static_cast<std::uint32_t>(markup.children[i].end);
    record.digest = read.digest;
    record.text_begin = read.key_begin;
    record.text_length = read.key_length;
    record.uses = read.uses;
    record.top = record.has_span = true;
    record.whitespace_only = read.kind == MarkupKind::kText && read.whitespace_only;
    record.has_references = read.has_references;
    record.declared_attributes = read.declared_attributes;
    record.unbound_prefix = read.unbound_prefix;
    record.namespace_references = read.namespace_references;
    record.digest_known = read.digest_known;
    record.has_key = read.has_key;
    record.key_known = true;
    // Text of whitespace alone does not count as text here, while a CDATA section or an entity
    // reference does, whatever it holds.
    if (read.kind == MarkupKind::kText
            ? !read.whitespace_only
            : read.kind == MarkupKind::kCData || read.kind == MarkupKind::kEntityReference) {
      document.holds_text = true;
    }
  }
  if (!nodes.empty()) {
    document.first = &document.loaded[1];
    document.last = &document.loaded.back();
  }
  // Swapping with an empty vector gives the memory back, which clearing would not do.
  std::vector<ReadNode>().swap(nodes);
}

}  // namespace

// Goes by the origin and not by DocumentOf, since a record's text offsets count into the strings
// of the document it was read from, also after it has moved.
std::string_view IndexedKey(const NodeRecord* record) { return record->origin->Strings(*record); }

Document::~Document() = default;

// A self-closing root is opened by dropping its last two characters, the slash and the bracket,
// and adding a bracket. RootClosing makes the matching end tag from the name, as the text has
// none.
std::string Document::RootOpening() const {
  const std::string_view start = text.substr(root_begin, start_tag_end - root_begin);
  if (!root_self_closing) return std::string(start);
  return std::string(start.substr(0, start.size() - 2)) + ">";
}

std::string Document::RootClosing() const {
  if (!root_self_closing) return std::string(text.substr(content_end, root_end - content_end));
  return "</" + QualifiedName(RootNode()) + ">";
}

DocumentSet::~DocumentSet() {
  // Everything large goes first: freed after many small nodes, each large block would make the
  // allocator consolidate all of them again.
  for (auto& document : documents) {
    // The view goes before the buffers, as it may point into either of them.
    document->text = std::string_view();
    std::string().swap(document->bytes);
    std::string().swap(document->decoded);
  }
  // Trees below top records hang below a root without being its children, and a tree taken out
  // of another stands alone: each is freed by itself, before the document its names belong to.
  // All are found before any is freed, as the nodes of a freed tree go with it.
  std::vector<xmlNodePtr> loose;
  auto find_loose = [&loose](const NodeRecord& record) {
    // The root's node is part of the skeleton and is freed with it.
    if (record.node == nullptr || record.is_root) return;
    if (record.top || record.node->parent == nullptr) loose.push_back(record.node);
  };
  for (auto& document : documents) {
    for (const NodeRecord& record : document->loaded) find_loose(record);
  }
  for (auto& block : records) {
    for (const NodeRecord& record : *block) find_loose(record);
  }
  for (xmlNodePtr node : loose) {
    node->parent = nullptr;
    xmlFreeNode(node);
  }
  documents.clear();
  trees.clear();
}

// Tells where a record is now, which may differ from its origin once it has moved. A top record
// goes by the root it hangs under; one without a parent goes by its node if it has one, else by
// its origin. A record below the top must have a node.
Document* DocumentOf(const NodeRecord* record) {
  if (record->is_root) return record->origin;
  if (record->top) {
    if (record->parent != nullptr) return record->parent->origin;
    return record->node != nullptr ? DocumentOfNode(record->node) : record->origin;
  }
  return DocumentOfNode(record->node);
}

// Returns the record a node already has, or makes one of element kind. It must not be given a
// document node, as the skeleton's _private holds a Document and would be misread as a record.
NodeRecord* RecordOf(xmlNodePtr node) {
  if (node->_private != nullptr) return static_cast<NodeRecord*>(node->_private);
  Document* document = DocumentOfNode(node);
  NodeRecord* record = document->set->NewRecord();
  record->node = node;
  record->kind = MarkupKind::kElement;
  // Within a tree, the declarations that apply are those of the top record's document.
  xmlNodePtr top = node;
  // Climbs to the highest element that is still below the root. If its record was read from
  // another document, the nodes under it share that origin, although they now hang in this
  // document.
  while (top->parent != nullptr && top->parent->type == XML_ELEMENT_NODE &&
         !IsRootNode(top->parent)) {
    top = top->parent;
  }
  record->origin = top != node && top->_private != nullptr
                       ? static_cast<NodeRecord*>(top->_private)->origin
                       : document;
  node->_private = record;
  return record;
}

// Parses the element between the prolog and root tags of its origin, so that the entities and
// namespaces declared there apply to it. The record changes once the parse has succeeded; a
// failure leaves it without a tree, and a later call tries again.
bool GiveTree(NodeRecord* record) {
  if (record->node != nullptr) return true;
  if (!record->has_span || record->kind != MarkupKind::kElement) return false;
  const Document& origin = *record->origin;
  std::string text(origin.text.substr(0, origin.root_begin));
  text += origin.RootOpening();
  text += origin.Span(*record);
  text += origin.RootClosing();
  DocPtr tree = ParseTree(text, origin.set->engine->dictionary());
  xmlNodePtr node = tree != nullptr ? xmlDocGetRootElement(tree.get())->children : nullptr;
  // The wrapped text must give exactly one element; anything beside it would mean that the span
  // does not match the node.
  if (node == nullptr || node->type != XML_ELEMENT_NODE || node->next != nullptr) {
    return false;
  }
  xmlUnlinkNode(node);
  // Asked while the record has no node yet, so the answer comes from its parent or its origin, not
  // from the temporary tree.
  Document* here = DocumentOf(record);
  xmlSetTreeDoc(node, here->skeleton.get());
  // The link goes one way: the node knows the root as its parent, but the root does not list it as
  // a child. Walking up works, freeing the skeleton does not reach the node, and the set's
  // destructor frees it by itself.
  node->parent = record->parent != nullptr ? here->RootNode() : nullptr;
  node->_private = record;
  record->node = node;
  // The parsed document is kept although the node has left it, because the node's namespace
  // pointers may lead to declarations on that document's root.
  here->set->trees.push_back(std::move(tree));
  return true;
}

std::string QualifiedName(xmlNodePtr element) {
  std::string name;
  if (element->ns != nullptr && element->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(element->ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(element->name);
  return name;
}

// Reads the name from the text where no tree exists, which spares a parse. If the name ends at
// index 5, the four characters from index 1 are taken, past the opening bracket.
std::string NameOf(const NodeRecord* record) {
  if (record->top && !record->is_root && record->has_span && record->node == nullptr) {
    const std::string_view span = record->origin->Span(*record);
    return std::string(span.substr(1, StartTagNameEnd(span, 0) - 1));
  }
  return QualifiedName(record->node);
}

// Moves the set with fewer documents into the other and deletes it, so callers must go on with the
// returned pointer. Each moved document is pointed at its new set, since handles find their set
// through the document.
DocumentSet* JoinSets(DocumentSet* a, DocumentSet* b) {
  if (a == b) return a;
  if (a->documents.size() < b->documents.size()) std::swap(a, b);
  for (auto& document : b->documents) {
    document->set = a;
    a->documents.push_back(std::move(document));
  }
  for (auto& block : b->records) a->records.push_back(std::move(block));
  for (auto& tree : b->trees) a->trees.push_back(std::move(tree));
  a->handles += b->handles;
  // The moved entries are null by now, and the destructor of the set looks into each one, so the
  // containers are emptied before the delete.
  b->documents.clear();
  b->records.clear();
  b->trees.clear();
  delete b;
  return a;
}

void AddHandle(NodeRecord* record) {
  ++record->handles;
  ++DocumentOf(record)->set->handles;
}

// The set is looked up first, and the counts change after that. When the last handle goes, the
// record may be freed with its set, so the caller must not touch it afterwards.
void DropHandle(NodeRecord* record) {
  DocumentSet* set = DocumentOf(record)->set;
  --record->handles;
  if (--set->handles == 0 && !set->engine->leave_documents_to_exit()) delete set;
}

// Gives the root's record, or null with the status set. Until the set takes over near the end, the
// document is held by a local owner, so each early return frees what was read so far.
NodeRecord* LoadRootElement(const std::shared_ptr<Engine>& engine, const char* path,
                            Status& status) {
  auto fail = [&status](Status::Code code, std::string cause) -> NodeRecord* {
    status = Status::Error(code, std::move(cause));
    return nullptr;
  };
  if (path == nullptr) return fail(Status::Code::kIoError, "");
  auto owned = std::make_unique<Document>();
  Document& document = *owned;
  document.path = path;
  std::string error;
  // The parser takes its input's length as an int.
  if (!engine->system().ReadFile(path, INT_MAX, document.bytes, document.identity, error)) {
    return fail(Status::Code::kIoError, error);
  }
  ReadResult read;
  read.want_meaning = false;
  read.dictionary = engine->dictionary();
  if (!ReadDocument(document.bytes, path, false, read)) {
    return fail(Status::Code::kInvalidData, read.error);
  }
  document.skeleton = std::move(read.skeleton);
  // Leads from the tree back to its Document. The Document lives on the heap, so this address
  // stays good when its owner is moved into the set.
  document.skeleton->_private = &document;
  document.encoding = read.encoding;
  const std::optional<std::string_view> text =
      DecodeText(document.bytes, document.encoding, document.decoded, document.frame);
  if (!text)
    return fail(Status::Code::kInvalidData, "not " + document.encoding + " text throughout");
  document.text = *text;
  // Spans of the text are 32-bit offsets; a file decoded to more than that is not spliced.
  if (document.text.size() > UINT32_MAX) return fail(Status::Code::kIoError, std::strerror(EFBIG));
  // Where the parser says where each node stands, that is where it stands; elsewhere the scan
  // finds the boundaries, and the kinds of nodes must agree.
  std::optional<RootMarkup> markup;
  // Parser positions count bytes of the input and fit the text only where decoding did not change
  // it, hence the test for an empty encoding.
  if (document.encoding.empty() && read.positions_known) {
    markup = SpansFromParser(document.text, document.frame.byte_order_mark.size(), read);
    document.spans_certified = markup.has_value();
  }
  if (!markup) {
    markup = ScanRootMarkup(document.text);
    if (markup && !KindsAgree(*markup, read.nodes)) markup.reset();
  }
  if (!markup) return fail(Status::Code::kInvalidData, "the file's markup could not be followed");
  const LineEnds line_ends = LearnLineEnds(document.text);
  document.line_end = line_ends.line_end;
  document.one_line = line_ends.one_line;
  document.root_begin = markup->root_begin;
  document.start_tag_end = markup->start_tag_end;
  document.content_end = markup->content_end;
  document.root_end = markup->root_end;
  document.root_self_closing = markup->self_closing;
  document.root_start = read.root_start;
  document.keys = std::move(read.keys);
  document.uses = std::move(read.uses);
  document.preserve_space = xmlNodeGetSpacePreserve(document.RootNode()) == 1;
  // A text of 1000 bytes allows 1048576 + 10 * 1000 = 1058576 bytes of expansion.
  document.attribute_budget = ExpansionBudget(document.text.size());
  // Needs the skeleton in place, as it ties the root's record to the root node, and it empties the
  // list of nodes that were read.
  BuildRecords(document, *markup, read.nodes);
  auto* set = new DocumentSet(engine);
  document.set = set;
  set->documents.push_back(std::move(owned));
  return document.root();
}

}  // namespace tavo::xml
