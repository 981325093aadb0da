#include "xml/child_index.h"

#include <functional>

namespace tavo::xml {

std::size_t ChildIndex::SlotOf(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(key) & mask;
  while (slots_[slot].erased || (slots_[slot].full && slots_[slot].key != key)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void ChildIndex::Grow(std::size_t capacity) {
  std::size_t size = 16;
  while (size < 2 * capacity) size *= 2;
  std::vector<Slot> old(size);
  old.swap(slots_);
  used_ = erased_ = 0;
  for (const Slot& slot : old) {
    if (slot.full) FindOrAdd(slot.key) = slot.ends;
  }
}

void ChildIndex::Reserve(std::size_t count) {
  if (2 * (count + erased_) > slots_.size()) Grow(count);
}

ChildIndex::Ends* ChildIndex::Find(std::string_view key) {
  if (slots_.empty()) return nullptr;
  Slot& slot = slots_[SlotOf(key)];
  return slot.full ? &slot.ends : nullptr;
}

ChildIndex::Ends& ChildIndex::FindOrAdd(std::string_view key) {
  if (2 * (used_ + erased_ + 1) > slots_.size()) Grow(used_ + 1);
  Slot& slot = slots_[SlotOf(key)];
  if (!slot.full) {
    slot.full = true;
    slot.key = key;
    slot.ends = Ends();
    ++used_;
  }
  return slot.ends;
}

void ChildIndex::Erase(std::string_view key) {
  if (slots_.empty()) return;
  Slot& slot = slots_[SlotOf(key)];
  if (!slot.full) return;
  slot.full = false;
  slot.erased = true;
  --used_;
  ++erased_;
}

}  // namespace tavo::xml
