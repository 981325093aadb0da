#include "xml/xml_document.h"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <unordered_map>

#include "platform/platform.h"
#include "xml/markup_scanner.h"
#include "xml/meaning.h"
#include "xml/node_writer.h"

namespace tavo::xml {
namespace {

// Whitespace is kept, nothing is fetched, entities stay references, libxml2's limits stay on.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

xmlDictPtr shared_dictionary = nullptr;
bool leave_to_exit = false;
std::size_t live_documents = 0;

// All documents share one dictionary of names, so that a node moved between documents is freed
// against the dictionary its names came from.
xmlDictPtr SharedDictionary() {
  if (shared_dictionary == nullptr) shared_dictionary = xmlDictCreate();
  return shared_dictionary;
}

std::string last_failure;

// Records why the load or save under way fails; gives false.
bool Fail(std::string cause) {
  last_failure = std::move(cause);
  return false;
}

bool ReadWholeFile(const char* path, std::string& out, platform::FileIdentity& identity) {
  std::string error;
  return platform::ReadFile(path, out, identity, error) || Fail(error);
}

struct BufferFree {
  void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

struct ParserFree {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserFree>;

struct EncoderClose {
  void operator()(xmlCharEncodingHandlerPtr handler) const { xmlCharEncCloseFunc(handler); }
};
using EncoderPtr = std::unique_ptr<xmlCharEncodingHandler, EncoderClose>;

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Converts between UTF-8 and `encoding` with libxml2's own converters, so that text is decoded
// exactly as the parser decoded it, a piece at a time through one converter, which keeps the
// state of a stateful encoding from piece to piece. Characters the target encoding cannot hold
// become character references.
bool Transcode(const std::string& encoding, bool to_utf8, std::string_view in, std::string& out) {
  constexpr std::size_t kPiece = 1 << 20;
  const EncoderPtr encoder(xmlFindCharEncodingHandler(encoding.c_str()));
  const xmlCharEncodingHandlerPtr handler = encoder.get();
  if (handler == nullptr) return false;
  const BufferPtr input(xmlBufferCreateSize(kPiece + 8));
  const BufferPtr output(xmlBufferCreateSize(2 * kPiece));
  bool ok = input != nullptr && output != nullptr;
  out.clear();
  std::size_t fed = 0;
  while (ok && (fed < in.size() || xmlBufferLength(input.get()) > 0)) {
    if (fed < in.size()) {
      std::size_t n = std::min(kPiece, in.size() - fed);
      // A converter from UTF-8 must see whole characters.
      while (!to_utf8 && fed + n < in.size() &&
             (static_cast<unsigned char>(in[fed + n]) & 0xC0) == 0x80) {
        --n;
      }
      ok = xmlBufferAdd(input.get(), reinterpret_cast<const xmlChar*>(in.data() + fed),
                        static_cast<int>(n)) == 0;
      fed += n;
    }
    const int before = xmlBufferLength(input.get());
    const int result = to_utf8 ? xmlCharEncInFunc(handler, output.get(), input.get())
                               : xmlCharEncOutFunc(handler, output.get(), input.get());
    out.append(reinterpret_cast<const char*>(xmlBufferContent(output.get())),
               static_cast<std::size_t>(xmlBufferLength(output.get())));
    xmlBufferEmpty(output.get());
    constexpr int kPartialInput = -3;  // the input ends inside a character
    if (result < 0 && result != kPartialInput) ok = false;
    if (fed == in.size() && xmlBufferLength(input.get()) == before) ok = false;
  }
  return ok;
}

bool IsUnicodeEncoding(const std::string& encoding) {
  return encoding.empty() || strncasecmp(encoding.c_str(), "UTF-", 4) == 0 ||
         strncasecmp(encoding.c_str(), "UCS-", 4) == 0;
}

// Whether `encoding` holds `character` (UTF-8) as itself rather than as a reference.
bool Encodes(const std::string& encoding, std::string_view character) {
  std::string encoded;
  std::string back;
  return Transcode(encoding, false, character, encoded) &&
         Transcode(encoding, true, encoded, back) && back == character;
}

// Inside a CDATA section a character reference would be read as text, so a character that
// `encoding` cannot hold ends the section, is written as a reference, and the section goes on.
std::string SplitCDataForEncoding(std::string_view piece, const std::string& encoding) {
  std::unordered_map<std::string, bool> known;
  auto encodes = [&](std::string_view character) {
    auto found = known.find(std::string(character));
    if (found == known.end()) {
      found = known.emplace(std::string(character), Encodes(encoding, character)).first;
    }
    return found->second;
  };
  constexpr std::string_view kOpen = "<![CDATA[";
  std::string out;
  std::size_t done = 0;
  for (std::size_t open = piece.find(kOpen); open != std::string_view::npos;
       open = piece.find(kOpen, done)) {
    const std::size_t close = piece.find("]]>", open);
    if (close == std::string_view::npos) break;
    out.append(piece.substr(done, open + kOpen.size() - done));
    for (std::size_t i = open + kOpen.size(); i < close;) {
      const auto lead = static_cast<unsigned char>(piece[i]);
      const std::size_t length = lead < 0x80 ? 1 : Utf8SequenceLength(lead);
      const std::string_view character = piece.substr(i, length);
      if (lead >= 0x80 && !encodes(character)) {
        out += "]]>";
        out += character;  // a reference once encoded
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

// The parser's account of why a text is not well-formed: FILE:LINE:COLUMN: message.
std::string ParserError(const xmlError& error) {
  if (error.code == 0 || error.message == nullptr) return "not well-formed XML";
  std::string message = error.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return std::string(error.file != nullptr ? error.file : "") + ":" + std::to_string(error.line) +
         ":" + std::to_string(error.int2) + ": " + message;
}

// The parser's first complaint about the document itself, which names the fault; later ones
// follow from it. The content of an entity is parsed with a context of its own, whose positions
// are not the file's.
struct FirstError {
  xmlParserCtxtPtr document = nullptr;
  std::string text;
};

void KeepFirstError(void* context, xmlErrorPtr error) {
  const auto ctxt = static_cast<xmlParserCtxtPtr>(context);
  auto* first = ctxt != nullptr ? static_cast<FirstError*>(ctxt->_private) : nullptr;
  if (first != nullptr && first->document == ctxt && first->text.empty() && error != nullptr &&
      error->level >= XML_ERR_ERROR) {
    first->text = ParserError(*error);
  }
}

// A parser that takes its names from the shared dictionary.
ParserPtr NewParserContext() {
  ParserPtr owned(xmlNewParserCtxt());
  xmlParserCtxtPtr ctxt = owned.get();
  if (ctxt == nullptr) return nullptr;
  xmlDictFree(ctxt->dict);
  ctxt->dict = SharedDictionary();
  xmlDictReference(ctxt->dict);
  ctxt->str_xml = xmlDictLookup(ctxt->dict, BAD_CAST "xml", 3);
  ctxt->str_xmlns = xmlDictLookup(ctxt->dict, BAD_CAST "xmlns", 5);
  ctxt->str_xml_ns = xmlDictLookup(ctxt->dict, XML_XML_NAMESPACE, 36);
  return owned;
}

// Parses `bytes` with the settings of every load; gives the encoding it was read in, empty for
// UTF-8.
DocPtr ParseBytes(std::string_view bytes, const xmlChar* url, std::string& encoding) {
  if (bytes.size() > INT_MAX) return nullptr;
  const ParserPtr parser = NewParserContext();
  xmlParserCtxtPtr ctxt = parser.get();
  if (ctxt == nullptr) return nullptr;
  FirstError first_error{ctxt, ""};
  ctxt->_private = &first_error;
  ctxt->sax->serror = KeepFirstError;
  DocPtr doc(xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()),
                               reinterpret_cast<const char*>(url), nullptr, kParseOptions));
  const char* name = nullptr;
  if (ctxt->input != nullptr && ctxt->input->buf != nullptr &&
      ctxt->input->buf->encoder != nullptr) {
    name = ctxt->input->buf->encoder->name;
  }
  encoding = IsUtf8Name(name) ? "" : name;
  if (doc == nullptr) {
    Fail(first_error.text.empty() ? ParserError(ctxt->lastError) : first_error.text);
  }
  return doc;
}

bool KindMatches(xmlElementType type, MarkupKind kind) {
  switch (kind) {
    case MarkupKind::kElement:
      return type == XML_ELEMENT_NODE;
    case MarkupKind::kText:
      return type == XML_TEXT_NODE;
    case MarkupKind::kComment:
      return type == XML_COMMENT_NODE;
    case MarkupKind::kProcessingInstruction:
      return type == XML_PI_NODE;
    case MarkupKind::kCData:
      return type == XML_CDATA_SECTION_NODE;
    case MarkupKind::kEntityReference:
      return type == XML_ENTITY_REF_NODE;
  }
  return false;
}

// Learns the byte span of the root and of every node directly inside it. Where the scan and the
// parsed tree disagree, nothing is known of the spans, and the document cannot be saved.
void RecordSpans(Document& document, xmlNodePtr root) {
  const std::optional<RootMarkup> markup = ScanRootMarkup(document.text);
  if (!markup) return;
  xmlNodePtr node = root->children;
  for (const MarkupSpan& span : markup->children) {
    if (node == nullptr || !KindMatches(node->type, span.kind)) return;
    node = node->next;
  }
  if (node != nullptr) return;

  auto record_span = [](xmlNodePtr n, std::size_t begin, std::size_t end) {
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

// A carriage return that ends one piece and a line feed that starts the next would be read as one
// line end where two were meant (a project removed from between them, new layout after text that
// was read), so the return is made a pair of its own.
void KeepLineEndsApart(std::string& out, char next) {
  if (next == '\n' && !out.empty() && out.back() == '\r') out += '\n';
}

// Appends bytes as they were read.
void AppendVerbatim(std::string& out, std::string_view piece) {
  if (!piece.empty()) KeepLineEndsApart(out, piece.front());
  out.append(piece);
}

// Appends text that the save makes, with its line ends written as the file writes them.
void AppendWithLineEnds(std::string& out, std::string_view piece, std::string_view line_end) {
  if (!piece.empty() && (piece.front() == '\r' || piece.front() == '\n')) {
    KeepLineEndsApart(out, line_end.front());
  }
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

bool IsWhitespace(const xmlChar* text) {
  for (const xmlChar* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
  }
  return true;
}

// The document whose entity declarations give meaning to `node`, a child of a root: the one it
// was read from, which for a moved project is its source.
xmlDocPtr EntitiesFor(xmlNodePtr node, xmlDocPtr fallback) {
  const NodeRecord* record = static_cast<const NodeRecord*>(node->_private);
  return record != nullptr && record->origin != nullptr ? record->origin->doc : fallback;
}

std::size_t InputBytes(const Document& document) {
  std::size_t bytes = 0;
  for (const auto& member : document.set->documents) bytes += member->text.size();
  return bytes;
}

// Writes a child of the root in UTF-8: as the bytes that were read where they still mean what
// they meant, else anew from the tree. False where no text can say what it means.
bool AppendChildNode(const Document& document, xmlNodePtr node, ExpansionBudget& budget,
                     std::string& out) {
  const NodeRecord* record = static_cast<const NodeRecord*>(node->_private);
  const bool spanned = record != nullptr && record->has_span;
  if (spanned && record->origin == &document) {
    AppendVerbatim(out, document.Span(*record));
    return true;
  }
  if (!spanned && node->type == XML_TEXT_NODE && IsWhitespace(node->content)) {
    // Layout the edit made: nothing in it needs escaping.
    AppendWithLineEnds(out, reinterpret_cast<const char*>(node->content), document.line_end);
    return true;
  }
  const xmlDocPtr entities = EntitiesFor(node, document.doc);
  std::string piece;
  std::optional<std::string> declarations;
  if (spanned && node->type == XML_ELEMENT_NODE &&
      EntitiesMeanTheSame(node, entities, document.doc) &&
      (declarations = InheritedNamespaceDeclarations(node, node->parent))) {
    const std::string_view span = record->origin->Span(*record);
    const std::size_t name_end = StartTagNameEnd(span, 0);
    piece.append(span.substr(0, name_end));
    piece.append(*declarations);
    piece.append(span.substr(name_end));
  } else if (!WriteNodeAnew(node, node->parent, entities, document.doc, budget, piece)) {
    return Fail(budget.exhausted()
                    ? "entity references would expand beyond the limit"
                    : "a moved project refers to an entity whose content is never read");
  }
  if (!IsUnicodeEncoding(document.encoding) && piece.find("<![CDATA[") != std::string::npos) {
    piece = SplitCDataForEncoding(piece, document.encoding);
  }
  AppendWithLineEnds(out, piece, document.line_end);
  return true;
}

// The document as read, with what the run changed inside the root written anew.
bool Splice(const Document& document, xmlNodePtr root, std::string& out) {
  const std::string_view text = document.text;
  ExpansionBudget budget(InputBytes(document));
  AppendVerbatim(out, text.substr(0, document.root_begin));
  if (root->children == nullptr) {
    if (document.root_self_closing) {
      AppendVerbatim(out,
                     text.substr(document.root_begin, document.root_end - document.root_begin));
    } else {
      AppendVerbatim(
          out, text.substr(document.root_begin, document.start_tag_end - document.root_begin));
      AppendVerbatim(out,
                     text.substr(document.content_end, document.root_end - document.content_end));
    }
  } else {
    if (document.root_self_closing) {
      out.append(
          text.substr(document.root_begin, document.start_tag_end - 2 - document.root_begin));
      out += '>';
    } else {
      AppendVerbatim(
          out, text.substr(document.root_begin, document.start_tag_end - document.root_begin));
    }
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
      if (!AppendChildNode(document, child, budget, out)) return false;
    }
    if (document.root_self_closing) {
      out += "</" + QualifiedName(root) + ">";
    } else {
      AppendVerbatim(out,
                     text.substr(document.content_end, document.root_end - document.content_end));
    }
  }
  AppendVerbatim(out, text.substr(document.root_end));
  return true;
}

// The canonical form of the root: its name and attributes, and each of its children read with
// the entity declarations of the document it came from.
bool AppendRootMeaning(xmlNodePtr root, CanonicalForm& form) {
  if (!form.Start(root, root->doc)) return false;
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    if (!form.Node(child, EntitiesFor(child, root->doc))) return false;
  }
  form.End();
  return true;
}

// Checks, while the parser reads a saved file, that its root means what the edited root holds.
// The tree the parser builds keeps one child of the root at a time: each child is compared and
// freed as soon as it is complete, so the check costs no second tree of the database.
class SavedRootCheck {
 public:
  SavedRootCheck(const Document& document, std::size_t input)
      : document_(document), input_(input) {}

  // Installed as the parser's end-of-element handler, around the one that builds the tree.
  static void EndElement(void* context, const xmlChar* local, const xmlChar* prefix,
                         const xmlChar* uri) {
    const auto ctxt = static_cast<xmlParserCtxtPtr>(context);
    const xmlNodePtr closing = ctxt->node;
    xmlSAX2EndElementNs(context, local, prefix, uri);
    auto* check = static_cast<SavedRootCheck*>(ctxt->_private);
    // An entity's content is parsed with a context of its own; only the document's counts.
    if (check == nullptr || check->ctxt_ != ctxt || closing == nullptr) return;
    const xmlNodePtr parent = closing->parent;
    if (parent == nullptr) return;
    if (parent->type == XML_DOCUMENT_NODE) {
      check->TakeChildren(closing);
      if (check->form_) check->form_->End();
      check->ended_ = true;
    } else if (parent->parent != nullptr && parent->parent->type == XML_DOCUMENT_NODE) {
      check->TakeChildren(parent);
    }
  }

  bool Run(std::string_view bytes) {
    if (bytes.size() > INT_MAX) return false;
    const ParserPtr parser = NewParserContext();
    xmlParserCtxtPtr ctxt = parser.get();
    if (ctxt == nullptr) return false;
    ctxt_ = ctxt;
    ctxt->_private = this;
    ctxt->sax->endElementNs = EndElement;
    const DocPtr doc(xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()),
                                       reinterpret_cast<const char*>(document_.doc->URL), nullptr,
                                       kParseOptions));
    return doc != nullptr && ok_ && ended_ && check_->Matches();
  }

 private:
  // Compares the complete children of the saved root, which stand before any still growing.
  void TakeChildren(xmlNodePtr root) {
    if (!form_) Begin(root);
    while (root->children != nullptr) {
      const xmlNodePtr child = root->children;
      ok_ = ok_ && form_->Node(child, root->doc);
      xmlUnlinkNode(child);
      xmlFreeNode(child);
    }
  }

  // The saved file's declarations are read by the time its root's first child ends: the edited
  // root's canonical form is made against them, and the saved root's start compared.
  void Begin(xmlNodePtr saved_root) {
    const xmlDocPtr saved = saved_root->doc;
    expected_budget_.emplace(input_);
    expected_.reserve(InputBytes(document_) + (1 << 12));
    build_.emplace(&expected_);
    CanonicalForm expected_form(saved, *expected_budget_, *build_);
    ok_ = AppendRootMeaning(xmlDocGetRootElement(document_.doc), expected_form);
    check_budget_.emplace(input_);
    check_.emplace(expected_);
    form_.emplace(saved, *check_budget_, *check_);
    ok_ = ok_ && form_->Start(saved_root, saved);
  }

  const Document& document_;
  const std::size_t input_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  std::string expected_;
  std::optional<ExpansionBudget> expected_budget_, check_budget_;
  std::optional<CanonicalSink> build_, check_;
  std::optional<CanonicalForm> form_;
  bool ok_ = true;
  bool ended_ = false;
};

// Reads `bytes` back with the settings of every load, and checks that they load and that their
// root means what the edited root of `document` holds.
bool ProveSaved(const Document& document, std::string_view bytes) {
  return SavedRootCheck(document, InputBytes(document) + bytes.size()).Run(bytes);
}

bool Unchanged(const Document& document, xmlNodePtr root) {
  const NodeRecord* record = static_cast<const NodeRecord*>(root->_private);
  return root == document.original_root && record != nullptr && record->has_span;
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
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
       lf = text.find('\n', lf + 1)) {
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
    if (leave_to_exit) return;  // the process's end frees it, faster than node by node
    delete set;
    return;
  }
  if (record->handles == 0) FreeIfUnreferenced(record->node);
}

xmlNodePtr LoadRootElement(const char* path) {
  last_failure.clear();
  if (path == nullptr) return nullptr;
  auto document = std::make_unique<Document>();
  if (!ReadWholeFile(path, document->bytes, document->identity)) return nullptr;
  if (document->bytes.size() > INT_MAX) {
    Fail(std::strerror(EFBIG));
    return nullptr;
  }
  std::string encoding;
  DocPtr doc = ParseBytes(document->bytes, BAD_CAST path, encoding);
  if (doc == nullptr) return nullptr;
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) {
    Fail("no root element");
    return nullptr;
  }
  ++live_documents;
  document->doc = doc.release();
  document->encoding = encoding;

  std::string_view text = document->bytes;
  if (!document->encoding.empty()) {
    // A UTF-8 byte-order mark may stand before a declaration of another encoding; it is kept
    // as it was and the rest decoded as declared.
    if (text.starts_with(kUtf8ByteOrderMark)) {
      document->raw_prefix = kUtf8ByteOrderMark;
      text.remove_prefix(kUtf8ByteOrderMark.size());
    }
    if (!Transcode(document->encoding, true, text, document->decoded)) {
      Fail("not " + document->encoding + " text throughout");
      return nullptr;
    }
    text = document->decoded;
  }
  if (text.starts_with(kUtf8ByteOrderMark)) {
    document->byte_order_mark = kUtf8ByteOrderMark;
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  document->text = text;
  document->attribute_budget = ExpansionBudget(text.size());
  LearnLineEnds(*document);

  auto* set = new DocumentSet();
  Document* raw = document.get();
  raw->set = set;
  raw->doc->_private = raw;
  set->documents.push_back(std::move(document));
  RecordSpans(*raw, root);
  return root;
}

bool SerializeDocument(const Document& document, std::string& out) {
  xmlNodePtr root = xmlDocGetRootElement(document.doc);
  if (!document.spans_valid || root == nullptr)
    return Fail("the file's markup could not be followed");
  std::string utf8(document.byte_order_mark);
  utf8.reserve(InputBytes(document) + (1 << 12));
  if (!Splice(document, root, utf8)) return false;
  if (document.encoding.empty()) {
    out = std::move(utf8);
  } else {
    std::string encoded;
    if (!Transcode(document.encoding, false, utf8, encoded)) {
      return Fail("the text cannot be written in " + document.encoding);
    }
    std::string().swap(utf8);
    out = document.raw_prefix + encoded;
  }
  return ProveSaved(document, out) ||
         Fail("the new file would not read back as the edited database (" +
              (document.encoding.empty() ? std::string("UTF-8") : document.encoding) + ")");
}

bool SaveDocumentOf(xmlNodePtr node, const char* path) {
  last_failure.clear();
  const Document& document = *DocumentOf(node);
  xmlNodePtr root = xmlDocGetRootElement(document.doc);
  // Saved over the path it was read from, the document goes to the file that was read or nowhere.
  const bool read_here = document.doc->URL != nullptr &&
                         std::strcmp(reinterpret_cast<const char*>(document.doc->URL), path) == 0;
  auto replace = [&](std::string_view bytes) {
    std::string error;
    switch (platform::ReplaceFile(path, bytes, read_here ? &document.identity : nullptr, error)) {
      case platform::ReplaceResult::kDone:
        return true;
      case platform::ReplaceResult::kNotTheFileRead:
        return Fail("the file there is no longer the one that was read");
      case platform::ReplaceResult::kFailed:
        break;
    }
    return Fail(error);
  };
  // A document the run did not change is written back as the very bytes that were read.
  if (root != nullptr && document.spans_valid && Unchanged(document, root)) {
    return replace(document.bytes);
  }
  std::string bytes;
  return SerializeDocument(document, bytes) && replace(bytes);
}

const std::string& LastFailureCause() { return last_failure; }

void LeaveDocumentsToProcessExit() {
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kCheckedForLeaks = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  constexpr bool kCheckedForLeaks = true;
#else
  constexpr bool kCheckedForLeaks = false;
#endif
#else
  constexpr bool kCheckedForLeaks = false;
#endif
  // Where leaks are looked for, everything is freed and checked.
  leave_to_exit = !kCheckedForLeaks;
}

std::size_t LiveDocumentCount() { return live_documents; }

void ReleaseSharedDictionary() {
  if (shared_dictionary != nullptr) xmlDictFree(shared_dictionary);
  shared_dictionary = nullptr;
}

}  // namespace tavo::xml
