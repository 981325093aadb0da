#include "xml/internal/save_proof.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "xml/internal/canonical_form.h"
#include "xml/internal/document_reader.h"
#include "xml/internal/layout.h"

namespace tavo::xml {
namespace {

// Stands between the pieces that a proof reads back together, so that no two of them run into
// one node.
constexpr std::string_view kSeparator = "<!---->";

bool IsTextKind(const RootChild* record) {
  return record->kind == MarkupKind::kText || record->kind == MarkupKind::kCData;
}

// Reads the text that `input` gives for its meaning, as a load of `document` would; with
// `utf8_text`, it is UTF-8 whatever encoding the declaration names.
bool ReadMeaning(const Document& document, ReadInput& input, bool utf8_text, ReadResult& read) {
  read.keep_nodes = false;
  return ReadDocument(input, document.path().c_str(), utf8_text, read) && read.meaning_complete;
}

// The document's text with `content` for the root's content: what nodes mean in their place.
class InPlace {
 public:
  explicit InPlace(const Document& document)
      : opening_(document.RootOpening()), closing_(document.RootClosing()) {
    pieces_.push_back(document.text().substr(0, document.root_begin()));
    pieces_.push_back(opening_);
  }
  void Add(std::string_view content) { pieces_.push_back(content); }
  bool Read(const Document& document, ReadResult& read) {
    pieces_.push_back(closing_);
    PieceInput input(pieces_);
    return ReadMeaning(document, input, true, read);
  }

 private:
  std::string opening_, closing_;
  std::vector<std::string_view> pieces_;
};

// The digest of the one node of the root's content that `content` is, in `document`.
bool DigestInPlace(const Document& document, std::string_view content, std::uint64_t& digest) {
  InPlace text(document);
  text.Add(content);
  ReadResult read;
  if (!text.Read(document, read) || read.meaning.size() != 1) return false;
  digest = read.meaning.front();
  return true;
}

// Whether `document` declares attributes of any element: then what it supplies to a moved element
// may draw on the budget of the read that learns its meaning, which one read shares among all
// it holds.
bool DeclaresAttributes(const Document& document) {
  const xmlDtdPtr subset = document.skeleton()->intSubset;
  return subset != nullptr && subset->attributes != nullptr;
}

// Learns the digests of the children whose meaning is compared by digest and read nowhere yet:
// the elements moved in from each other document, read in their own documents' places, all of a
// document's in one pass, and with `originals`, every node that `document` read itself, which
// its read meaning holds by their places (Expectation looks there). What the load of another
// document learned they mean here is taken as read, where the budget of that read cannot have
// told otherwise.
bool LearnDigests(Document& document, bool originals, Digests& digests) {
  if (originals && !LearnReadMeaning(document)) return false;
  std::unordered_map<Document*, std::vector<const RootChild*>> moved;
  const bool declares_attributes = DeclaresAttributes(document);
  for (const RootChild* record = document.first(); record != nullptr; record = record->next) {
    if (record->origin != &document && !record->made && !record->has_references &&
        !digests.contains(record)) {
      const std::optional<std::uint64_t> learned =
          declares_attributes ? std::nullopt
                              : record->origin->Learned(*record, document.skeleton());
      if (learned) {
        digests.emplace(record, *learned);
      } else {
        moved[record->origin].push_back(record);
      }
    }
  }
  for (auto& [origin, records] : moved) {
    // Elements side by side never run into one node.
    InPlace text(*origin);
    for (const RootChild* record : records) text.Add(origin->Span(*record));
    // They mean what a reader of the saved file takes them for: its declarations apply to
    // them too.
    ReadResult read;
    read.compared_with = document.skeleton();
    if (!text.Read(*origin, read) || read.meaning.size() != records.size()) return false;
    for (std::size_t i = 0; i < records.size(); ++i) digests[records[i]] = read.meaning[i];
  }
  return true;
}

// The digests of a file read back, taken in order.
class DigestsRead {
 public:
  explicit DigestsRead(const std::vector<std::uint64_t>& digests) : digests_(digests) {}
  // Whether the next is `digest`.
  bool Next(std::uint64_t digest) { return at_ < digests_.size() && digests_[at_++] == digest; }
  bool AllTaken() const { return at_ == digests_.size(); }

 private:
  const std::vector<std::uint64_t>& digests_;
  std::size_t at_ = 0;
};

// What the nodes of a root's content must mean, run by run, against the declarations of the
// file that was read back: compared as they are made, so that they are never all held.
class Expectation {
 public:
  // With `originals`, the nodes that `document` read itself mean what its read meaning says.
  Expectation(Document& document, const Digests& digests, bool originals, xmlDocPtr saved,
              std::size_t input)
      : document_(document),
        digests_(digests),
        read_meaning_(originals ? &*document.read_meaning() : nullptr),
        budget_(input),
        form_(saved, budget_, sink_) {}

  // Whether the nodes from `first` up to `end`, adjacent text as one node, mean what `read`
  // gives next, one digest each.
  bool Match(const RootChild* first, const RootChild* end, DigestsRead& read) {
    for (const RootChild* record = first; record != end;) {
      std::uint64_t digest = 0;
      if (IsTextKind(record)) {
        const RootChild* run_end = record;
        while (run_end != end && IsTextKind(run_end)) run_end = run_end->next;
        if (!TextRun(record, run_end, digest)) return false;
        record = run_end;
      } else {
        if (!Node(record, digest)) return false;
        record = record->next;
      }
      if (!read.Next(digest)) return false;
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
  bool TextRun(const RootChild* first, const RootChild* end, std::uint64_t& digest) {
    if (first->next == end && Known(first, digest)) return true;
    sink_.Restart();
    bool plain = true;
    for (const RootChild* record = first; record != end; record = record->next) {
      if (record->made) {
        form_.Text(record->origin->Span(*record));
      } else if (record->whitespace_only) {
        form_.Text(WhitespaceContent(record->origin->Span(*record)));
      } else {
        plain = false;
      }
    }
    if (plain) {
      digest = sink_.digest();
      return true;
    }
    std::string content;
    for (const RootChild* record = first; record != end; record = record->next) {
      const std::string_view piece = record->origin->Span(*record);
      if (!piece.empty() && piece.front() == '\n' && !content.empty() && content.back() == '\r') {
        content += '\n';
      }
      content.append(piece);
    }
    return DigestInPlace(document_, content, digest);
  }

  // The digest learnt for a node, where one was.
  bool Known(const RootChild* record, std::uint64_t& digest) const {
    if (read_meaning_ != nullptr && record->origin == &document_ && !record->made) {
      const auto index = static_cast<std::size_t>(record - document_.loaded().data());
      if (read_meaning_->known[index]) {
        digest = read_meaning_->digests[index];
        return true;
      }
    }
    const auto found = digests_.find(record);
    if (found == digests_.end()) return false;
    digest = found->second;
    return true;
  }

  bool Node(const RootChild* record, std::uint64_t& digest) {
    // A node read with its own document's declarations means the same wherever they are the
    // saved file's, and so does one that refers to no entity at all.
    if ((record->origin == &document_ || !record->has_references) && Known(record, digest)) {
      return true;
    }
    if (record->kind != MarkupKind::kElement) {
      return record->origin == &document_ &&
             DigestInPlace(document_, document_.Span(*record), digest);
    }
    DocPtr owned;
    const xmlNodePtr tree = TreeFor(record, owned);
    if (tree == nullptr) return false;
    sink_.Restart();
    if (!form_.Node(tree, record->origin->skeleton(), Scope(record->origin->RootNode()))) {
      return false;
    }
    digest = sink_.digest();
    return true;
  }

  Document& document_;
  const Digests& digests_;
  const Document::ReadMeaning* read_meaning_;
  ExpansionBudget budget_;
  CanonicalSink sink_;
  CanonicalForm form_;
};

// Bytes [begin, end) of the pieces, as views of them appended to `out`.
class Slicer {
 public:
  explicit Slicer(std::span<const std::string_view> pieces) : pieces_(pieces) {}
  void Slice(std::size_t begin, std::size_t end, std::vector<std::string_view>& out) {
    // Slices are taken in order, so the search goes on from the last one.
    if (begin < at_) {
      index_ = 0;
      at_ = 0;
    }
    for (; index_ < pieces_.size(); at_ += pieces_[index_++].size()) {
      const std::string_view piece = pieces_[index_];
      const std::size_t piece_end = at_ + piece.size();
      if (piece_end > begin && at_ < end) {
        const std::size_t from = begin > at_ ? begin - at_ : 0;
        out.push_back(piece.substr(from, std::min(end, piece_end) - at_ - from));
      }
      if (piece_end >= end) return;
    }
  }

 private:
  std::span<const std::string_view> pieces_;
  std::size_t index_ = 0;
  std::size_t at_ = 0;
};

bool SameBytes(std::span<const std::string_view> pieces, std::string_view expected) {
  for (const std::string_view piece : pieces) {
    if (!expected.starts_with(piece)) return false;
    expected.remove_prefix(piece.size());
  }
  return expected.empty();
}

}  // namespace

bool LearnReadMeaning(Document& document) {
  if (!document.read_meaning()) {
    ReadResult read;
    const std::string_view text = document.read_text();
    const bool decoded = !document.encoding().empty();
    PieceInput input({&text, 1}, decoded ? std::optional(document.raw().size) : std::nullopt);
    if (!ReadDocument(input, document.path().c_str(), decoded, read)) return false;
    if (read.nodes.size() != document.loaded().size()) return false;
    document.KeepReadMeaning(read);
  }
  return true;
}

std::vector<bool> Anchors(const Document& document) {
  const RootChild* loaded = document.loaded().data();
  const std::size_t count = document.loaded().size();
  const auto own = [&](const RootChild* r) { return r->origin == &document && !r->made; };
  const auto index = [&](const RootChild* r) { return static_cast<std::size_t>(r - loaded); };
  std::vector<bool> anchors;
  for (const RootChild* record = document.first(); record != nullptr;) {
    if (!IsTextKind(record)) {
      anchors.push_back(own(record));
      record = record->next;
      continue;
    }
    // A run of text, whose bounds are found once: it is read as it was where every record of
    // it is its own, in the order read, and no text was read beside it.
    const RootChild* const first = record;
    bool anchored = own(first) && (index(first) == 0 || !IsTextKind(&loaded[index(first) - 1]));
    std::size_t length = 0;
    for (; record != nullptr && IsTextKind(record); record = record->next, ++length) {
      anchored = anchored && own(record) && index(record) == index(first) + length;
    }
    if (anchored) {
      const std::size_t after = index(first) + length;
      anchored = after == count || !IsTextKind(&loaded[after]);
    }
    anchors.insert(anchors.end(), length, anchored);
  }
  return anchors;
}

namespace {

// The digest of the root's name and attributes, as a read of the document makes it; nothing
// where they have no canonical form.
std::optional<std::uint64_t> RootStart(Document& document) {
  ExpansionBudget budget(document.text().size());
  CanonicalSink sink;
  CanonicalForm form(document.skeleton(), budget, sink);
  if (!form.Start(document.RootNode(), document.skeleton(), Scope(document.RootNode()))) {
    return std::nullopt;
  }
  return sink.digest();
}

// What a proof reads back: the text, and the runs of records whose nodes it holds in order, each
// closed by a separator where `separated`.
struct Readback {
  std::vector<std::string_view> text;
  std::vector<std::pair<const RootChild*, const RootChild*>> stretches;
  bool separated = false;
};

// The bytes of a splice that `map` describes, without the records copied from their own place:
// what the splice made, with the text it joins, in place between the prolog and root tags it
// wrote, each stretch closed by a separator. False where the splice did not write the bytes of
// those records, or the prolog and tags that were read.
bool SpliceReadback(const Document& document, std::span<const std::string_view> bytes,
                    const SpliceMap& map, Readback& out) {
  out.separated = true;
  Slicer slicer(bytes);
  slicer.Slice(0, map.content_begin, out.text);
  // The prolog and the root's tags give every node its context: they must be what was read.
  const std::string opening = document.frame().byte_order_mark +
                              std::string(document.text().substr(0, document.root_begin())) +
                              document.RootOpening();
  if (!SameBytes(out.text, opening)) return false;
  auto end_of = [&map](std::size_t child) {
    return child + 1 < map.begins.size() ? map.Begin(child + 1) : map.content_end;
  };
  const std::vector<bool> anchors = Anchors(document);
  // What was written of each record copied from its place, one record at a time in one vector.
  std::vector<std::string_view> written;
  std::size_t i = 0;
  for (const RootChild* record = document.first(); record != nullptr; ++i) {
    if (anchors[i]) {
      written.clear();
      slicer.Slice(map.Begin(i), end_of(i), written);
      const std::string_view span = document.Span(*record);
      if (written.size() != 1 || written.front().data() != span.data() ||
          written.front().size() != span.size()) {
        return false;
      }
      record = record->next;
      continue;
    }
    const RootChild* first = record;
    const std::size_t begin = map.Begin(i);
    while (record->next != nullptr && !anchors[i + 1]) {
      record = record->next;
      ++i;
    }
    slicer.Slice(begin, end_of(i), out.text);
    out.text.push_back(kSeparator);
    record = record->next;
    out.stretches.emplace_back(first, record);
  }
  std::vector<std::string_view> closing;
  slicer.Slice(map.content_end, SIZE_MAX, closing);
  if (!SameBytes(closing, document.RootClosing() +
                              std::string(document.text().substr(document.root_end())))) {
    return false;
  }
  out.text.insert(out.text.end(), closing.begin(), closing.end());
  return true;
}

}  // namespace

namespace {

// Whether the text that `input` gives loads, and its root's name, attributes and the stretches
// of content that `readback` names mean what `document`'s root holds; with `originals`, the
// nodes it read itself mean what they meant as read (LearnDigests).
bool ProveRead(Document& document, ReadInput& input, bool utf8_text, bool originals,
               const Readback& readback, const Digests& digests) {
  ReadResult saved;
  if (!ReadMeaning(document, input, utf8_text, saved)) return false;
  const std::optional<std::uint64_t> root_start = RootStart(document);
  if (!root_start || saved.root_start != *root_start) return false;
  // The budget of the read is measured against all the documents' texts and the bytes read.
  Expectation expectation(document, digests, originals, saved.skeleton.get(),
                          document.set()->TextBytes() + input.size());
  DigestsRead read(saved.meaning);
  const std::uint64_t separator = readback.separated ? expectation.Separator() : 0;
  for (const auto& [first, end] : readback.stretches) {
    if (!expectation.Match(first, end, read)) return false;
    if (readback.separated && !read.Next(separator)) return false;
  }
  return read.AllTaken();
}

}  // namespace

bool ProveSaved(Document& document, std::span<const std::string_view> bytes, const SpliceMap* map,
                Digests& digests) {
  // Records copied from their own place are taken as read only where the parser certified
  // where each of them stands.
  const bool anchored = map != nullptr && map->complete && document.spans_certified();
  if (!anchored) {
    PieceInput input(bytes);
    return ProveWholeFile(document, input, digests);
  }
  if (!LearnDigests(document, false, digests)) return false;
  Readback readback;
  if (!SpliceReadback(document, bytes, *map, readback)) return false;
  PieceInput input(readback.text);
  return ProveRead(document, input, true, false, readback, digests);
}

bool ProveWholeFile(Document& document, ReadInput& bytes, Digests& digests) {
  if (!LearnDigests(document, true, digests)) return false;
  Readback readback;
  readback.stretches.emplace_back(document.first(), nullptr);
  return ProveRead(document, bytes, false, true, readback, digests);
}

}  // namespace tavo::xml
