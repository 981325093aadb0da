#include "xml/child_index.h"

#include <functional>

namespace tavo::xml {
namespace {

std::uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

}  // namespace

std::size_t ChildIndex::SlotOf(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = slots_[slot];
    if (s.ends.first == nullptr ||
        (s.ends.first != Erased() && s.hash == hash && IndexedKey(s.ends.first) == key)) {
      return slot;
    }
  }
}

void ChildIndex::Grow(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  std::vector<Slot> old(size);
  old.swap(slots_);
  used_ = erased_ = 0;
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (s.ends.first == nullptr || s.ends.first == Erased()) continue;
    std::size_t slot = s.hash & mask;
    while (slots_[slot].ends.first != nullptr) slot = (slot + 1) & mask;
    slots_[slot] = s;
    ++used_;
  }
}

void ChildIndex::Reserve(std::size_t count) {
  if (2 * (count + erased_) > slots_.size()) Grow(count);
}

ChildIndex::Ends* ChildIndex::Find(std::string_view key) {
  if (slots_.empty()) return nullptr;
  Slot& slot = slots_[SlotOf(key, HashOf(key))];
  return slot.ends.first != nullptr ? &slot.ends : nullptr;
}

ChildIndex::Ends& ChildIndex::FindOrAdd(std::string_view key, NodeRecord* record) {
  // Up to three quarters full, counting the slots of erased keys; grown, at most half full, so
  // that growing is rare however keys come and go.
  if (4 * (used_ + erased_ + 1) > 3 * slots_.size()) Grow(used_ + 1);
  const std::uint64_t hash = HashOf(key);
  Slot& slot = slots_[SlotOf(key, hash)];
  if (slot.ends.first == nullptr) {
    slot.ends = Ends{record, record};
    slot.hash = hash;
    ++used_;
  }
  return slot.ends;
}

void ChildIndex::Erase(std::string_view key) {
  if (slots_.empty()) return;
  Slot& slot = slots_[SlotOf(key, HashOf(key))];
  if (slot.ends.first == nullptr) return;
  slot.ends = Ends{Erased(), nullptr};
  --used_;
  ++erased_;
}

}  // namespace tavo::xml
