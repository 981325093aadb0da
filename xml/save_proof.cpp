#include "xml/save_proof.h"

#include <cstdint>
#include <string>

#include "xml/canonical_form.h"
#include "xml/document_reader.h"
#include "xml/layout.h"

namespace tavo::xml {
namespace {

bool IsTextKind(const NodeRecord* record) {
  return record->kind == MarkupKind::kText || record->kind == MarkupKind::kCData;
}

// The digest that the one node of the root's content in `content` has, read as a piece of
// `document` (its declarations, its root); false where that is not one node, or too large.
bool DigestInPlace(const Document& document, std::string_view content, std::uint64_t& digest) {
  std::string text(document.text.substr(0, document.root_begin));
  text += document.RootOpening();
  text += content;
  text += document.RootClosing();
  ReadResult read;
  read.keep_nodes = false;
  const std::string_view whole = text;
  if (!ReadDocument({&whole, 1}, document.path.c_str(), true, read) || !read.meaning_complete ||
      read.meaning.size() != 1) {
    return false;
  }
  digest = read.meaning.front();
  return true;
}

// The expected meaning of the root of a document as edits left it, node by node, compared with
// what the saved bytes were read as.
class Expectation {
 public:
  Expectation(Document& document, const ReadResult& saved, std::size_t input)
      : document_(document),
        saved_(saved),
        budget_(input),
        form_(saved.skeleton.get(), budget_, sink_) {}

  bool Holds() {
    for (NodeRecord* record = document_.first; record != nullptr;) {
      std::uint64_t digest = 0;
      if (IsTextKind(record)) {
        NodeRecord* end = record;
        while (end != nullptr && IsTextKind(end)) end = end->next;
        if (!TextRun(record, end, digest)) return false;
        record = end;
      } else {
        if (!Node(record, digest)) return false;
        record = record->next;
      }
      if (at_ >= saved_.meaning.size() || saved_.meaning[at_++] != digest) return false;
    }
    return at_ == saved_.meaning.size();
  }

 private:
  // Adjacent text reads back as one node, whichever records it came from.
  bool TextRun(NodeRecord* first, NodeRecord* end, std::uint64_t& digest) {
    if (first->next == end && first->digest_known && first->has_span) {
      digest = first->digest;
      return true;
    }
    sink_.Restart();
    bool plain = true;
    for (NodeRecord* record = first; record != end; record = record->next) {
      if (record->made) {
        form_.Text(document_.Strings(*record));
      } else if (record->whitespace_only) {
        form_.Text(WhitespaceContent(document_.Span(*record)));
      } else {
        plain = false;
      }
    }
    if (plain) {
      digest = sink_.digest();
      return true;
    }
    std::string content;
    for (NodeRecord* record = first; record != end; record = record->next) {
      const std::string_view piece =
          record->made ? document_.Strings(*record) : document_.Span(*record);
      if (!piece.empty() && piece.front() == '\n' && !content.empty() && content.back() == '\r') {
        content += '\n';
      }
      content.append(piece);
    }
    return DigestInPlace(document_, content, digest);
  }

  bool Node(NodeRecord* record, std::uint64_t& digest) {
    // A node read with its own document's declarations means the same wherever they are the
    // saved file's, and so does one that refers to no entity at all.
    if (record->digest_known && record->has_span && !record->changed &&
        (record->origin == &document_ || !record->has_references)) {
      digest = record->digest;
      return true;
    }
    if (record->kind != MarkupKind::kElement) {
      return DigestInPlace(document_, document_.Span(*record), digest);
    }
    if (!GiveTree(record)) return false;
    sink_.Restart();
    if (!form_.Node(record->node, record->origin->skeleton.get())) return false;
    digest = sink_.digest();
    return true;
  }

  Document& document_;
  const ReadResult& saved_;
  ExpansionBudget budget_;
  CanonicalSink sink_;
  CanonicalForm form_;
  std::size_t at_ = 0;
};

}  // namespace

bool ProveSaved(Document& document, std::span<const std::string_view> bytes) {
  ReadResult saved;
  saved.keep_nodes = false;
  if (!ReadDocument(bytes, document.path.c_str(), false, saved)) return false;
  if (!saved.meaning_complete || saved.root_start != document.root_start) return false;
  std::size_t input = 0;
  for (const auto& member : document.set->documents) input += member->text.size();
  for (const std::string_view piece : bytes) input += piece.size();
  return Expectation(document, saved, input).Holds();
}

}  // namespace tavo::xml
