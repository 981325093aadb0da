#include "xml/child_index.h"

#include <functional>

#include "xml/records.h"

namespace tavo::xml {
namespace {

std::uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// A slot of a table of `size` from a hash, without the table being a power of two.
std::size_t Reduce(std::uint64_t hash, std::size_t size) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * size) >> 64);
}

}  // namespace

std::string_view IndexedKey(const RootChild* child) { return child->origin->Key(*child); }

std::uint32_t Children::Number(RootChild* child) {
  if (!loaded_.empty() && child >= loaded_.data() && child < loaded_.data() + loaded_.size()) {
    return static_cast<std::uint32_t>(child - loaded_.data());
  }
  const auto [found, added] =
      numbers_.emplace(child, static_cast<std::uint32_t>(loaded_.size() + others_.size()));
  if (added) others_.push_back(child);
  return found->second;
}

std::size_t ChildIndex::SlotOf(std::string_view key) const {
  const std::size_t size = slots_.size();
  for (std::size_t slot = Reduce(HashOf(key), size);; slot = slot + 1 == size ? 0 : slot + 1) {
    const Slot& s = slots_[slot];
    if (s.first == kFree || (s.first != kErased && KeyOf(s.first) == key)) return slot;
  }
}

void ChildIndex::Grow(std::size_t count) {
  std::vector<Slot> old(std::max<std::size_t>(16, count + count / 3));
  old.swap(slots_);
  used_ = erased_ = 0;
  for (const Slot& s : old) {
    if (s.first == kFree || s.first == kErased) continue;
    slots_[SlotOf(KeyOf(s.first))] = s;
    ++used_;
  }
}

void ChildIndex::Reserve(std::size_t count) {
  if (20 * (count + erased_) > 17 * slots_.size()) Grow(count);
}

RootChild* ChildIndex::First(std::string_view key) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t first = slots_[SlotOf(key)].first;
  return first == kFree ? nullptr : children_->Child(first);
}

void ChildIndex::Add(std::string_view key, RootChild* child) {
  // Up to 85% full, counting the slots of erased keys; grown, three quarters full, so that
  // growing is rare however keys come and go.
  if (20 * (used_ + erased_ + 1) > 17 * slots_.size()) Grow(used_ + 1);
  Slot& slot = slots_[SlotOf(key)];
  const std::uint32_t number = children_->Number(child);
  if (slot.first == kFree) {
    slot = Slot{number, number};
    ++used_;
    return;
  }
  next_same_[children_->Child(slot.last)] = child;
  slot.last = number;
}

void ChildIndex::Remove(std::string_view key, RootChild* child) {
  if (slots_.empty()) return;
  Slot& slot = slots_[SlotOf(key)];
  if (slot.first == kFree) return;
  const std::uint32_t number = children_->Number(child);
  if (slot.first == number && slot.last == number) {
    slot = Slot{kErased, kFree};
    --used_;
    ++erased_;
    return;
  }
  const auto after = next_same_.find(child);
  RootChild* next = after != next_same_.end() ? after->second : nullptr;
  if (after != next_same_.end()) next_same_.erase(after);
  if (slot.first == number) {
    slot.first = children_->Number(next);
    return;
  }
  RootChild* before = children_->Child(slot.first);
  while (next_same_.at(before) != child) before = next_same_.at(before);
  if (next != nullptr) {
    next_same_[before] = next;
  } else {
    next_same_.erase(before);
    slot.last = children_->Number(before);
  }
}

}  // namespace tavo::xml
