#include "xml/xml_document.h"

#include <fcntl.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlsave.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_set>

#include "xml/file_writer.h"
#include "xml/markup_scanner.h"

namespace tavo::xml {
namespace {

// Whitespace is kept, nothing is fetched, entities stay references, libxml2's limits stay on.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

xmlDictPtr shared_dictionary = nullptr;
std::size_t live_documents = 0;

// All documents share one dictionary of names, so that a node moved between documents is freed
// against the dictionary its names came from.
xmlDictPtr SharedDictionary() {
  if (shared_dictionary == nullptr) shared_dictionary = xmlDictCreate();
  return shared_dictionary;
}

bool ReadWholeFile(const char* path, std::string& out) {
  // Non-blocking, so that a FIFO given as a path is refused rather than waited on.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  out.clear();
  out.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  close(fd);
  out.resize(used);
  return true;
}

// Converts between UTF-8 and `encoding` with libxml2's own converters, so that text is decoded
// exactly as the parser decoded it. Characters the target encoding cannot hold become
// character references.
bool Transcode(const std::string& encoding, bool to_utf8, std::string_view in, std::string& out) {
  if (in.size() > INT_MAX / 4) return false;
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler == nullptr) return false;
  xmlBufferPtr input = xmlBufferCreateSize(in.size() + 1);
  xmlBufferPtr output = xmlBufferCreateSize(in.size() * 2 + 64);
  bool ok = input != nullptr && output != nullptr &&
            xmlBufferAdd(input, reinterpret_cast<const xmlChar*>(in.data()),
                         static_cast<int>(in.size())) == 0;
  while (ok && xmlBufferLength(input) > 0) {
    const int before = xmlBufferLength(input);
    const int result =
        to_utf8 ? xmlCharEncInFunc(handler, output, input) : xmlCharEncOutFunc(handler, output, input);
    if ((result < 0 && result != -3) || xmlBufferLength(input) == before) ok = false;
  }
  if (ok) {
    out.assign(reinterpret_cast<const char*>(xmlBufferContent(output)),
               static_cast<std::size_t>(xmlBufferLength(output)));
  }
  if (input != nullptr) xmlBufferFree(input);
  if (output != nullptr) xmlBufferFree(output);
  xmlCharEncCloseFunc(handler);
  return ok;
}

bool IsUnicodeEncoding(const std::string& encoding) {
  return encoding.empty() || strncasecmp(encoding.c_str(), "UTF-", 4) == 0 ||
         strncasecmp(encoding.c_str(), "UCS-", 4) == 0;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Inside a CDATA section a character reference would be read as text, so a character that
// `encoding` cannot hold ends the section, is written as a reference, and the section goes on.
std::string SplitCDataForEncoding(std::string_view piece, const std::string& encoding) {
  std::string out;
  std::size_t done = 0;
  for (std::size_t open = piece.find("<![CDATA["); open != std::string_view::npos;
       open = piece.find("<![CDATA[", done)) {
    const std::size_t close = piece.find("]]>", open);
    if (close == std::string_view::npos) break;
    out.append(piece.substr(done, open + 9 - done));
    for (std::size_t i = open + 9; i < close;) {
      const auto lead = static_cast<unsigned char>(piece[i]);
      const std::size_t length = lead < 0x80 ? 1 : Utf8SequenceLength(lead);
      const std::string_view character = piece.substr(i, length);
      std::string encoded;
      if (lead >= 0x80 && Transcode(encoding, false, character, encoded) &&
          encoded.compare(0, 2, "&#") == 0) {
        out += "]]>";
        out += encoded;
        out += "<![CDATA[";
      } else {
        out.append(character);
      }
      i += length;
    }
    done = close;
  }
  out.append(piece.substr(done));
  return out;
}

bool IsUtf8Name(const char* name) {
  return name == nullptr || strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0;
}

bool KindMatches(xmlElementType type, MarkupKind kind) {
  switch (kind) {
    case MarkupKind::kElement: return type == XML_ELEMENT_NODE;
    case MarkupKind::kText: return type == XML_TEXT_NODE;
    case MarkupKind::kComment: return type == XML_COMMENT_NODE;
    case MarkupKind::kProcessingInstruction: return type == XML_PI_NODE;
    case MarkupKind::kCData: return type == XML_CDATA_SECTION_NODE;
    case MarkupKind::kEntityReference: return type == XML_ENTITY_REF_NODE;
  }
  return false;
}

// Learns the byte span of the root and of every node directly inside it. Where the scan and the
// parsed tree disagree, the document is saved by serialising the tree instead.
void RecordSpans(Document& document, xmlNodePtr root) {
  const std::optional<RootMarkup> markup = ScanRootMarkup(document.text);
  if (!markup) return;
  xmlNodePtr node = root->children;
  for (const MarkupSpan& span : markup->children) {
    if (node == nullptr || !KindMatches(node->type, span.kind)) return;
    node = node->next;
  }
  if (node != nullptr) return;

  auto record_span = [&document](xmlNodePtr n, std::size_t begin, std::size_t end) {
    NodeRecord* record = RecordOf(n);
    record->begin = static_cast<std::uint32_t>(begin);
    record->end = static_cast<std::uint32_t>(end);
    record->has_span = true;
  };
  node = root->children;
  for (const MarkupSpan& span : markup->children) {
    record_span(node, span.begin, span.end);
    node = node->next;
  }
  record_span(root, markup->root_begin, markup->root_end);
  document.original_root = root;
  document.root_begin = markup->root_begin;
  document.start_tag_end = markup->start_tag_end;
  document.content_end = markup->content_end;
  document.root_end = markup->root_end;
  document.root_self_closing = markup->self_closing;
  document.spans_valid = true;
}

void LearnLineEnds(Document& document) {
  const std::size_t lf = document.text.find('\n');
  if (lf != std::string_view::npos) {
    document.line_end = lf > 0 && document.text[lf - 1] == '\r' ? "\r\n" : "\n";
  } else if (document.text.find('\r') != std::string_view::npos) {
    document.line_end = "\r";
  } else {
    document.line_end = "\n";
    document.one_line = true;
  }
}

// Collects the saved document in UTF-8 and hands it on in the document's own encoding, a megabyte
// at a time, so that a save never holds a second copy of a large database.
class SaveStream {
 public:
  SaveStream(const std::string& encoding, const ByteWriter& write)
      : encoding_(encoding), write_(write) {}
  void append(std::string_view piece) {
    buffer_.append(piece);
    if (buffer_.size() >= kChunk) Flush(false);
  }
  void operator+=(std::string_view piece) { append(piece); }
  void operator+=(char c) { buffer_.push_back(c); }
  bool Finish() {
    Flush(true);
    return ok_;
  }

 private:
  static constexpr std::size_t kChunk = 1 << 20;

  void Flush(bool all) {
    std::size_t n = buffer_.size();
    // A converter must see whole characters.
    while (!all && n > 0 && (static_cast<unsigned char>(buffer_[n - 1]) & 0xC0) == 0x80) --n;
    if (!all && n > 0 && static_cast<unsigned char>(buffer_[n - 1]) >= 0xC0) --n;
    const std::string_view piece(buffer_.data(), n);
    if (ok_ && !piece.empty()) {
      if (encoding_.empty()) {
        ok_ = write_(piece);
      } else {
        std::string encoded;
        ok_ = Transcode(encoding_, false, piece, encoded) && write_(encoded);
      }
    }
    buffer_.erase(0, n);
  }

  const std::string& encoding_;
  const ByteWriter& write_;
  std::string buffer_;
  bool ok_ = true;
};

void AppendWithLineEnds(SaveStream& out, std::string_view piece, std::string_view line_end) {
  if (line_end == "\n" && piece.find('\r') == std::string_view::npos) {
    out.append(piece);
    return;
  }
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c != '\r' && c != '\n') continue;
    out.append(piece.substr(start, i - start));
    out.append(line_end);
    if (c == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.append(piece.substr(start));
}

void AppendEscapedAttributeValue(std::string& out, const xmlChar* value) {
  for (const char* p = reinterpret_cast<const char*>(value); p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      case '\t': out += "&#9;"; break;
      default: out += *p;
    }
  }
}

const xmlChar* DeclaredHref(xmlNodePtr element, const xmlChar* prefix) {
  for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
    if (xmlStrEqual(ns->prefix, prefix)) return ns->href;
  }
  return nullptr;
}

// Declarations that an element moved under `new_parent` needs in its start tag so that every
// prefix it and its content use keeps its namespace there.
std::string MissingNamespaceDeclarations(xmlNodePtr element, xmlNodePtr new_parent) {
  std::unordered_set<xmlNsPtr> declared_inside;
  std::vector<xmlNsPtr> used;
  bool uses_no_namespace = element->ns == nullptr;
  AnyInSubtree(element, [&](xmlNodePtr n) {
    if (n->type != XML_ELEMENT_NODE) return false;
    for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) declared_inside.insert(ns);
    if (n->ns != nullptr) used.push_back(n->ns);
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
      if (a->ns != nullptr) used.push_back(a->ns);
    }
    return false;
  });
  std::string declarations;
  std::unordered_set<std::string> written;
  for (xmlNsPtr ns : used) {
    if (declared_inside.count(ns) != 0) continue;
    if (ns->prefix != nullptr && xmlStrEqual(ns->prefix, BAD_CAST "xml")) continue;
    const xmlChar* in_scope = xmlSearchNs(new_parent->doc, new_parent, ns->prefix)
                                  ? xmlSearchNs(new_parent->doc, new_parent, ns->prefix)->href
                                  : nullptr;
    if (in_scope != nullptr && xmlStrEqual(in_scope, ns->href)) continue;
    const std::string prefix = ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "";
    if (!written.insert(prefix).second) continue;
    declarations += prefix.empty() ? " xmlns=\"" : " xmlns:" + prefix + "=\"";
    AppendEscapedAttributeValue(declarations, ns->href);
    declarations += '"';
  }
  if (uses_no_namespace && DeclaredHref(element, nullptr) == nullptr &&
      written.count("") == 0) {
    xmlNsPtr default_ns = xmlSearchNs(new_parent->doc, new_parent, nullptr);
    if (default_ns != nullptr && default_ns->href != nullptr && default_ns->href[0] != '\0') {
      declarations += " xmlns=\"\"";
    }
  }
  return declarations;
}

bool IsUndeclaredReference(xmlNodePtr node, xmlDocPtr doc) {
  return node->type == XML_ENTITY_REF_NODE && xmlGetDocEntity(doc, node->name) == nullptr;
}

// Whether `element`, in its content or its attributes, refers to a general entity that `doc`
// does not declare; written as it was read, such a reference would leave `doc` unreadable.
bool UsesUndeclaredEntity(xmlNodePtr element, xmlDocPtr doc) {
  return AnyInSubtree(element, [doc](xmlNodePtr n) {
    if (IsUndeclaredReference(n, doc)) return true;
    if (n->type != XML_ELEMENT_NODE) return false;
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
      for (xmlNodePtr v = a->children; v != nullptr; v = v->next) {
        if (IsUndeclaredReference(v, doc)) return true;
      }
    }
    return false;
  });
}

// Replaces, in `copy` (already in `target`), every reference to an entity that `target` does not
// declare by what the entity stands for in `source`. An external entity, whose content was never
// read, stays a reference.
void ExpandForeignEntities(xmlNodePtr copy, xmlDocPtr source, xmlDocPtr target) {
  for (xmlNodePtr n = copy; n != nullptr;) {
    if (n->type == XML_ELEMENT_NODE) {
      for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
        bool refers = false;
        for (xmlNodePtr v = a->children; v != nullptr; v = v->next) {
          refers = refers || IsUndeclaredReference(v, target);
        }
        if (!refers) continue;
        xmlChar* value = xmlNodeListGetString(source, a->children, 1);
        xmlSetNsProp(n, a->ns, a->name, value);
        xmlFree(value);
      }
    }
    if (IsUndeclaredReference(n, target)) {
      xmlEntityPtr entity = xmlGetDocEntity(source, n->name);
      xmlNodePtr replacement = nullptr;
      if (entity != nullptr && entity->children != nullptr) {
        replacement = xmlDocCopyNodeList(target, entity->children);
      } else if (entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY &&
                 entity->content != nullptr) {
        replacement = xmlNewDocText(target, entity->content);
      }
      if (replacement != nullptr) {
        xmlNodePtr parent = n->parent;
        xmlNodePtr before = n->prev;
        while (replacement != nullptr) {
          xmlNodePtr next = replacement->next;
          replacement->next = nullptr;
          xmlAddPrevSibling(n, replacement);
          replacement = next;
        }
        xmlUnlinkNode(n);
        xmlFreeNode(n);
        n = before != nullptr ? before->next : parent->children;  // walk what came in
        continue;
      }
    }
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      n = n->children;
      continue;
    }
    while (n != copy && n->next == nullptr) n = n->parent;
    if (n == copy) break;
    n = n->next;
  }
}

// libxml2's serialisation of `node` in UTF-8. A node from another document is serialised as a
// copy that carries the namespace declarations it needs and the entities its first document
// declared.
void AppendSerialized(const Document& document, xmlNodePtr node, SaveStream& out) {
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", 0);
  NodeRecord* record = static_cast<NodeRecord*>(node->_private);
  const bool foreign = record != nullptr && record->origin != nullptr && record->origin != &document;
  xmlNodePtr copy = foreign ? xmlDocCopyNode(node, document.doc, 1) : nullptr;
  if (copy != nullptr) ExpandForeignEntities(copy, record->origin->doc, document.doc);
  xmlSaveTree(save, copy != nullptr ? copy : node);
  xmlSaveClose(save);
  if (copy != nullptr) xmlFreeNode(copy);
  AppendWithLineEnds(out,
                     std::string_view(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                                      static_cast<std::size_t>(xmlBufferLength(buffer))),
                     document.line_end);
  xmlBufferFree(buffer);
}

bool IsWhitespace(const xmlChar* text) {
  for (const xmlChar* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

void AppendChildNode(const Document& document, xmlNodePtr node, SaveStream& out) {
  const NodeRecord* record = static_cast<const NodeRecord*>(node->_private);
  const bool foreign_entities = record != nullptr && record->origin != &document &&
                                node->type == XML_ELEMENT_NODE &&
                                UsesUndeclaredEntity(node, document.doc);
  if (record == nullptr || !record->has_span || foreign_entities) {
    if (node->type == XML_TEXT_NODE && IsWhitespace(node->content)) {
      // Layout the edit made: nothing in it needs escaping.
      AppendWithLineEnds(out, reinterpret_cast<const char*>(node->content), document.line_end);
    } else {
      AppendSerialized(document, node, out);
    }
    return;
  }
  const std::string_view span = record->origin->Span(*record);
  if (record->origin == &document) {
    out.append(span);
    return;
  }
  if (node->type != XML_ELEMENT_NODE) {
    AppendWithLineEnds(out, span, document.line_end);
    return;
  }
  const std::size_t name_end = StartTagNameEnd(span, 0);
  AppendWithLineEnds(out, span.substr(0, name_end), document.line_end);
  out.append(MissingNamespaceDeclarations(node, node->parent));
  const std::string_view rest = span.substr(name_end);
  if (IsUnicodeEncoding(document.encoding) || rest.find("<![CDATA[") == std::string_view::npos) {
    AppendWithLineEnds(out, rest, document.line_end);
  } else {
    AppendWithLineEnds(out, SplitCDataForEncoding(rest, document.encoding), document.line_end);
  }
}

// The document as read, with what the run changed inside the root written anew.
void Splice(const Document& document, xmlNodePtr root, SaveStream& out) {
  const std::string_view text = document.text;
  out.append(text.substr(0, document.root_begin));
  if (root->children == nullptr) {
    if (document.root_self_closing) {
      out.append(text.substr(document.root_begin, document.root_end - document.root_begin));
    } else {
      out.append(text.substr(document.root_begin, document.start_tag_end - document.root_begin));
      out.append(text.substr(document.content_end, document.root_end - document.content_end));
    }
  } else {
    if (document.root_self_closing) {
      out.append(
          text.substr(document.root_begin, document.start_tag_end - 2 - document.root_begin));
      out += '>';
    } else {
      out.append(text.substr(document.root_begin, document.start_tag_end - document.root_begin));
    }
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
      AppendChildNode(document, child, out);
    }
    if (document.root_self_closing) {
      out += "</" + QualifiedName(root) + ">";
    } else {
      out.append(text.substr(document.content_end, document.root_end - document.content_end));
    }
  }
  out.append(text.substr(document.root_end));
}

bool DumpWithLibxml(const Document& document, std::string& out) {
  xmlDocPtr doc = document.doc;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root != nullptr) xmlReconciliateNs(doc, root);
  xmlChar* memory = nullptr;
  int size = 0;
  xmlDocDumpMemoryEnc(doc, &memory, &size,
                      document.encoding.empty() ? "UTF-8" : document.encoding.c_str());
  if (memory == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(memory), static_cast<std::size_t>(size));
  xmlFree(memory);
  return true;
}

void ForgetRecords(xmlNodePtr top) {
  AnyInSubtree(top, [](xmlNodePtr n) {
    if (n->_private != nullptr) static_cast<NodeRecord*>(n->_private)->node = nullptr;
    return false;
  });
}

bool SubtreeHasHandles(xmlNodePtr top) {
  return AnyInSubtree(top, [](xmlNodePtr n) {
    return n->_private != nullptr && static_cast<NodeRecord*>(n->_private)->handles > 0;
  });
}

// Frees the detached subtree that holds `node` once no handle refers into it.
void FreeIfUnreferenced(xmlNodePtr node) {
  xmlNodePtr top = node;
  while (top->parent != nullptr) top = top->parent;
  if (top->type == XML_DOCUMENT_NODE || SubtreeHasHandles(top)) return;
  ForgetRecords(top);
  xmlFreeNode(top);
}

}  // namespace

std::string QualifiedName(xmlNodePtr element) {
  std::string name;
  if (element->ns != nullptr && element->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(element->ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(element->name);
  return name;
}

Document::~Document() {
  if (doc != nullptr) {
    xmlFreeDoc(doc);
    --live_documents;
  }
}

std::string Document::IndentUnit() const {
  std::size_t fewest_spaces = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    std::size_t i = lf + 1;
    if (i < text.size() && text[i] == '\t') return "\t";
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t spaces = i - lf - 1;
    if (spaces > 0 && i < text.size() && text[i] == '<' &&
        (fewest_spaces == 0 || spaces < fewest_spaces)) {
      fewest_spaces = spaces;
    }
  }
  return std::string(fewest_spaces == 0 ? 2 : fewest_spaces, ' ');
}

DocumentSet::DocumentSet() { records.push_back(std::make_unique<std::deque<NodeRecord>>()); }

DocumentSet::~DocumentSet() {
  // Everything large goes before the first tree node: freed after a tree's many small nodes, each
  // large block would make the allocator consolidate all of them again.
  for (auto& document : documents) {
    document->text = std::string_view();
    std::string().swap(document->bytes);
    std::string().swap(document->decoded);
  }
  std::vector<xmlNodePtr> loose;
  for (NodeRecord* record : detached) {
    if (record->node != nullptr && record->node->parent == nullptr) loose.push_back(record->node);
    record->node = nullptr;  // a record may stand in the list twice
  }
  std::vector<NodeRecord*>().swap(detached);
  records.clear();
  for (xmlNodePtr node : loose) xmlFreeNode(node);
  std::vector<xmlNodePtr>().swap(loose);
  documents.clear();
}

NodeRecord* DocumentSet::NewRecord(xmlNodePtr node) {
  NodeRecord& record = records.front()->emplace_back();
  record.node = node;
  record.origin = static_cast<const Document*>(node->doc->_private);
  node->_private = &record;
  return &record;
}

NodeRecord* RecordOf(xmlNodePtr node) {
  if (node->_private != nullptr) return static_cast<NodeRecord*>(node->_private);
  return SetOf(node)->NewRecord(node);
}

DocumentSet* SetOf(xmlNodePtr node) { return DocumentOf(node)->set; }

DocumentSet* JoinSets(DocumentSet* a, DocumentSet* b) {
  if (a == b) return a;
  if (a->documents.size() < b->documents.size()) std::swap(a, b);
  for (auto& document : b->documents) {
    document->set = a;
    a->documents.push_back(std::move(document));
  }
  for (auto& block : b->records) a->records.push_back(std::move(block));
  a->detached.insert(a->detached.end(), b->detached.begin(), b->detached.end());
  a->handles += b->handles;
  b->documents.clear();
  b->records.clear();
  b->detached.clear();
  delete b;
  return a;
}

void AddHandle(NodeRecord* record) {
  ++record->handles;
  ++SetOf(record->node)->handles;
}

void DropHandle(NodeRecord* record) {
  DocumentSet* set = SetOf(record->node);
  --record->handles;
  if (--set->handles == 0) {
    delete set;
    return;
  }
  if (record->handles == 0) FreeIfUnreferenced(record->node);
}

xmlNodePtr LoadRootElement(const char* path) {
  if (path == nullptr) return nullptr;
  auto document = std::make_unique<Document>();
  if (!ReadWholeFile(path, document->bytes) || document->bytes.size() > INT_MAX) return nullptr;

  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return nullptr;
  xmlDictFree(ctxt->dict);
  ctxt->dict = SharedDictionary();
  xmlDictReference(ctxt->dict);
  ctxt->str_xml = xmlDictLookup(ctxt->dict, BAD_CAST "xml", 3);
  ctxt->str_xmlns = xmlDictLookup(ctxt->dict, BAD_CAST "xmlns", 5);
  ctxt->str_xml_ns = xmlDictLookup(ctxt->dict, XML_XML_NAMESPACE, 36);
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, document->bytes.data(),
                                    static_cast<int>(document->bytes.size()), path, nullptr,
                                    kParseOptions);
  const char* encoding = nullptr;
  if (ctxt->input != nullptr && ctxt->input->buf != nullptr &&
      ctxt->input->buf->encoder != nullptr) {
    encoding = ctxt->input->buf->encoder->name;
  }
  if (!IsUtf8Name(encoding)) document->encoding = encoding;
  xmlFreeParserCtxt(ctxt);
  if (doc == nullptr) return nullptr;
  ++live_documents;
  document->doc = doc;
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr) return nullptr;

  std::string_view text = document->bytes;
  if (!document->encoding.empty()) {
    if (!Transcode(document->encoding, true, text, document->decoded)) return nullptr;
    text = document->decoded;
    std::string().swap(document->bytes);  // only the decoded text is needed from here on
  }
  if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
    document->byte_order_mark = kUtf8ByteOrderMark;
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  document->text = text;
  LearnLineEnds(*document);

  auto* set = new DocumentSet();
  Document* raw = document.get();
  raw->set = set;
  doc->_private = raw;
  set->documents.push_back(std::move(document));
  RecordSpans(*raw, root);
  return root;
}

bool SerializeDocument(const Document& document, const ByteWriter& write) {
  xmlNodePtr root = xmlDocGetRootElement(document.doc);
  if (!document.spans_valid || root == nullptr || root != document.original_root) {
    std::string whole;
    return DumpWithLibxml(document, whole) && write(whole);
  }
  SaveStream out(document.encoding, write);
  out.append(document.byte_order_mark);
  Splice(document, root, out);
  return out.Finish();
}

bool SaveDocumentOf(xmlNodePtr node, const char* path) {
  const Document& document = *DocumentOf(node);
  return ReplaceFile(path, [&document](const ByteWriter& write) {
    return SerializeDocument(document, write);
  });
}

std::size_t LiveDocumentCount() { return live_documents; }

void ReleaseSharedDictionary() {
  if (shared_dictionary != nullptr) xmlDictFree(shared_dictionary);
  shared_dictionary = nullptr;
}

}  // namespace tavo::xml
