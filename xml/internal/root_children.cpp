// The edits of a root's children and their lookup by name: the only edits there are.
#include <vector>

#include "xml/internal/document.h"
#include "xml/internal/layout.h"

namespace tavo::xml {
namespace {

// Layout text as a reader gets it.
std::string LayoutText(const RootChild* child) {
  const std::string_view span = child->origin->Span(*child);
  if (child->made) return std::string(span);
  return WhitespaceContent(span);
}

// Of the run of text that ends with `last`: the line break and indentation at its end that put
// the root's end tag on a line of its own, as layout after a new last element; else nothing.
std::string LineOfEndTag(const RootChild* last) {
  std::string trailing;
  for (const RootChild* c = last; RootSiblings::IsText(c); c = c->prev) {
    const std::string_view span = c->origin->Span(*c);
    const std::size_t kept = span.find_last_not_of(" \t\r\n");
    trailing.insert(0, span.substr(kept == std::string_view::npos ? 0 : kept + 1));
    if (kept != std::string_view::npos) break;
  }
  const std::size_t line_break = trailing.find_last_of("\r\n");
  if (line_break == std::string::npos) return "";
  return "\n" + trailing.substr(line_break + 1);
}

}  // namespace

bool Document::NameIs(const RootChild* child, std::string_view name) const {
  const std::string_view span = child->origin->Span(*child);
  return span.substr(1, StartTagNameEnd(span, 0) - 1) == name;
}

bool Document::IsLayoutHere(const RootChild* child) const {
  return child != nullptr && !preserve_space_ && RootSiblings::IsWhitespace(child) &&
         !RunHoldsText(child);
}

// As IsLayout walks the run, but a walk stops at whitespace already known to stand in a run with
// text, and what it passes on the way to text is known so from then on: the run that removals
// leave after text is walked once, not once a removal.
bool Document::RunHoldsText(const RootChild* child) const {
  if (in_text_run_.contains(child)) return true;
  for (const bool forward : {false, true}) {
    const auto step = [forward](const RootChild* c) { return forward ? c->next : c->prev; };
    for (const RootChild* c = step(child); RootSiblings::IsText(c); c = step(c)) {
      if (RootSiblings::IsWhitespace(c) && !in_text_run_.contains(c)) continue;
      for (const RootChild* passed = child; passed != c; passed = step(passed)) {
        in_text_run_.insert(passed);
      }
      return true;
    }
  }
  return false;
}

// What is known of whitespace in runs with text holds while runs only gain nodes and join, as
// the edits make them: an element is appended after the last text or into layout, and only
// elements and layout leave. Were a run with text split, or its text to leave, nothing known
// would be kept.
void Document::ForgetRunsAround(const RootChild* child) {
  if (in_text_run_.empty()) return;
  if (RootSiblings::IsWhitespace(child)) {
    // It may have stood in another run before.
    in_text_run_.erase(child);
  } else if (!RootSiblings::IsText(child) && RootSiblings::IsText(child->prev) &&
             RootSiblings::IsText(child->next)) {
    in_text_run_.clear();
  }
}

void Document::LinkBefore(RootChild* before, RootChild* child) {
  child->next = before;
  if (before == nullptr) {
    child->prev = last_;
    if (last_ != nullptr) {
      last_->next = child;
    } else {
      first_ = child;
    }
    last_ = child;
  } else {
    child->prev = before->prev;
    if (before->prev != nullptr) {
      before->prev->next = child;
    } else {
      first_ = child;
    }
    before->prev = child;
  }
  ForgetRunsAround(child);
  if (child->held) set_->held[child].home = this;
}

void Document::Unlink(RootChild* child) {
  if (RootSiblings::IsText(child) && !RootSiblings::IsWhitespace(child)) in_text_run_.clear();
  if (child->prev != nullptr) {
    child->prev->next = child->next;
  } else {
    first_ = child->next;
  }
  if (child->next != nullptr) {
    child->next->prev = child->prev;
  } else {
    last_ = child->prev;
  }
  child->prev = child->next = nullptr;
  if (child->held) set_->held[child].home = nullptr;
}

RootChild* Document::NewLayout(std::string text) {
  RootChild& child = made_.emplace_back();
  child.origin = this;
  child.kind = MarkupKind::kText;
  child.made = child.whitespace_only = true;
  text = CopiedLayout(std::move(text));
  // Appended projects are laid out alike: their layout is kept once.
  if (made_texts_.empty() || made_texts_.back() != text) made_texts_.push_back(std::move(text));
  child.begin = static_cast<std::uint32_t>(made_texts_.size() - 1);
  return &child;
}

void Document::UnlinkWithLayout(RootChild* child) {
  RootChild* layout = IsLayoutHere(child->prev) ? child->prev : nullptr;
  // What layout leaves is remembered by the node that follows, after what left before the layout
  // and the child themselves, in the order it stood.
  std::string dropped;
  auto take_note = [this, &dropped](const RootChild* of) {
    if (const auto before = dropped_before_.find(of); before != dropped_before_.end()) {
      dropped += before->second;
      dropped_before_.erase(before);
    }
  };
  if (layout != nullptr) {
    take_note(layout);
    // Layout an edit made is no text of the file: nothing of it is to be kept.
    if (!layout->made) dropped += LayoutText(layout);
  }
  take_note(child);
  // Projects appended ahead of the layout that leads to the end tag stand after it in the order
  // of the root's children: that layout is what follows a child just before them.
  RootChild* const next = child->next;
  const bool after_text = layout == nullptr && RootSiblings::IsText(child->prev);
  const bool before_appended = next != nullptr && next == appended_;
  RootChild* const follower = before_appended ? tail_ : next;
  // Layout that left from before the last child is noted for the end of the root (null).
  if (!dropped.empty() && holds_text_) {
    dropped_before_[follower].insert(0, dropped);
  }
  if (appended_ != nullptr && (appended_ == child || appended_ == layout)) {
    appended_ = next == tail_ ? nullptr : next;
  }
  Unindex(child);
  Unlink(child);
  if (layout != nullptr) Unlink(layout);
  if (before_appended && after_text) {
    // That layout now runs into text: it is the text's, and stands with it ahead of the
    // appended projects, which the end tag follows on a line of its own again.
    Unlink(tail_);
    LinkBefore(appended_, tail_);
    const std::string closing = LineOfEndTag(tail_);
    if (!closing.empty()) LinkBefore(nullptr, NewLayout(closing));
    tail_ = appended_ = nullptr;
  }
  edited_ = true;
}

void Document::AppendAsLast(RootChild* child) {
  RootChild* tail = IsLayoutHere(last_) ? last_ : nullptr;
  // The project is laid out as the last element before it, or where the root holds none, as
  // the last comment, instruction or reference to markup, each on a line of its own.
  RootChild* last_element = nullptr;
  RootChild* last_markup = nullptr;
  for (RootChild* c = last_; c != nullptr && last_element == nullptr; c = c->prev) {
    if (c->kind == MarkupKind::kElement) last_element = c;
    if (last_markup == nullptr && !RootSiblings::IsText(c)) last_markup = c;
  }
  if (last_element == nullptr && last_markup != nullptr && IsLayoutHere(last_markup->prev)) {
    last_element = last_markup;
  }
  std::string separator;
  std::string closing;
  if (RootSiblings::IsText(last_) && tail == nullptr) {
    // Text ends the root: the whitespace at its end is its own, so the project follows it as it
    // stands, and where that whitespace put the end tag on a line of its own, it keeps it.
    if (!preserve_space_) closing = LineOfEndTag(last_);
  } else if (last_element != nullptr) {
    if (IsLayoutHere(last_element->prev)) {
      separator = LayoutText(last_element->prev);
    }
  } else if (!one_line_ && (first_ == nullptr || first_ == tail)) {
    const std::string indent(IndentationBefore(text_, root_begin_));
    separator = "\n" + indent + IndentUnit(text_);
    if (tail == nullptr) closing = "\n" + indent;
  }
  if (tail != tail_) {
    tail_ = tail;
    appended_ = nullptr;
  }
  RootChild* first = child;
  if (!separator.empty()) {
    first = NewLayout(separator);
    LinkBefore(tail, first);
  }
  LinkBefore(tail, child);
  if (appended_ == nullptr && tail != nullptr) appended_ = first;
  // Layout that left from the end of the root stood before what is appended now.
  if (const auto at_end = dropped_before_.find(nullptr); at_end != dropped_before_.end()) {
    dropped_before_[first].insert(0, at_end->second);
    dropped_before_.erase(at_end);
  }
  Index(child);
  if (!closing.empty()) LinkBefore(nullptr, NewLayout(closing));
  edited_ = true;
}

void Document::RestoreDroppedLayout() {
  for (auto& [child, dropped] : dropped_before_) {
    // Every child noted here stands here: one that leaves takes its note along. Before an
    // element too the layout may run into text, that before it.
    bool text_before = false;
    for (const RootChild* c = child != nullptr ? child->prev : last_;
         RootSiblings::IsText(c) && !text_before; c = c->prev) {
      text_before = !RootSiblings::IsWhitespace(c);
    }
    bool text_after = false;
    for (const RootChild* c = child; RootSiblings::IsText(c) && !text_after; c = c->next) {
      text_after = !RootSiblings::IsWhitespace(c);
    }
    // Whitespace that would run into text on either side is that text's.
    if (text_before || text_after) {
      LinkBefore(const_cast<RootChild*>(child), NewLayout(dropped));
    }
  }
  dropped_before_.clear();
}

RootChild* Document::Find(std::string_view element_name, std::string_view key) {
  // Built on the first lookup and kept exact by every edit, so a run costs one pass over the
  // children rather than one per lookup.
  auto found = index_.find(std::string(element_name));
  if (found == index_.end()) {
    found = index_.emplace(std::string(element_name), ChildIndex(numbers_)).first;
    std::vector<RootChild*> named;
    for (RootChild* child = first_; child != nullptr; child = child->next) {
      if (child->kind == MarkupKind::kElement && child->key != ReadNode::kNoKey &&
          NameIs(child, element_name)) {
        named.push_back(child);
      }
    }
    found->second.Reserve(named.size());
    for (RootChild* child : named) {
      found->second.Add(child->origin->Key(*child), child);
      child->indexed = true;
    }
  }
  return found->second.First(key);
}

void Document::Index(RootChild* child) {
  if (child->kind != MarkupKind::kElement || child->key == ReadNode::kNoKey) return;
  for (auto& [name, index] : index_) {
    if (!NameIs(child, name)) continue;
    index.Add(child->origin->Key(*child), child);
    child->indexed = true;
  }
}

void Document::Unindex(RootChild* child) {
  if (!child->indexed) return;
  child->indexed = false;
  for (auto& [name, index] : index_) {
    if (NameIs(child, name)) index.Remove(child->origin->Key(*child), child);
  }
}

}  // namespace tavo::xml
