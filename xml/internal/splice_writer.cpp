#include "xml/internal/splice_writer.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/utf8.h"
#include "platform/system.h"
#include "xml/internal/canonical_form.h"
#include "xml/internal/digest.h"
#include "xml/internal/entities.h"
#include "xml/internal/libxml_text.h"
#include "xml/internal/markup_scanner.h"
#include "xml/internal/namespaces.h"
#include "xml/internal/node_writer.h"
#include "xml/internal/references.h"
#include "xml/internal/save_proof.h"
#include "xml/internal/text_codec.h"
#include "xml/internal/unique_ids.h"

namespace tavo::xml {
namespace {

constexpr char kUnreadable[] = "a node could not be read back alone";

// A carriage return that ends one piece and a line feed that starts the next would be read as one
// line end where two were meant (a project removed from between them, new layout after text that
// was read), so the return is made a pair of its own.
void KeepLineEndsApart(Pieces& out, char next) {
  if (next == '\n' && out.back() == '\r') out.Made("\n");
}

// Appends bytes as they were read.
void AppendVerbatim(Pieces& out, std::string_view piece) {
  if (piece.empty()) return;
  KeepLineEndsApart(out, piece.front());
  out.Verbatim(piece);
}

// Appends text that the save makes, with its line ends written as the file writes them. Where
// that leaves it as it is, `lives` says whether the text outlives the pieces, which may then
// refer to it.
void AppendWithLineEnds(Pieces& out, std::string_view piece, std::string_view line_end,
                        bool lives = false) {
  if (!piece.empty() && (piece.front() == '\r' || piece.front() == '\n')) {
    KeepLineEndsApart(out, line_end.front());
  }
  if (lives && line_end == "\n" && piece.find('\r') == std::string_view::npos) {
    out.Verbatim(piece);
    return;
  }
  std::string written;
  written.reserve(piece.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (c != '\r' && c != '\n') continue;
    written.append(piece.substr(start, i - start));
    written.append(line_end);
    if (c == '\r' && i + 1 < piece.size() && piece[i + 1] == '\n') ++i;
    start = i + 1;
  }
  written.append(piece.substr(start));
  out.Made(std::move(written));
}

// The prefix of the first name in `element`, itself or below, that the parser kept whole for want
// of a binding (`q:d`, in no namespace); empty where there is none.
std::string_view UnboundPrefix(xmlNodePtr element) {
  const auto prefix_of = [](const xmlChar* name, xmlNsPtr ns) {
    const std::string_view written = View(name);
    const std::size_t colon = written.find(':');
    if (ns != nullptr || colon == 0 || colon == std::string_view::npos ||
        written.find(':', colon + 1) != std::string_view::npos || colon + 1 == written.size()) {
      return std::string_view();
    }
    return written.substr(0, colon);
  };
  for (xmlNodePtr node = element; node != nullptr;) {
    if (node->type == XML_ELEMENT_NODE) {
      if (const std::string_view prefix = prefix_of(node->name, node->ns); !prefix.empty()) {
        return prefix;
      }
      for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
        if (const std::string_view prefix = prefix_of(attr->name, attr->ns); !prefix.empty()) {
          return prefix;
        }
      }
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != element && node->next == nullptr) node = node->parent;
    if (node == element) break;
    node = node->next;
  }
  return {};
}

// The name of the first entity that `element`'s bytes refer to in markup, not in a comment, a
// CDATA section or an instruction, that `entities` does not declare (one behind an external DTD,
// whose text is not known); empty where there is none.
std::string_view UndeclaredReference(std::string_view element, xmlDocPtr entities) {
  for (std::size_t at = 0; at < element.size(); ++at) {
    if (const std::optional<std::size_t> end = LiteralSectionEnd(element, at)) {
      at = *end - 1;
      continue;
    }
    if (element[at] != '&') continue;
    const std::optional<WrittenReference> reference = ReferenceAt(element, at);
    if (!reference || reference->stands_for_a_character()) continue;
    const std::string name(reference->body);
    if (KnownEntity(entities, reinterpret_cast<const xmlChar*>(name.c_str())) == nullptr) {
      return reference->body;
    }
  }
  return {};
}

// What a save writes for one node of the root that it does not copy as it was read.
class NodeSplicer {
 public:
  explicit NodeSplicer(Document& document)
      : document_(document),
        scope_(document.RootNode()),
        budget_(document.set()->TextBytes()),
        held_(document.encoding()) {}

  Status Append(const RootChild* record, Pieces& out) {
    if (record->origin == &document_ && !record->made) {
      AppendVerbatim(out, document_.Span(*record));
      return Status::Ok();
    }
    if (record->made) {
      AppendWithLineEnds(out, record->origin->Span(*record), document_.line_end(), true);
      return Status::Ok();
    }
    // No reader that resolves namespaces could read it in its new place; where it stood, it is
    // the file's own.
    if (record->namespace_fault != NamespaceFault::kNone && record->origin != &document_) {
      return Status::Refused(Cause(record, FaultPhrase(record)));
    }
    // The parser takes the text of the reference for the namespace name, which no other reader
    // does; what the declaration means cannot be told apart from that.
    if (record->namespace_references && record->origin != &document_) {
      return Status::Refused(Cause(record, "declares a namespace with a reference to an entity"));
    }
    // Where the load could not learn what a moved element means here, a default of the
    // database's that no bytes of it can say may be why; the proof would refuse it too.
    if (record->origin != &document_ && !record->origin->Learned(*record, document_.skeleton())) {
      if (std::string unsaid = UnsaidDefault(record); !unsaid.empty()) {
        return Status::Refused(Cause(record, unsaid));
      }
    }
    std::string piece;
    // Copied from the record's span, the piece is that span with `inserted` bytes of declarations
    // at `inserted_at`; written anew, it stands nowhere in a file.
    bool copied = false;
    std::size_t inserted_at = 0, inserted = 0;
    DocPtr owned;  // the record's tree, where this look built it
    if (CopiesAsRead(record, owned)) {
      const std::string_view span = record->origin->Span(*record);
      const std::string declarations =
          DeclarationsFor(record->origin->uses()[record->uses], scope_);
      if (declarations.empty() && document_.line_end() == "\n" &&
          span.find('\r') == std::string_view::npos && IsUnicodeEncoding(document_.encoding())) {
        out.Verbatim(span);
        return Status::Ok();
      }
      const std::size_t name_end = StartTagNameEnd(span, 0);
      piece.append(span.substr(0, name_end));
      piece.append(declarations);
      piece.append(span.substr(name_end));
      copied = true;
      inserted_at = name_end;
      inserted = declarations.size();
    } else {
      const xmlNodePtr tree = TreeFor(record, owned);
      if (tree == nullptr) return Status::Refused(Unreadable(record));
      std::string why;
      if (!WriteNodeAnew(tree, Scope(record->origin->RootNode()), document_.RootNode(),
                         record->origin->skeleton(), document_.skeleton(), budget_, piece, why)) {
        return Status::Refused(Cause(record, why));
      }
    }
    if (!IsUnicodeEncoding(document_.encoding())) {
      std::string encodable;
      Unwritable unwritable;
      if (!MarkupForEncoding(piece, held_, encodable, unwritable)) {
        std::optional<std::size_t> in_span;
        if (copied && unwritable.at < inserted_at) in_span = unwritable.at;
        if (copied && unwritable.at >= inserted_at + inserted) {
          in_span = unwritable.at - inserted;
        }
        return Status::Refused(UnwritableCause(record, unwritable, in_span));
      }
      piece = std::move(encodable);
    }
    AppendWithLineEnds(out, piece, document_.line_end());
    return Status::Ok();
  }

 private:
  // A cause line that names the moved project `record` is, followed by `what` it does.
  static std::string Cause(const RootChild* record, std::string_view what) {
    std::string cause =
        record->key != ReadNode::kNoKey
            ? "the moved project '" + Status::OneLine(record->origin->Key(*record)) + "' "
            : std::string("a moved project ");
    cause += what;
    return cause;
  }

  // What keeps a moved element from reading in its new place, for a reader that resolves
  // namespaces: the prefix that nothing binds, where its tree shows it.
  static std::string FaultPhrase(const RootChild* record) {
    if (record->namespace_fault == NamespaceFault::kUnboundPrefix) {
      DocPtr owned;
      const xmlNodePtr tree = TreeFor(record, owned);
      const std::string_view prefix = tree != nullptr ? UnboundPrefix(tree) : std::string_view();
      if (!prefix.empty()) {
        return "uses the namespace prefix '" + std::string(prefix) + "', which nothing declares";
      }
    }
    return std::string(NamespaceFaultPhrase(record->namespace_fault));
  }

  // Why a moved element's bytes do not read alone: a reference to an entity that its document
  // does not declare, which the parser takes only where an external DTD may declare it.
  static std::string Unreadable(const RootChild* record) {
    const std::string_view undeclared =
        UndeclaredReference(record->origin->Span(*record), record->origin->skeleton());
    if (undeclared.empty()) return kUnreadable;
    return Cause(record, UnknownEntityPhrase(undeclared));
  }

  // What the first default of the database's that a moved element's meaning cannot keep gives
  // which element of it, as the proof reads it; empty where none does.
  std::string UnsaidDefault(const RootChild* record) const {
    DocPtr owned;
    const xmlNodePtr tree = TreeFor(record, owned);
    if (tree == nullptr) return "";
    ExpansionBudget budget(document_.set()->TextBytes());
    CanonicalSink sink;
    CanonicalForm form(document_.skeleton(), budget, sink);
    form.Node(tree, record->origin->skeleton(), Scope(record->origin->RootNode()));
    return form.unsaid();
  }

  // Names the character, where it stands in its own file (at `in_span` of the record's span,
  // where it is known), the project and the encoding that cannot write it.
  std::string UnwritableCause(const RootChild* record, const Unwritable& unwritable,
                              std::optional<std::size_t> in_span) const {
    const Document& origin = *record->origin;
    std::string cause = origin.path();
    if (in_span) {
      const std::string_view before = origin.text().substr(0, record->begin + *in_span);
      std::size_t line = 1;
      for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == '\n' ||
            (before[i] == '\r' && (i + 1 == before.size() || before[i + 1] != '\n'))) {
          ++line;
        }
      }
      const std::size_t line_start = before.find_last_of("\r\n") + 1;  // npos + 1 is 0
      const std::size_t column = 1 + utf8::Utf16Length(before.substr(line_start));
      cause += ":" + std::to_string(line) + ":" + std::to_string(column);
    }
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(unwritable.code_point));
    cause += ": ";
    cause += code;
    cause += " in ";
    cause += unwritable.where;
    cause += record->key != ReadNode::kNoKey
                 ? " of project '" + Status::OneLine(origin.Key(*record)) + "'"
                 : std::string(" of a moved project");
    cause += " cannot be written in " + document_.encoding() + " (" +
             std::string(unwritable.where) + " cannot hold a character reference)";
    return cause;
  }

  // Whether the bytes of an element from elsewhere, with the namespace declarations its new
  // place needs, mean there what they meant where they were read. A tree built to tell goes to
  // `owned`.
  bool CopiesAsRead(const RootChild* record, DocPtr& owned) {
    if (record->uses == ReadNode::kConflictingUses) return false;
    // Defaults its own declarations give it are written out where it goes.
    if (record->declared_attributes && record->origin != &document_) return false;
    if (!record->has_references) return true;
    const xmlNodePtr tree = TreeFor(record, owned);
    return tree != nullptr &&
           EntitiesMeanTheSame(tree, record->origin->skeleton(), document_.skeleton());
  }

  Document& document_;
  const Scope scope_;
  ExpansionBudget budget_;
  HeldCharacters held_;  // what the document's encoding holds, learned once for every node
};

}  // namespace

Status Splice(Document& document, Pieces& out, SpliceMap& map) {
  const std::string_view text = document.text();
  const std::size_t root_begin = document.root_begin();
  const std::size_t content_end = document.content_end();
  AppendVerbatim(out, text.substr(0, root_begin));
  if (document.first() == nullptr && document.root_self_closing()) {
    AppendVerbatim(out, text.substr(root_begin, document.root_end() - root_begin));
    map.content_begin = map.content_end = out.size();
  } else if (document.first() == nullptr) {
    AppendVerbatim(out, text.substr(root_begin, document.start_tag_end() - root_begin));
    map.content_begin = map.content_end = out.size();
    AppendVerbatim(out, text.substr(content_end, document.root_end() - content_end));
  } else {
    if (document.root_self_closing()) {
      out.Made(document.RootOpening());
    } else {
      AppendVerbatim(out, text.substr(root_begin, document.start_tag_end() - root_begin));
    }
    map.content_begin = out.size();
    std::size_t count = 0;
    for (const RootChild* child = document.first(); child != nullptr; child = child->next) ++count;
    map.begins.reserve(count);
    NodeSplicer splicer(document);
    for (const RootChild* child = document.first(); child != nullptr; child = child->next) {
      if (out.size() - map.content_begin >= UINT32_MAX) map.complete = false;
      map.begins.push_back(static_cast<std::uint32_t>(out.size() - map.content_begin));
      if (Status status = splicer.Append(child, out); !status.ok()) return status;
    }
    map.content_end = out.size();
    if (document.root_self_closing()) {
      out.Made(document.RootClosing());
    } else {
      AppendVerbatim(out, text.substr(content_end, document.root_end() - content_end));
    }
  }
  AppendVerbatim(out, text.substr(document.root_end()));
  return Status::Ok();
}

void Pieces::Verbatim(std::string_view bytes) {
  if (bytes.empty()) return;
  if (!pieces_.empty() && pieces_.back().data() + pieces_.back().size() == bytes.data()) {
    pieces_.back() = std::string_view(pieces_.back().data(), pieces_.back().size() + bytes.size());
  } else {
    pieces_.push_back(bytes);
  }
  size_ += bytes.size();
  back_ = bytes.back();
}

void Pieces::Made(std::string bytes) {
  if (bytes.empty()) return;
  Verbatim(made_.emplace_back(std::move(bytes)));
}

std::string Pieces::Joined() const {
  std::string joined;
  joined.reserve(size_);
  for (const std::string_view piece : pieces_) joined.append(piece);
  return joined;
}

namespace {

Status NotReadBack(const Document& document) {
  return Status::Refused(
      "the new file would not read back as the edited database (" +
      (document.encoding().empty() ? std::string("UTF-8") : document.encoding()) + ")");
}

// The new file of a document in another encoding as its proof reads it: encoded from the UTF-8
// text of its splice a piece at a time, each piece handed to `write`, to be written, before the
// read takes it, so that the proof reads what the file holds, and nothing holds the whole.
class EncodedInput final : public ReadInput {
 public:
  EncodedInput(const Document& document, std::span<const std::string_view> utf8, std::size_t size,
               const std::function<bool(std::string_view)>& write)
      : transcoder_(document.encoding(), false, utf8),
        piece_(document.frame().raw_prefix),
        size_(size),
        write_(write) {
    failed_ = !piece_.empty() && !write_(piece_);
  }

  std::size_t size() const override { return size_; }

  // Fills the buffer as a read of a file does, across pieces: the parser tells the encoding by
  // the first bytes it is given.
  int Read(char* buffer, int length) override {
    const auto wanted = static_cast<std::size_t>(length);
    std::size_t given = 0;
    while (given < wanted && !failed_ && !done_) {
      if (piece_.empty()) {
        failed_ = !transcoder_.Next(piece_) || (!piece_.empty() && !write_(piece_));
        done_ = !failed_ && piece_.empty();
        continue;
      }
      const std::size_t n = std::min(piece_.size(), wanted - given);
      std::memcpy(buffer + given, piece_.data(), n);
      piece_.remove_prefix(n);
      given += n;
    }
    given_ += given;
    return failed_ && given == 0 ? -1 : static_cast<int>(given);
  }

  // Whether the read took all the file, as large as its encoding was found to be.
  bool TookAll() const { return done_ && given_ == size_; }

 private:
  Transcoder transcoder_;
  std::string_view piece_;  // what the read has yet to take of the last piece written
  const std::size_t size_;
  const std::function<bool(std::string_view)>& write_;
  std::size_t given_ = 0;
  bool failed_ = false;
  bool done_ = false;
};

// The new file of an edited document in another encoding, proven as it is written: the file is
// whole only where the proof read every byte of it.
class EncodedFile final : public platform::FileContent {
 public:
  EncodedFile(Document& document, std::span<const std::string_view> utf8, std::size_t size)
      : document_(document), utf8_(utf8), size_(size) {}

  Status WriteTo(const std::function<bool(std::string_view)>& write) override {
    EncodedInput input(document_, utf8_, size_, write);
    Digests digests;
    if (ProveWholeFile(document_, input, digests) && input.TookAll()) return Status::Ok();
    return NotReadBack(document_);
  }

 private:
  Document& document_;
  std::span<const std::string_view> utf8_;
  const std::size_t size_;
};

// The bytes of a file in another encoding as its load read them, which it did not keep: the file
// read again, a chunk at a time, each chunk written as it comes, and held to the size and digest
// of the bytes the load read. Where they are not those, the content gives up, so that the file
// written is not put in place.
class ReadAgain final : public platform::FileContent, platform::FileSink {
 public:
  explicit ReadAgain(const Document& document) : document_(document) {}

  Status WriteTo(const std::function<bool(std::string_view)>& write) override {
    write_ = &write;
    size_ = 0;
    digest_.Reset();
    if (Status read =
            document_.engine().system().ReadFile(document_.path().c_str(), INT_MAX, *this);
        !read.ok()) {
      return read;
    }
    if (size_ != document_.raw().size || digest_.Value() != document_.raw().digest) {
      return Status::Error(Status::Code::kChanged,
                           "the file changed since it was read, so it is not written back as it "
                           "was");
    }
    return Status::Ok();
  }

 private:
  void Start(const platform::FileIdentity& /*identity*/, std::size_t /*size*/) override {
    chunk_.reset(new char[kChunk]);
  }
  std::span<char> Room(std::size_t most) override { return {chunk_.get(), std::min(kChunk, most)}; }
  Status Filled(std::size_t n) override {
    const std::string_view bytes(chunk_.get(), n);
    size_ += n;
    digest_.Update(bytes);
    // The write's failure is what the save reports.
    return (*write_)(bytes) ? Status::Ok() : Status::IoError("");
  }

  static constexpr std::size_t kChunk = 1 << 20;
  const Document& document_;
  const std::function<bool(std::string_view)>* write_ = nullptr;
  std::unique_ptr<char[]> chunk_;
  std::size_t size_ = 0;
  Digest digest_;
};

// The edited document's UTF-8 text, spliced into `utf8`, and proven where it is the file's own:
// what the proof needs of the splice is gone before the file is written.
Status SpliceAndProve(Document& document, Pieces& utf8) {
  if (Status status = CheckMovedIds(document); !status.ok()) return status;
  SpliceMap map;
  if (!document.frame().byte_order_mark.empty()) utf8.Verbatim(kUtf8ByteOrderMark);
  if (Status status = Splice(document, utf8, map); !status.ok()) return status;
  if (!document.encoding().empty()) return Status::Ok();  // proven as it is written
  Digests digests;
  return ProveSaved(document, utf8.view(), &map, digests) ? Status::Ok() : NotReadBack(document);
}

}  // namespace

Status SaveDocument(Document& document, const char* path) {
  // Saved over the path it was read from, the document goes to the file that was read or nowhere.
  const bool read_here = document.path() == path;
  auto replace = [&](platform::FileContent& content) {
    return document.engine().system().ReplaceFile(path, content,
                                                  read_here ? &document.identity() : nullptr);
  };
  // A document the run did not change is written back as the very bytes that were read: those
  // held of a UTF-8 file, the file read again of one in another encoding.
  if (!document.edited()) {
    if (!document.encoding().empty()) {
      ReadAgain content(document);
      return replace(content);
    }
    const std::string_view bytes = document.bytes();
    platform::HeldContent content({&bytes, 1});
    return replace(content);
  }
  Pieces utf8;
  if (Status status = SpliceAndProve(document, utf8); !status.ok()) return status;
  if (document.encoding().empty()) {
    platform::HeldContent content(utf8.view());
    return replace(content);
  }
  if (ShiftsMarkup(document.encoding())) {
    return Status::Refused("an edited file in " + document.encoding() +
                           " cannot be written: its encoder shifts the '<' of the markup into "
                           "base64, where no reader finds the XML declaration");
  }
  // Encoded once to learn its size, which the proof's read measures its limits against, the new
  // file is then encoded again as it is written and read back.
  std::size_t size = document.frame().raw_prefix.size();
  if (!Transcode(document.encoding(), false, utf8.view(),
                 [&size](std::string_view piece) { size += piece.size(); })) {
    return Status::Refused("the text cannot be written in " + document.encoding());
  }
  EncodedFile content(document, utf8.view(), size);
  return replace(content);
}

}  // namespace tavo::xml
