#include "xml/child_index.h"

#include <functional>

namespace tavo::xml {

std::size_t ChildIndex::SlotOf(std::string_view key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(key) & mask;
  while (slots_[slot].erased || (slots_[slot].key.data() != nullptr && slots_[slot].key != key)) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

void ChildIndex::Grow(std::size_t count) {
  std::size_t size = 16;
  while (size < 2 * count) size *= 2;
  std::vector<Slot> old(size);
  old.swap(slots_);
  used_ = erased_ = 0;
  for (const Slot& slot : old) {
    if (slot.key.data() != nullptr) FindOrAdd(slot.key) = slot.ends;
  }
}

void ChildIndex::Reserve(std::size_t count) {
  if (2 * (count + erased_) > slots_.size()) Grow(count);
}

ChildIndex::Ends* ChildIndex::Find(std::string_view key) {
  if (slots_.empty()) return nullptr;
  Slot& slot = slots_[SlotOf(key)];
  return slot.key.data() != nullptr ? &slot.ends : nullptr;
}

ChildIndex::Ends& ChildIndex::FindOrAdd(std::string_view key) {
  if (2 * (used_ + erased_ + 1) > slots_.size()) Grow(used_ + 1);
  Slot& slot = slots_[SlotOf(key)];
  if (slot.key.data() == nullptr) {
    // An empty key still needs bytes to stand for it.
    slot.key = key.data() != nullptr ? key : std::string_view("", 0);
    slot.ends = Ends();
    ++used_;
  }
  return slot.ends;
}

void ChildIndex::Erase(std::string_view key) {
  if (slots_.empty()) return;
  Slot& slot = slots_[SlotOf(key)];
  if (slot.key.data() == nullptr) return;
  slot.key = std::string_view();
  slot.erased = true;
  --used_;
  ++erased_;
}

}  // namespace tavo::xml
