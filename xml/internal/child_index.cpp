#include "xml/internal/child_index.h"

#include <algorithm>
#include <functional>

#include "xml/internal/document.h"

namespace tavo::xml {
namespace {

std::uint64_t HashOf(std::string_view key) { return std::hash<std::string_view>{}(key); }

// A slot of a table of `size` from a hash, without the table being a power of two; the tag comes
// from other bits of it.
std::size_t Reduce(std::uint64_t hash, std::size_t size) {
  return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * size) >> 64);
}
std::uint16_t TagOf(std::uint64_t hash) { return static_cast<std::uint16_t>(hash); }

}  // namespace

std::string_view IndexedKey(const RootChild* child) { return child->origin->Key(*child); }

RootChild* Children::Child(std::uint32_t number) const {
  std::size_t at = 0;
  while (at + 1 < documents_.size() && documents_[at + 1].first <= number) ++at;
  const Numbered& numbered = documents_[at];
  return const_cast<RootChild*>(&(*numbered.loaded)[number - numbered.first]);
}

std::uint32_t Children::Number(const RootChild* child) {
  const auto holds = [child](const std::vector<RootChild>& loaded) {
    return !loaded.empty() && child >= loaded.data() && child < loaded.data() + loaded.size();
  };
  for (const Numbered& numbered : documents_) {
    if (holds(*numbered.loaded)) {
      return numbered.first + static_cast<std::uint32_t>(child - numbered.loaded->data());
    }
  }
  // The first of another document's: its records follow the numbers given so far. A file is read
  // whole below 2 GiB and each record takes a byte of it at least, so the numbers of a target
  // and its source stay below the index's marks.
  const Numbered& last = documents_.back();
  const std::vector<RootChild>& loaded = child->origin->loaded();
  documents_.push_back({&loaded, last.first + static_cast<std::uint32_t>(last.loaded->size())});
  return documents_.back().first + static_cast<std::uint32_t>(child - loaded.data());
}

std::size_t ChildIndex::SlotOf(std::string_view key, std::uint64_t hash) const {
  const std::size_t size = firsts_.size();
  const std::uint16_t tag = TagOf(hash);
  for (std::size_t slot = Reduce(hash, size);; slot = slot + 1 == size ? 0 : slot + 1) {
    const std::uint32_t first = firsts_[slot];
    if (first == kFree) return slot;
    if (first != kErased && tags_[slot] == tag && IndexedKey(children_->Child(first)) == key) {
      return slot;
    }
  }
}

void ChildIndex::Grow(std::size_t count) {
  std::vector<std::uint32_t> old(std::max<std::size_t>(16, count + count / 3), kFree);
  std::vector<std::uint16_t> old_tags(old.size());
  old.swap(firsts_);
  old_tags.swap(tags_);
  used_ = erased_ = 0;
  for (const std::uint32_t first : old) {
    if (first == kFree || first == kErased) continue;
    const std::string_view key = IndexedKey(children_->Child(first));
    const std::uint64_t hash = HashOf(key);
    const std::size_t slot = SlotOf(key, hash);
    firsts_[slot] = first;
    tags_[slot] = TagOf(hash);
    ++used_;
  }
}

void ChildIndex::Reserve(std::size_t count) {
  if (20 * (count + erased_) > 17 * firsts_.size()) Grow(count);
}

RootChild* ChildIndex::First(std::string_view key) const {
  if (firsts_.empty()) return nullptr;
  const std::uint32_t first = firsts_[SlotOf(key, HashOf(key))];
  return first == kFree ? nullptr : children_->Child(first);
}

void ChildIndex::Add(std::string_view key, RootChild* child) {
  // Up to 85% full, counting the slots of erased keys; grown, three quarters full, so that
  // growing is rare however keys come and go.
  if (20 * (used_ + erased_ + 1) > 17 * firsts_.size()) Grow(used_ + 1);
  const std::uint64_t hash = HashOf(key);
  const std::size_t slot = SlotOf(key, hash);
  if (firsts_[slot] == kFree) {
    firsts_[slot] = children_->Number(child);
    tags_[slot] = TagOf(hash);
    ++used_;
    return;
  }
  RootChild* first = children_->Child(firsts_[slot]);
  RootChild*& last = last_.try_emplace(first, first).first->second;
  next_same_[last] = child;
  last = child;
}

void ChildIndex::Remove(std::string_view key, RootChild* child) {
  if (firsts_.empty()) return;
  const std::size_t slot = SlotOf(key, HashOf(key));
  if (firsts_[slot] == kFree) return;
  RootChild* first = children_->Child(firsts_[slot]);
  const auto last = last_.find(first);
  if (last == last_.end()) {  // the key's one child
    if (first != child) return;
    firsts_[slot] = kErased;
    --used_;
    ++erased_;
    return;
  }
  const auto after = next_same_.find(child);
  RootChild* next = after != next_same_.end() ? after->second : nullptr;
  if (after != next_same_.end()) next_same_.erase(after);
  RootChild* const key_last = last->second;
  last_.erase(last);
  if (first == child) {
    // The next child leads the key now, alone or with those after it.
    firsts_[slot] = children_->Number(next);
    if (next != key_last) last_.emplace(next, key_last);
    return;
  }
  RootChild* before = first;
  while (next_same_.at(before) != child) before = next_same_.at(before);
  if (next != nullptr) {
    next_same_[before] = next;
  } else {
    next_same_.erase(before);
  }
  RootChild* const new_last = child == key_last ? before : key_last;
  if (new_last != first) last_.emplace(first, new_last);
}

}  // namespace tavo::xml
