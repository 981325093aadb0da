// One pass of the parser over a document, with the settings of every load and without a tree of
// it: checks that the text is well-formed, and tells for each node directly inside the root
// what the records of a document are made from. A load and the proof of a save read alike
// through it. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_DOCUMENT_READER_H_
#define TAVO_XML_INTERNAL_DOCUMENT_READER_H_

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xml/internal/markup_scanner.h"
#include "xml/internal/namespaces.h"

namespace tavo::xml {

struct DocFree {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Whitespace is kept, nothing is fetched, entities stay references. The parser's fixed limits
// are off: the tool's own (parse_limits.h) stand for them, which every read checks.
inline constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_HUGE;

// What the reader tells of one node directly inside the root. Nodes come as the parser makes
// them: adjacent text is one node, and so are adjacent CDATA sections.
// Small, as a large database has millions of them while it loads.
struct ReadNode {
  static constexpr std::uint32_t kConflictingUses = 0xFFFFFFFF;
  static constexpr std::uint32_t kNoKey = 0xFFFFFFFF;

  MarkupKind kind = MarkupKind::kText;
  bool whitespace_only : 1 = true;  // text of whitespace only, however it is written
  bool has_references : 1 = false;  // refers to an entity other than a predefined one
  // Its digest, in `digests`, is known: false where the node runs on into other text.
  bool digest_known : 1 = false;
  // An element that its document's declarations give attribute defaults, itself or below: its
  // bytes alone do not say all it holds.
  bool declared_attributes : 1 = false;
  // An element, itself or below, that declares a namespace with a reference to an entity: the
  // parser takes the reference as it stands for the namespace name, as no other reader does.
  bool namespace_references : 1 = false;
  // Its key is written as it is in its start tag, and `key` is where, in the file.
  bool key_in_text : 1 = false;
  // The first of what keeps an element, itself or below, from reading in a reader that resolves
  // namespaces (a prefix that nothing binds, two attributes of one expanded name with its
  // defaults counted, a name that is not qualified...): it reads nowhere else as it reads here.
  NamespaceFault namespace_fault = NamespaceFault::kNone;
  // The value of an element's `name` attribute: where it starts in `keys`, which ends it with a
  // NUL (no attribute value holds one); kNoKey where it has none that is known.
  std::uint32_t key = kNoKey;
  std::uint32_t uses = 0;  // what it takes from the root's scope: an index into `uses`
  // Where the parser stood in the bytes when it reported the node: one past its end. Known only
  // for UTF-8 bytes.
  std::uint32_t parsed_end = 0;
};

struct ReadResult {
  // Whether `nodes`, `keys` and `uses` are wanted; without them a read keeps only `meaning`.
  bool keep_nodes = true;
  // Whether canonical forms are made: `meaning`, `root_start` and the nodes' digests.
  bool want_meaning = true;
  // Whether they are made all the same where the bytes turn out not to be UTF-8, as the read
  // finds by the root: a file in another encoding is read back whole by a proof.
  bool meaning_where_converted = false;
  bool positions_known = false;  // the bytes were read as UTF-8 without conversion
  // The document that the nodes read are to be compared in, where it is another: its attribute
  // declarations apply to them too, as to all that moves into it, and its entities decide which
  // references stand as themselves.
  xmlDocPtr compared_with = nullptr;
  // The dictionary the names of the skeleton come from, where its nodes are to meet those of
  // other documents; null for one of its own.
  xmlDictPtr dictionary = nullptr;
  // The document's declarations and its root element, which holds no children.
  DocPtr skeleton;
  std::string encoding;  // of the bytes; empty for UTF-8
  std::vector<ReadNode> nodes;
  // The digest of each of `nodes` where `want_meaning`: of its canonical form, read with its own
  // document's entities.
  std::vector<std::uint64_t> digests;
  // The digest of each node of the root's content, with a run of text and CDATA as one; what a
  // save is compared by. Complete only where `meaning_complete`.
  std::vector<std::uint64_t> meaning;
  bool meaning_complete = true;
  std::uint64_t root_start = 0;  // digest of the root's name and attributes
  // Where the parser stood when it reported the root's start (at its start tag's '>' or "/>")
  // and its end (one past the end tag), where positions are known.
  std::uint32_t root_tag_at = 0;
  std::uint32_t root_end = 0;
  std::string keys;
  std::vector<InheritedUses::Uses> uses;
  std::string error;  // why it did not read: the parser's FILE:LINE:COLUMN: message
};

// The bytes of a document as a read takes them, a chunk at a time as from a file, and how many
// there are in all, which the read's limits are measured against.
class ReadInput {
 public:
  virtual ~ReadInput() = default;
  virtual std::size_t size() const = 0;
  // Copies the next bytes, at most `length`, to `buffer`: how many, 0 at the end, -1 where they
  // cannot be given.
  virtual int Read(char* buffer, int length) = 0;
};

// Pieces in memory, one after another. With `measured`, the limits are measured against that
// in place of their size: against the file that they were decoded from, say.
class PieceInput final : public ReadInput {
 public:
  explicit PieceInput(std::span<const std::string_view> pieces,
                      std::optional<std::size_t> measured = std::nullopt);
  std::size_t size() const override { return size_; }
  int Read(char* buffer, int length) override;

 private:
  std::span<const std::string_view> pieces_;
  std::size_t size_ = 0;
  std::size_t index_ = 0;
  std::size_t offset_ = 0;
};

// The encoding that a read of the file that begins with `beginning` reads it in, as the read
// learns it (ReadResult::encoding; empty for UTF-8): the parser reads no further than where the
// document starts, once its declaration is read and its decoder chosen. Nothing where these
// bytes do not tell: the declaration does not end within them, or the parser refuses it.
std::optional<std::string> EncodingOf(std::string_view beginning);

// Reads the document that `input` gives; `name` stands in messages and as the document's URL.
// With `utf8_text`, the bytes are UTF-8 whatever encoding the declaration names. The canonical
// forms are made against the document's own declarations. False, with `error`, where it is not
// well-formed or has no root.
bool ReadDocument(ReadInput& input, const char* name, bool utf8_text, ReadResult& out);
// The same for the document made of `pieces` in order.
bool ReadDocument(std::span<const std::string_view> pieces, const char* name, bool utf8_text,
                  ReadResult& out);
bool ReadDocument(std::string_view bytes, const char* name, bool utf8_text, ReadResult& out);

// A parser with the settings of every load; with `dictionary`, it takes its names from there, as
// all documents that may exchange nodes must, so that a moved node is freed against the
// dictionary its names came from.
struct ParserFree {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserFree>;
ParserPtr NewParserContext(xmlDictPtr dictionary = nullptr);

// The handlers of a pass over a document's events without a tree. The parser reads an entity's
// content with a context of its own that it gives the document's `_private`: a handler tells the
// events of the document itself by their context, and hands the others on to the tree builder
// (xmlSAX2...), so that the entity's nodes are known from then on.
struct EventHandlers {
  startElementNsSAX2Func start_element;
  endElementNsSAX2Func end_element;
  charactersSAXFunc characters;  // also for whitespace the parser would call ignorable
  cdataBlockSAXFunc cdata;
  commentSAXFunc comment;
  processingInstructionSAXFunc instruction;
  referenceSAXFunc reference;
};
// A parser as NewParserContext makes it whose events go to `handlers`, with `owner` for their
// `_private`.
ParserPtr NewEventParser(void* owner, const EventHandlers& handlers,
                         xmlDictPtr dictionary = nullptr);

// Parses UTF-8 `text` into a tree, whatever encoding its declaration names, with the settings
// of every load; null where it is not well-formed.
DocPtr ParseTree(std::string_view text, xmlDictPtr dictionary = nullptr);

// Parses UTF-8 `text` as ParseTree does, with the handlers of `ctxt`: handed over as from a file,
// so that the parser keeps no copy of the whole.
DocPtr ParseWith(xmlParserCtxtPtr ctxt, std::string_view text);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_DOCUMENT_READER_H_
