#include "xml/child_index.h"

#include <functional>

namespace tavo::xml {

std::size_t ChildIndex::SlotOf(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(key)&mask;
  for (;; slot = (slot + 1) & mask) {
    const NodeRecord* first = slots_[slot].first;
    if (first == nullptr || (first != Erased() && IndexedKey(first) == key)) return slot;
  }
}

void ChildIndex::Grow(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  std::vector<Ends> old(size);
  old.swap(slots_);
  used_ = erased_ = 0;
  for (const Ends& ends : old) {
    if (ends.first != nullptr && ends.first != Erased()) {
      FindOrAdd(IndexedKey(ends.first), ends.first) = ends;
    }
  }
}

void ChildIndex::Reserve(std::size_t count) {
  if (2 * (count + erased_) > slots_.size()) Grow(count);
}

ChildIndex::Ends* ChildIndex::Find(std::string_view key) {
  if (slots_.empty()) return nullptr;
  Ends& ends = slots_[SlotOf(key)];
  return ends.first != nullptr ? &ends : nullptr;
}

ChildIndex::Ends& ChildIndex::FindOrAdd(std::string_view key, NodeRecord* record) {
  if (2 * (used_ + erased_ + 1) > slots_.size()) Grow(used_ + 1);
  Ends& ends = slots_[SlotOf(key)];
  if (ends.first == nullptr) {
    ends = Ends{record, record};
    ++used_;
  }
  return ends;
}

void ChildIndex::Erase(std::string_view key) {
  if (slots_.empty()) return;
  Ends& ends = slots_[SlotOf(key)];
  if (ends.first == nullptr) return;
  ends = Ends{Erased(), nullptr};
  --used_;
  ++erased_;
}

}  // namespace tavo::xml
