/*
 * Keeps the children of a root findable by key, using linear probing over slots that hold the
 * first and last child of a key. Further children of a key hang on next_same_, which is keyed by
 * child and so survives a rehash untouched. Keys are read back from the children, so a child's key
 * must not change while it is indexed.
 */
#include "xml/child_index.h"

#include <functional>

#include "xml/records.h"

namespace tavo::xml {
namespace {

std::uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// A slot of a table of `size` from a hash, without the table being a power of two.
std::size_t Reduce(std::uint64_t hash, std::size_t size) {
  // Takes the high part of the product: a hash of 2^63 with 16 slots gives slot 8.
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * size) >> 64);
}

}  // namespace

std::string_view IndexedKey(const RootChild* child) { return child->origin->Key(*child); }

std::size_t ChildIndex::SlotOf(std::string_view key) const {
  const std::size_t size = slots_.size();
  // Ends only at the key or a null slot, so the table must be non-empty and never full. Erased
  // slots are passed over, since the key may lie beyond them.
  for (std::size_t slot = Reduce(HashOf(key), size);; slot = slot + 1 == size ? 0 : slot + 1) {
    const Slot& s = slots_[slot];
    if (s.first == nullptr || (s.first != Erased() && IndexedKey(s.first) == key)) return slot;
  }
}

void ChildIndex::Grow(std::size_t count) {
  std::vector<Slot> old(std::max<std::size_t>(16, count + count / 2));
  old.swap(slots_);
  used_ = erased_ = 0;
  for (const Slot& s : old) {
    if (s.first == nullptr || s.first == Erased()) continue;
    slots_[SlotOf(IndexedKey(s.first))] = s;
    ++used_;
  }
}

void ChildIndex::Reserve(std::size_t count) {
  if (4 * (count + erased_) > 3 * slots_.size()) Grow(count);
}

RootChild* ChildIndex::First(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  return slots_[SlotOf(key)].first;
}

void ChildIndex::Add(std::string_view key, RootChild* child) {
  // Up to three quarters full, counting the slots of erased keys; grown, two thirds full, so
  // that growing is rare however keys come and go.
  if (4 * (used_ + erased_ + 1) > 3 * slots_.size()) Grow(used_ + 1);
  Slot& slot = slots_[SlotOf(key)];
  if (slot.first == nullptr) {
    slot = Slot{child, child};
    ++used_;
    return;
  }
  next_same_[slot.last] = child;
  slot.last = child;
}

void ChildIndex::Remove(std::string_view key, RootChild* child) {
  if (slots_.empty()) return;
  Slot& slot = slots_[SlotOf(key)];
  if (slot.first == nullptr) return;
  if (slot.first == child && slot.last == child) {
    // A null here would cut off keys that were placed further along the same probe.
    slot = Slot{Erased(), nullptr};
    --used_;
    ++erased_;
    return;
  }
  const auto after = next_same_.find(child);
  RootChild* next = after != next_same_.end() ? after->second : nullptr;
  if (after != next_same_.end()) next_same_.erase(after);
  if (slot.first == child) {
    slot.first = next;
    return;
  }
  RootChild* before = slot.first;
  while (next_same_.at(before) != child) before = next_same_.at(before);
  if (next != nullptr) {
    next_same_[before] = next;
  } else {
    // `child` was the last, so the one before it becomes the end of the chain.
    next_same_.erase(before);
    slot.last = before;
  }
}

}  // namespace tavo::xml
