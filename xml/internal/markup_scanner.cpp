#include "xml/internal/markup_scanner.h"

#include <string_view>

#include "xml/internal/layout.h"

namespace tavo::xml {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsPredefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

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

  bool SkipQuoted() {
    const char quote = text_[pos_];
    const std::size_t close = text_.find(quote, pos_ + 1);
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

  // At a '<' that opens a start tag: moves past its '>'.
  bool SkipTag(bool& self_closing) {
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"' || c == '\'') {
        if (!SkipQuoted()) return false;
      } else if (c == '>') {
        self_closing = text_[pos_ - 1] == '/';
        ++pos_;
        return true;
      } else {
        ++pos_;
      }
    }
    return false;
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

  bool ScanContent(RootMarkup& markup) {
    int depth = 1;
    std::size_t element_begin = 0;  // of the root child being scanned, while depth > 1
    while (pos_ < text_.size()) {
      const std::size_t begin = pos_;
      const char c = text_[pos_];
      MarkupKind kind;
      if (c == '<') {
        if (StartsWith("<!--")) {
          if (!SkipPast("<!--", "-->")) return false;
          kind = MarkupKind::kComment;
        } else if (StartsWith("<![CDATA[")) {
          if (!SkipPast("<![CDATA[", "]]>")) return false;
          kind = MarkupKind::kCData;
        } else if (StartsWith("<?")) {
          if (!SkipPast("<?", "?>")) return false;
          kind = MarkupKind::kProcessingInstruction;
        } else if (StartsWith("</")) {
          if (!SkipPast("</", ">")) return false;
          --depth;
          if (depth == 0) {
            markup.content_end = begin;
            markup.root_end = pos_;
            return true;
          }
          if (depth == 1) markup.children.push_back({MarkupKind::kElement, element_begin, pos_});
          continue;
        } else {
          bool self_closing = false;
          if (!SkipTag(self_closing)) return false;
          if (depth == 1) {
            if (self_closing) {
              markup.children.push_back({MarkupKind::kElement, begin, pos_});
            } else {
              element_begin = begin;
            }
          }
          if (!self_closing) ++depth;
          continue;
        }
        if (depth == 1) AddSpan(markup, kind, begin);
        continue;
      }
      if (depth > 1) {
        const std::size_t next = text_.find('<', pos_);
        if (next == npos) return false;
        pos_ = next;
        continue;
      }
      if (c == '&') {
        const std::size_t semicolon = text_.find(';', pos_);
        if (semicolon == npos) return false;
        const std::string_view name = text_.substr(pos_ + 1, semicolon - pos_ - 1);
        pos_ = semicolon + 1;
        if (name.empty() || name[0] == '#' || IsPredefinedEntity(name)) {
          AddText(markup, begin);
        } else {
          markup.children.push_back({MarkupKind::kEntityReference, begin, pos_});
        }
        continue;
      }
      const std::size_t next = text_.find_first_of("<&", pos_);
      if (next == npos) return false;
      pos_ = next;
      AddText(markup, begin);
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<RootMarkup> ScanRootMarkup(std::string_view text) { return Scanner(text).Scan(); }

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

std::size_t StartTagNameEnd(std::string_view text, std::size_t tag_begin) {
  std::size_t pos = tag_begin + 1;
  while (pos < text.size() && !IsXmlSpace(text[pos]) && text[pos] != '/' && text[pos] != '>') ++pos;
  return pos;
}

}  // namespace tavo::xml
