#include "xml/save_proof.h"

#include <cstdint>
#include <string>
#include <unordered_map>

#include "xml/canonical_form.h"
#include "xml/document_reader.h"
#include "xml/layout.h"

namespace tavo::xml {
namespace {

// Stands between the pieces that a proof reads back together, so that no two of them run into
// one node.
constexpr std::string_view kSeparator = "<!---->";

bool IsTextKind(const NodeRecord* record) {
  return record->kind == MarkupKind::kText || record->kind == MarkupKind::kCData;
}

// The document's text with `content` for the root's content: what a node means in its place.
std::string InPlace(const Document& document, std::string_view content) {
  std::string text(document.text.substr(0, document.root_begin));
  text += document.RootOpening();
  text += content;
  text += document.RootClosing();
  return text;
}

bool ReadMeaning(const Document& document, const std::string& text, ReadResult& read) {
  read.keep_nodes = false;
  return ReadDocument(text, document.path.c_str(), true, read) && read.meaning_complete;
}

// The digest of the one node of the root's content that `content` is, in `document`.
bool DigestInPlace(const Document& document, std::string_view content, std::uint64_t& digest) {
  ReadResult read;
  if (!ReadMeaning(document, InPlace(document, content), read) || read.meaning.size() != 1) {
    return false;
  }
  digest = read.meaning.front();
  return true;
}

bool SpanKnown(const NodeRecord* record) {
  return record->digest_known && record->has_span && !record->changed;
}

// Gives the records whose meaning is compared by digest and read nowhere yet their digests: the
// elements moved in from each other document, read in their own documents' places, all of a
// document's in one pass, and with `originals`, every node that `document` read itself.
bool LearnDigests(Document& document, bool originals) {
  if (originals) {
    ReadResult read;
    if (!ReadDocument(document.bytes, document.path.c_str(), false, read)) return false;
    if (read.nodes.size() + 1 != document.loaded.size()) return false;
    for (std::size_t i = 0; i < read.nodes.size(); ++i) {
      document.loaded[1 + i].digest = read.nodes[i].digest;
      document.loaded[1 + i].digest_known = read.nodes[i].digest_known;
    }
  }
  std::unordered_map<Document*, std::vector<NodeRecord*>> moved;
  for (NodeRecord* record = document.first; record != nullptr; record = record->next) {
    if (record->origin != &document && record->has_span && !record->changed &&
        !record->has_references && !record->digest_known) {
      moved[record->origin].push_back(record);
    }
  }
  for (auto& [origin, records] : moved) {
    // Elements side by side never run into one node.
    std::string content;
    for (const NodeRecord* record : records) content.append(origin->Span(*record));
    ReadResult read;
    if (!ReadMeaning(*origin, InPlace(*origin, content), read) ||
        read.meaning.size() != records.size()) {
      return false;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
      records[i]->digest = read.meaning[i];
      records[i]->digest_known = true;
    }
  }
  return true;
}

// What the nodes of a root's content must mean, run by run, against the declarations of the
// file that was read back.
class Expectation {
 public:
  Expectation(Document& document, xmlDocPtr saved, std::size_t input)
      : document_(document), budget_(input), form_(saved, budget_, sink_) {}

  // Appends the digests of the nodes from `first` up to `end`, adjacent text as one node.
  bool Append(NodeRecord* first, NodeRecord* end, std::vector<std::uint64_t>& out) {
    for (NodeRecord* record = first; record != end;) {
      std::uint64_t digest = 0;
      if (IsTextKind(record)) {
        NodeRecord* run_end = record;
        while (run_end != end && IsTextKind(run_end)) run_end = run_end->next;
        if (!TextRun(record, run_end, digest)) return false;
        record = run_end;
      } else {
        if (!Node(record, digest)) return false;
        record = record->next;
      }
      out.push_back(digest);
    }
    return true;
  }

  std::uint64_t Separator() {
    sink_.Restart();
    form_.Comment("");
    return sink_.digest();
  }

 private:
  // Adjacent text reads back as one node, whichever records it came from.
  bool TextRun(NodeRecord* first, NodeRecord* end, std::uint64_t& digest) {
    if (first->next == end && SpanKnown(first)) {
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
    if (SpanKnown(record) && (record->origin == &document_ || !record->has_references)) {
      digest = record->digest;
      return true;
    }
    if (record->kind != MarkupKind::kElement) {
      return record->has_span && DigestInPlace(document_, document_.Span(*record), digest);
    }
    if (!GiveTree(record)) return false;
    sink_.Restart();
    if (!form_.Node(record->node, record->origin->skeleton.get())) return false;
    digest = sink_.digest();
    return true;
  }

  Document& document_;
  ExpansionBudget budget_;
  CanonicalSink sink_;
  CanonicalForm form_;
};

std::size_t InputBytes(const Document& document, std::span<const std::string_view> bytes) {
  std::size_t input = 0;
  for (const auto& member : document.set->documents) input += member->text.size();
  for (const std::string_view piece : bytes) input += piece.size();
  return input;
}

// Copies bytes [begin, end) of the pieces to `out`.
void CopyRange(std::span<const std::string_view> pieces, std::size_t begin, std::size_t end,
               std::string& out) {
  std::size_t at = 0;
  for (const std::string_view piece : pieces) {
    const std::size_t piece_end = at + piece.size();
    if (piece_end > begin && at < end) {
      const std::size_t from = begin > at ? begin - at : 0;
      const std::size_t to = std::min(end, piece_end) - at;
      out.append(piece.substr(from, to - from));
    }
    if (piece_end >= end) break;
    at = piece_end;
  }
}

// A record copied from its own place in a document whose spans the parser certified: its bytes
// mean there what the load read. Text only as the whole run it was read in.
bool IsAnchor(const Document& document, const NodeRecord* record) {
  if (record->origin != &document || !record->has_span || record->changed || record->made) {
    return false;
  }
  if (!IsTextKind(record)) return true;
  const NodeRecord* loaded = document.loaded.data();
  const std::size_t count = document.loaded.size();
  const auto index = [&](const NodeRecord* r) { return static_cast<std::size_t>(r - loaded); };
  // The run it stands in, as it stands and as it was read.
  const NodeRecord* first = record;
  while (first->prev != nullptr && IsTextKind(first->prev)) first = first->prev;
  const NodeRecord* r = first;
  std::size_t expected = index(first);
  if (expected >= count || (expected > 1 && IsTextKind(&loaded[expected - 1]))) return false;
  for (; r != nullptr && IsTextKind(r); r = r->next, ++expected) {
    if (r->made || r->origin != &document || index(r) != expected || !r->has_span) return false;
  }
  return expected == count || !IsTextKind(&loaded[expected]);
}

// The digest of the root's name and attributes, as a read of the document makes it.
std::uint64_t RootStart(Document& document) {
  ExpansionBudget budget(document.text.size());
  CanonicalSink sink;
  CanonicalForm form(document.skeleton.get(), budget, sink);
  if (!form.Start(document.RootNode(), document.skeleton.get())) return ~document.root_start;
  return sink.digest();
}

}  // namespace

bool ProveSaved(Document& document, std::span<const std::string_view> bytes) {
  if (!LearnDigests(document, true)) return false;
  ReadResult saved;
  saved.keep_nodes = false;
  if (!ReadDocument(bytes, document.path.c_str(), false, saved)) return false;
  if (!saved.meaning_complete || saved.root_start != RootStart(document)) return false;
  std::vector<std::uint64_t> expected;
  Expectation expectation(document, saved.skeleton.get(), InputBytes(document, bytes));
  return expectation.Append(document.first, nullptr, expected) && expected == saved.meaning;
}

bool ProveSplice(Document& document, std::span<const std::string_view> bytes,
                 const SpliceMap& map) {
  if (!LearnDigests(document, false)) return false;
  // What the splice made, with the text it joins, in place between the prolog and root tags it
  // wrote; each stretch closed by a separator.
  std::string text;
  CopyRange(bytes, 0, map.content_begin, text);
  std::vector<std::pair<NodeRecord*, NodeRecord*>> stretches;
  for (std::size_t i = 0; i < map.children.size();) {
    const auto& [record, range] = map.children[i];
    if (IsAnchor(document, record)) {
      // Copied as it was read, or the splice did not write what the records say.
      if (range.second - range.first != record->end - record->begin) return false;
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < map.children.size() && !IsAnchor(document, map.children[last + 1].first)) {
      ++last;
    }
    CopyRange(bytes, range.first, map.children[last].second.second, text);
    text += kSeparator;
    stretches.emplace_back(record, map.children[last].first->next);
    i = last + 1;
  }
  CopyRange(bytes, map.content_end, SIZE_MAX, text);
  ReadResult saved;
  if (!ReadMeaning(document, text, saved)) return false;
  if (saved.root_start != RootStart(document)) return false;
  const std::string_view whole = text;
  Expectation expectation(document, saved.skeleton.get(), InputBytes(document, {&whole, 1}));
  std::vector<std::uint64_t> expected;
  const std::uint64_t separator = expectation.Separator();
  for (const auto& [first, end] : stretches) {
    if (!expectation.Append(first, end, expected)) return false;
    expected.push_back(separator);
  }
  return expected == saved.meaning;
}

}  // namespace tavo::xml
