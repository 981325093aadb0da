// A lookup of a root's children by key: for each key, the first and the last child that has
// it, in a table of open addressing that holds as many keys as a large database has children.
// Keys are read from the children themselves, so a slot is two pointers. Internal to xml/.
#ifndef TAVO_XML_CHILD_INDEX_H_
#define TAVO_XML_CHILD_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavo::xml {

struct RootChild;

// The key under which a child is indexed.
std::string_view IndexedKey(const RootChild* child);

class ChildIndex {
 public:
  // Room for `count` keys without growing.
  void Reserve(std::size_t count);
  // The first child of `key` in the order they were added, or null.
  RootChild* First(std::string_view key) const;
  // Adds `child` under `key`, after every child that has it already.
  void Add(std::string_view key, RootChild* child);
  // Takes `child`, which has `key`, out.
  void Remove(std::string_view key, RootChild* child);
  std::size_t size() const { return used_; }

 private:
  struct Slot {
    RootChild* first = nullptr;  // unused where null
    RootChild* last = nullptr;
  };
  static RootChild* Erased() { return reinterpret_cast<RootChild*>(alignof(std::max_align_t)); }
  std::size_t SlotOf(std::string_view key) const;
  // A table with room for `count` keys at most two thirds full.
  void Grow(std::size_t count);

  std::vector<Slot> slots_;
  std::size_t used_ = 0;    // keys held
  std::size_t erased_ = 0;  // slots that held a key and still stop a probe
  // The next child of the same key, for the few keys that more than one child has.
  std::unordered_map<const RootChild*, RootChild*> next_same_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_CHILD_INDEX_H_
