// A lookup of a root's children by key: for each key, the first and the last child that has
// it, in a table of open addressing that holds as many keys as a large database has children.
// A key is read from the first child that has it. Internal to xml/.
#ifndef TAVO_XML_CHILD_INDEX_H_
#define TAVO_XML_CHILD_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavo::xml {

struct NodeRecord;

// The key under which a child that is in an index was indexed.
std::string_view IndexedKey(const NodeRecord* record);

class ChildIndex {
 public:
  struct Ends {
    NodeRecord* first = nullptr;
    NodeRecord* last = nullptr;
  };

  // Room for `count` keys without growing.
  void Reserve(std::size_t count);
  // The ends of `key`, or null.
  Ends* Find(std::string_view key);
  // The ends of `key`; where there are none yet, new ones that hold `record` alone.
  Ends& FindOrAdd(std::string_view key, NodeRecord* record);
  void Erase(std::string_view key);
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    Ends ends;  // unused where first is null
    std::uint64_t hash = 0;
  };
  static NodeRecord* Erased() { return reinterpret_cast<NodeRecord*>(alignof(std::max_align_t)); }
  std::size_t SlotOf(std::string_view key, std::uint64_t hash) const;
  // A table with room for `count` keys at most half full.
  void Grow(std::size_t count);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;    // keys held
  std::size_t erased_ = 0;  // slots that held a key and still stop a probe
};

}  // namespace tavo::xml

#endif  // TAVO_XML_CHILD_INDEX_H_
