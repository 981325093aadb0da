// The proof of a save: before bytes replace a file, they are read as a load reads them, and the
// root they hold must mean what the edited root holds, node by node. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_SAVE_PROOF_H_
#define TAVO_XML_INTERNAL_SAVE_PROOF_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xml/internal/document.h"

namespace tavo::xml {

// Where a splice put the nodes of the root's content: offsets in the UTF-8 text it wrote.
struct SpliceMap {
  std::size_t content_begin = 0;  // one past the root's start tag
  std::size_t content_end = 0;    // the root's end tag
  // Of each child of the root, in order, counted from content_begin; the splice gives up the map
  // (and the proof reads everything back) where the content would not fit.
  std::vector<std::uint32_t> begins;
  bool complete = true;
  std::size_t Begin(std::size_t child) const { return content_begin + begins[child]; }
};

// The digests of children's canonical forms that a proof has learnt.
using Digests = std::unordered_map<const RootChild*, std::uint64_t>;

// Learns what the nodes of `document` mean as read, from the text its load read
// (Document::read_text), where neither its load nor a proof did yet, and keeps it with the
// document (Document::read_meaning). False where the text does not read as the load read it.
bool LearnReadMeaning(Document& document);

// Of each child of `document`'s root as it stands, in order: whether it is copied from its own
// place in the document, so that its bytes mean there what the load read. Text only as the whole
// run it was read in, each run's bounds found once.
std::vector<bool> Anchors(const Document& document);

// Whether `bytes` load, and their root's name, attributes and content mean what `document`'s
// root holds as it stands. Where `map` tells where a splice put each node in `bytes`, its UTF-8
// text, and the parser certified the document's spans, a node copied from its own place means
// what the load read there, as its bytes, its declarations and its root are the same: only what
// the splice made, and the text it joins, is read back, in place between the same prolog and root
// tags. Without a map every byte is read back. Digests already in `digests` are taken as learnt.
bool ProveSaved(Document& document, std::span<const std::string_view> bytes, const SpliceMap* map,
                Digests& digests);
// The same without a map, every byte read back as `bytes` gives them.
bool ProveWholeFile(Document& document, ReadInput& bytes, Digests& digests);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_SAVE_PROOF_H_
