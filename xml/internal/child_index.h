// A lookup of a root's children by key: for each key, the first child that has it, in a table of
// open addressing that holds as many keys as a large database has children. Keys are read from
// the children themselves and a slot names its child by number (see Children), with a few bits
// of the key's hash that spare most probes a look at the key: six bytes a slot. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_CHILD_INDEX_H_
#define TAVO_XML_INTERNAL_CHILD_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavo::xml {

struct RootChild;

// The key under which a child is indexed.
std::string_view IndexedKey(const RootChild* child);

// Numbers the elements that stand in one root for an index: those its own document read by their
// place, those another read by their place there, after the numbers of the documents before it.
// No number is kept for a child: every element is read by some document, and a root holds the
// children of a few.
class Children {
 public:
  explicit Children(const std::vector<RootChild>& loaded) : documents_{{&loaded, 0}} {}
  // Of an element that a document read.
  std::uint32_t Number(const RootChild* child);
  RootChild* Child(std::uint32_t number) const;

 private:
  struct Numbered {
    const std::vector<RootChild>* loaded;  // a document's records as read
    std::uint32_t first;                   // the number of the first of them
  };
  std::vector<Numbered> documents_;  // in the order of their numbers
};

class ChildIndex {
 public:
  explicit ChildIndex(Children& children) : children_(&children) {}

  // Room for `count` keys without growing.
  void Reserve(std::size_t count);
  // The first child of `key` in the order they were added, or null.
  RootChild* First(std::string_view key) const;
  // Adds `child` under `key`, after every child that has it already.
  void Add(std::string_view key, RootChild* child);
  // Takes `child`, which has `key`, out.
  void Remove(std::string_view key, RootChild* child);

 private:
  static constexpr std::uint32_t kFree = 0xFFFFFFFF;
  static constexpr std::uint32_t kErased = 0xFFFFFFFE;

  // The slot of `key`, or the free slot where it would go.
  std::size_t SlotOf(std::string_view key, std::uint64_t hash) const;
  // A table with room for `count` keys at most three quarters full.
  void Grow(std::size_t count);

  Children* children_;
  std::vector<std::uint32_t> firsts_;  // the first child of each slot's key, by number
  std::vector<std::uint16_t> tags_;    // bits of that key's hash
  std::size_t used_ = 0;               // keys held
  std::size_t erased_ = 0;             // slots that held a key and still stop a probe
  // For the few keys that more than one child has: the next child of the same key, and the last
  // child of a key by its first.
  std::unordered_map<const RootChild*, RootChild*> next_same_;
  std::unordered_map<const RootChild*, RootChild*> last_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_CHILD_INDEX_H_
