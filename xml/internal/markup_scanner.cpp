#include "xml/internal/markup_scanner.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "xml/internal/layout.h"
#include "xml/internal/references.h"

namespace tavo::xml {
namespace {

constexpr std::size_t npos = std::string_view::npos;

class Scanner {
 public:
  Scanner(std::string_view text, std::span<const std::size_t> element_ends)
      : text_(text), element_ends_(element_ends) {}

  std::optional<RootMarkup> Scan() {
    RootMarkup markup;
    if (!SkipProlog()) return std::nullopt;
    markup.root_begin = pos_;
    bool self_closing = false;
    if (!SkipTag(self_closing)) return std::nullopt;
    markup.start_tag_end = pos_;
    markup.self_closing = self_closing;
    if (self_closing) {
      markup.content_end = markup.root_end = pos_;
      return markup;
    }
    if (!ScanContent(markup)) return std::nullopt;
    return markup;
  }

 private:
  bool StartsWith(std::string_view prefix) const {
    return text_.compare(pos_, prefix.size(), prefix) == 0;
  }

  // At an `opener`: moves past the next `terminator` after it; false if there is none. The search
  // starts behind the opener, whose own characters may look like a terminator ("<!--->").
  bool SkipPast(std::string_view opener, std::string_view terminator) {
    const std::size_t found = text_.find(terminator, pos_ + opener.size());
    if (found == npos) return false;
    pos_ = found + terminator.size();
    return true;
  }

  // Where the first `c` at or after pos_ is, or npos. The last one found stays known until the
  // scan passes it, so that no search covers a byte twice however the searches interleave.
  std::size_t Next(std::size_t& known, char c) {
    if (known != npos && known < pos_) known = text_.find(c, pos_);
    return known;
  }

  // At a quote: moves past the quote that closes it.
  bool SkipQuoted() {
    const char quote = text_[pos_];
    ++pos_;
    const std::size_t close = Next(quote == '"' ? next_double_ : next_single_, quote);
    if (close == npos) return false;
    pos_ = close + 1;
    return true;
  }

  bool SkipDoctype() {
    pos_ += 9;  // <!DOCTYPE
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        if (!SkipQuoted()) return false;
      } else if (c == '[') {
        ++pos_;
        if (!SkipInternalSubset()) return false;
      } else if (c == '>') {
        ++pos_;
        return true;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  bool SkipInternalSubset() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ']') {
        ++pos_;
        return true;
      }
      if (c == '"' || c == '\'') {
        if (!SkipQuoted()) return false;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("<!--", "-->")) return false;
      } else if (StartsWith("<?")) {
        if (!SkipPast("<?", "?>")) return false;
      } else {
        ++pos_;
      }
    }
    return false;
  }

  bool SkipProlog() {
    while (pos_ < text_.size()) {
      if (IsXmlSpace(text_[pos_])) {
        ++pos_;
      } else if (StartsWith("<?")) {
        if (!SkipPast("<?", "?>")) return false;
      } else if (StartsWith("<!--")) {
        if (!SkipPast("<!--", "-->")) return false;
      } else if (StartsWith("<!DOCTYPE")) {
        if (!SkipDoctype()) return false;
      } else {
        return text_[pos_] == '<';
      }
    }
    return false;
  }

  // At a '<' that opens a start tag: moves past its '>', the first outside quotes.
  bool SkipTag(bool& self_closing) {
    ++pos_;
    for (;;) {
      const std::size_t close = Next(next_close_, '>');
      if (close == npos) return false;
      const std::size_t quote = std::min(Next(next_double_, '"'), Next(next_single_, '\''));
      if (quote > close) {
        self_closing = text_[close - 1] == '/';
        pos_ = close + 1;
        return true;
      }
      pos_ = quote;
      if (!SkipQuoted()) return false;
    }
  }

  // Adjacent text, and adjacent CDATA sections, are one node each to the parser.
  void AddSpan(RootMarkup& markup, MarkupKind kind, std::size_t begin) {
    auto& children = markup.children;
    const bool merges = kind == MarkupKind::kText || kind == MarkupKind::kCData;
    if (merges && !children.empty() && children.back().kind == kind &&
        children.back().end == begin) {
      children.back().end = pos_;
    } else {
      children.push_back({kind, begin, pos_});
    }
  }
  void AddText(RootMarkup& markup, std::size_t begin) { AddSpan(markup, MarkupKind::kText, begin); }

  // The root's content, up to one past its end tag.
  bool ScanContent(RootMarkup& markup) {
    while (pos_ < text_.size()) {
      const std::size_t begin = pos_;
      if (text_[pos_] == '<') {
        if (!Markup(markup, begin)) return false;
        if (depth_ == 0) {
          markup.content_end = begin;
          markup.root_end = pos_;
          return true;
        }
      } else if (depth_ > 1) {
        // Inside a child, text and references are part of it.
        pos_ = text_.find('<', pos_);
        if (pos_ == npos) return false;
      } else if (!TextOrReference(markup, begin)) {
        return false;
      }
    }
    return false;
  }

  // At a '<' of the content: moves past the markup it opens, and records it where it is a node
  // directly inside the root or ends one. The character after the '<' tells markup apart.
  bool Markup(RootMarkup& markup, std::size_t begin) {
    const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
    MarkupKind kind;
    if (next == '!' && StartsWith("<!--")) {
      if (!SkipPast("<!--", "-->")) return false;
      kind = MarkupKind::kComment;
    } else if (next == '!' && StartsWith("<![CDATA[")) {
      if (!SkipPast("<![CDATA[", "]]>")) return false;
      kind = MarkupKind::kCData;
    } else if (next == '?') {
      if (!SkipPast("<?", "?>")) return false;
      kind = MarkupKind::kProcessingInstruction;
    } else if (next == '/') {
      if (!SkipPast("</", ">")) return false;
      if (--depth_ == 1) markup.children.push_back({MarkupKind::kElement, element_begin_, pos_});
      return true;
    } else {
      if (depth_ == 1 && !element_ends_.empty()) return TakeElementEnd(markup, begin);
      bool self_closing = false;
      if (!SkipTag(self_closing)) return false;
      if (depth_ == 1 && self_closing)
        markup.children.push_back({MarkupKind::kElement, begin, pos_});
      if (depth_ == 1 && !self_closing) element_begin_ = begin;
      if (!self_closing) ++depth_;
      return true;
    }
    if (depth_ == 1) AddSpan(markup, kind, begin);
    return true;
  }

  // At the start tag of an element directly inside the root, whose end is known: moves there.
  bool TakeElementEnd(RootMarkup& markup, std::size_t begin) {
    if (elements_ == element_ends_.size()) return false;
    const std::size_t end = element_ends_[elements_++];
    if (end <= begin + 2 || end > text_.size() || text_[end - 1] != '>') return false;
    pos_ = end;
    markup.children.push_back({MarkupKind::kElement, begin, pos_});
    return true;
  }

  // At text or a reference directly inside the root: moves past it. Character references and
  // those to predefined entities are text.
  bool TextOrReference(RootMarkup& markup, std::size_t begin) {
    if (text_[pos_] == '&') {
      const std::optional<WrittenReference> reference = ReferenceAt(text_, pos_);
      if (!reference) return false;
      pos_ = reference->end;
      if (reference->body.empty() || reference->stands_for_a_character()) {
        AddText(markup, begin);
      } else {
        markup.children.push_back({MarkupKind::kEntityReference, begin, pos_});
      }
      return true;
    }
    const std::size_t next = text_.find_first_of("<&", pos_);
    if (next == npos) return false;
    pos_ = next;
    AddText(markup, begin);
    return true;
  }

  std::string_view text_;
  std::span<const std::size_t> element_ends_;
  std::size_t elements_ = 0;  // directly inside the root, scanned so far
  std::size_t pos_ = 0;
  // The next '>', '"' and '\'' known, at or after pos_ while pos_ has not passed them.
  std::size_t next_close_ = 0, next_double_ = 0, next_single_ = 0;
  int depth_ = 1;                  // elements open, the root included
  std::size_t element_begin_ = 0;  // of the child being scanned, while depth_ > 1
};
}  // namespace

std::optional<RootMarkup> ScanRootMarkup(std::string_view text,
                                         std::span<const std::size_t> element_ends) {
  return Scanner(text, element_ends).Scan();
}

std::optional<std::size_t> AttributeValueAt(std::string_view element, std::string_view name) {
  std::size_t pos = StartTagNameEnd(element, 0);
  while (pos < element.size()) {
    while (pos < element.size() && IsXmlSpace(element[pos])) ++pos;
    if (pos >= element.size() || element[pos] == '/' || element[pos] == '>') return std::nullopt;
    const std::size_t name_begin = pos;
    while (pos < element.size() && element[pos] != '=' && !IsXmlSpace(element[pos])) ++pos;
    const std::string_view written = element.substr(name_begin, pos - name_begin);
    while (pos < element.size() && element[pos] != '\'' && element[pos] != '"') ++pos;
    if (pos >= element.size()) return std::nullopt;
    const std::size_t value = pos + 1;
    pos = element.find(element[pos], value);
    if (pos == std::string_view::npos) return std::nullopt;
    if (written == name) return value;
    ++pos;
  }
  return std::nullopt;
}

std::optional<std::size_t> LiteralSectionEnd(std::string_view text, std::size_t at) {
  constexpr std::pair<std::string_view, std::string_view> kLiteral[] = {
      {"<!--", "-->"}, {"<?", "?>"}, {"<![CDATA[", "]]>"}};
  const std::string_view rest = text.substr(at);
  for (const auto& [open, close] : kLiteral) {
    if (!rest.starts_with(open)) continue;
    const std::size_t end = rest.find(close, open.size());
    return end == std::string_view::npos ? text.size() : at + end + close.size();
  }
  return std::nullopt;
}

std::size_t StartTagNameEnd(std::string_view text, std::size_t tag_begin) {
  std::size_t pos = tag_begin + 1;
  while (pos < text.size() && !IsXmlSpace(text[pos]) && text[pos] != '/' && text[pos] != '>') ++pos;
  return pos;
}

}  // namespace tavo::xml
