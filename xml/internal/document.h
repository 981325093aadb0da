// Loaded documents and their lifetime: the text as read, the declarations, and the records of the
// root's children (root_child.h), the one thing the walks edit, through the document's own
// operations (link before, unlink with its layout, append as last; in root_children.cpp). Below
// the root's children, a tree is built only where a caller looks into a child or a save must
// write it anew, and it is never edited. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_DOCUMENT_H_
#define TAVO_XML_INTERNAL_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "platform/platform.h"
#include "xml/internal/child_index.h"
#include "xml/internal/document_reader.h"
#include "xml/internal/engine.h"
#include "xml/internal/entities.h"
#include "xml/internal/layout.h"
#include "xml/internal/markup_scanner.h"
#include "xml/internal/namespaces.h"
#include "xml/internal/root_child.h"
#include "xml/internal/text_codec.h"

namespace tavo::xml {

class Document;
struct DocumentSet;

// One loaded document. Its text, declarations and the records as read never change; the order of
// the root's children does, through the operations below, which keep the lookup exact.
class Document {
 public:
  Document(std::shared_ptr<Engine> engine, std::string path);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Reads the file at `path`. What failed and why where it cannot be read or is not well-formed
  // XML with a root. With `moving_into`, the document its children are to move into, what each
  // element means there is learned as it is read (Learned).
  static Status Load(const std::shared_ptr<Engine>& engine, const char* path,
                     std::unique_ptr<Document>& loaded, const Document* moving_into = nullptr);

  Engine& engine() const { return *engine_; }
  std::uint16_t number() const { return number_; }
  DocumentSet* set() const { return set_; }
  void set_set(DocumentSet* set) { set_ = set; }
  const std::string& path() const { return path_; }
  // The bytes as read, of a UTF-8 file, whose text they hold. Those of a file in another
  // encoding are decoded as they are read and never held whole (empty here): a save that writes
  // them back unchanged reads them again and holds them to `raw()`.
  std::string_view bytes() const { return bytes_.view(); }
  struct RawBytes {
    std::size_t size = 0;
    std::uint64_t digest = 0;  // Digest of them all
  };
  const RawBytes& raw() const { return raw_; }
  const platform::FileIdentity& identity() const { return identity_; }
  // What a read of the document parses: the bytes of a UTF-8 file, or the decoded text of one in
  // another encoding, which is read as UTF-8; each with its byte-order mark.
  std::string_view read_text() const {
    return encoding_.empty() ? bytes_.view() : std::string_view(decoded_);
  }
  // The UTF-8 text, without a byte-order mark.
  std::string_view text() const { return text_; }
  const TextFrame& frame() const { return frame_; }
  const std::string& encoding() const { return encoding_; }  // of the file; empty for UTF-8
  std::string_view line_end() const { return line_end_; }
  // The declarations and the root element without children.
  xmlDocPtr skeleton() const { return skeleton_.get(); }
  xmlNodePtr RootNode() const { return xmlDocGetRootElement(skeleton_.get()); }
  std::size_t root_begin() const { return root_begin_; }
  std::size_t start_tag_end() const { return start_tag_end_; }
  std::size_t content_end() const { return content_end_; }
  std::size_t root_end() const { return root_end_; }
  bool root_self_closing() const { return root_self_closing_; }
  // The parser reported each node directly inside the root where the scan says it stands, so
  // the bytes of a span are that node exactly.
  bool spans_certified() const { return spans_certified_; }
  bool edited() const { return edited_; }  // the root's children are no longer those read
  const std::vector<InheritedUses::Uses>& uses() const { return uses_; }
  ExpansionBudget& attribute_budget() { return attribute_budget_; }

  // The root's children as they stand, and as they were read.
  RootChild* first() const { return first_; }
  const std::vector<RootChild>& loaded() const { return loaded_; }
  // The digest of what an element read here means in the document whose declarations are
  // `saved`, as the load learned it, read in its place here with those declarations in view;
  // nothing where the load was not told of that document, or could not tell.
  std::optional<std::uint64_t> Learned(const RootChild& element, xmlDocPtr saved) const;
  // What each node means as read from the bytes with the document's own declarations, by its
  // place in `loaded()`: its digest, where `known`. Learned once: by the load of a file in
  // another encoding that is not loaded to move into another, else by the first proof that reads
  // a whole new file back; nothing until then.
  struct ReadMeaning {
    std::vector<std::uint64_t> digests;
    std::vector<bool> known;
  };
  const std::optional<ReadMeaning>& read_meaning() const { return read_meaning_; }
  // Keeps it from `read`, a read of the bytes with the document's own declarations.
  void KeepReadMeaning(ReadResult& read);

  // The bytes of a child read here; the text of made layout.
  std::string_view Span(const RootChild& child) const;
  std::string_view Key(const RootChild& child) const {
    if (!child.key_in_text) return std::string_view(keys_.data() + child.key);
    return text_.substr(child.key, text_.find(text_[child.key - 1], child.key) - child.key);
  }
  // The root's start tag as it opens content, and its end tag.
  std::string RootOpening() const;
  std::string RootClosing() const;

  // The edits of the root's children. `child` may come from another document of the same set.
  // Puts `child` at the end of the root's elements: on its own line, indented like the last
  // element before it, ahead of the layout that leads to the root's end tag. After text that
  // ends the root it follows the text as it stands, whose whitespace is the text's own.
  void AppendAsLast(RootChild* child);
  // Takes `child` out with the layout that stood before it, so that its line goes. Where text
  // stood before it and projects appended after it, the layout that led to the end tag runs
  // into that text: it goes back to stand with it, ahead of the appended projects.
  void UnlinkWithLayout(RootChild* child);
  // Layout that left with removed nodes is put back where the nodes around its place are gone
  // too and it would run into text: there it is text.
  void RestoreDroppedLayout();

  // The first child that is an element named `element_name` with that key.
  RootChild* Find(std::string_view element_name, std::string_view key);
  // Whether `child` is an element named `name`, qualified as written.
  bool NameIs(const RootChild* child, std::string_view name) const;
  // Whether `child`, which stands here, is layout that navigation passes over.
  bool IsLayoutHere(const RootChild* child) const;

 private:
  // The steps of a load: the file read and parsed, the spans of its markup, the records.
  Status Read(ReadResult& read, const Document* moving_into);
  // The read of a file in another encoding, as it was decoded while it was read (ReadFile put it
  // in `decoded_`): false where the text does not read, and the bytes are to be read again.
  bool ReadDecoded(ReadResult& read);
  // The read of the bytes held whole, with the decoder the parser chooses.
  Status ReadBytes(ReadResult& read);
  // What the records are made from that the read gives.
  Status KeepRead(ReadResult& read, const Document* moving_into);
  Status FollowMarkup(const ReadResult& read);
  void Record(const ReadResult& read);
  // The entity that a reference read here refers to, where its declaration is known.
  xmlEntityPtr ReferredEntity(const RootChild& reference) const;

  void LinkBefore(RootChild* before, RootChild* child);
  void Unlink(RootChild* child);
  // Whether text other than whitespace stands in the run of text around `child`.
  bool RunHoldsText(const RootChild* child) const;
  void ForgetRunsAround(const RootChild* child);
  RootChild* NewLayout(std::string text);
  void Index(RootChild* child);
  void Unindex(RootChild* child);

  std::shared_ptr<Engine> engine_;
  const std::uint16_t number_;  // as its records name it (DocumentRef)
  DocumentSet* set_ = nullptr;
  std::string path_;
  platform::FileBytes bytes_;
  platform::FileIdentity identity_;
  RawBytes raw_;
  std::string decoded_;
  std::string_view text_;
  TextFrame frame_;
  std::string encoding_;
  std::string_view line_end_ = "\n";
  bool one_line_ = false;
  DocPtr skeleton_;
  std::size_t root_begin_ = 0, start_tag_end_ = 0, content_end_ = 0, root_end_ = 0;
  bool root_self_closing_ = false;
  bool preserve_space_ = false;  // xml:space="preserve" in force inside the root
  bool edited_ = false;
  bool spans_certified_ = false;
  bool holds_text_ = false;  // the root holds text other than whitespace, or references
  std::vector<RootChild> loaded_;
  // What the load learned its elements mean in the document of `learned_for_`, by their place
  // in `loaded_`, and whether it could tell.
  xmlDocPtr learned_for_ = nullptr;
  std::vector<std::uint64_t> learned_;
  std::vector<bool> learned_known_;
  std::optional<ReadMeaning> read_meaning_;
  RootChild* first_ = nullptr;
  RootChild* last_ = nullptr;
  std::string keys_;  // NUL after each
  std::vector<InheritedUses::Uses> uses_;
  std::deque<RootChild> made_;
  std::deque<std::string> made_texts_;
  Children numbers_{loaded_};
  std::unordered_map<std::string, ChildIndex> index_;  // by element name, built on first lookup
  // Whitespace children known to stand in a run of text that holds other text too, so that no
  // walk of a run repeats.
  mutable std::unordered_set<const RootChild*> in_text_run_;
  // Layout that left with a removed node, by the node that then followed it. Kept only where
  // the root holds text for it to stand in.
  std::unordered_map<const RootChild*, std::string> dropped_before_;
  // The layout that leads to the root's end tag, ahead of which projects were appended, and the
  // first node put there; null while none was.
  RootChild* tail_ = nullptr;
  RootChild* appended_ = nullptr;
  ExpansionBudget attribute_budget_{0};
};

inline DocumentRef::DocumentRef(Document* document)
    : number_(document != nullptr ? document->number() : 0) {}

// Documents whose nodes have met share one lifetime: a node moved from one into another is still
// read with its first document's declarations, so all of them are freed together, once the last
// element handle into any of them is gone.
struct DocumentSet {
  struct Held {
    std::uint32_t handles = 0;
    Document* home = nullptr;  // whose root holds it; null while it stands nowhere
  };
  std::vector<std::unique_ptr<Document>> documents;
  std::unordered_map<const RootChild*, Held> held;
  // The tree of a child, parsed in its own document's context: below its root, as it was read.
  std::unordered_map<const RootChild*, DocPtr> trees;
  std::size_t handles = 0;
  bool leave_to_exit = false;

  // The bytes of all the documents' texts: what an expansion budget is measured against.
  std::size_t TextBytes() const;
};

// The document of a root handle, for the layer's own tests.
struct ElementAccess {
  template <typename Element>
  static Document* DocumentOf(const Element& root) {
    return root.document_;
  }
};

// The document whose root holds a child that handles hold; null while it stands nowhere.
Document* HomeOf(const RootChild* child);

// The element tree of a child; null where its bytes cannot be read back alone or it is no
// element. Built once, kept with its set, never edited: handles may point into it.
xmlNodePtr TreeOf(const RootChild* child);

// The element tree of a child for one look that keeps no pointer into it: the one kept with its
// set where there is one, else built into `owned`, which the caller frees when it is done. A save
// looks at every moved project that way, so its trees are never all held at once.
xmlNodePtr TreeFor(const RootChild* child, DocPtr& owned);

// The element's qualified name as written.
std::string QualifiedName(xmlNodePtr element);

// Joins the sets of two documents into one; gives the joined set.
DocumentSet* JoinSets(DocumentSet* a, DocumentSet* b);

// Handle bookkeeping: a set is freed with its last handle. A child is held at `home`.
void AddHandle(Document* document, RootChild* child, Document* home);
void DropHandle(Document* document, RootChild* child);

// Reads the file at `path` through `engine` into a set of its own; null with why in `status` if
// it cannot be read or is not well-formed XML with a root.
// With `moving_into`, as Document::Load.
Document* LoadDocument(const std::shared_ptr<Engine>& engine, const char* path, Status& status,
                       const Document* moving_into = nullptr);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_DOCUMENT_H_
