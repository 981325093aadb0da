/*
 * Reads line ends and indentation out of a document's text and turns whitespace into what the
 * parser makes of it. The functions share no state. WhitespaceContent keeps a carriage return that
 * was written as a reference, and CopiedLayout turns such a return into a line feed.
 */
#include "xml/internal/layout.h"

#include <optional>

#include "xml/internal/references.h"

namespace tavo::xml {

LineEnds LearnLineEnds(std::string_view text) {
  const std::size_t lf = text.find('\n');
  // The first line feed decides for the whole text, so "a\r\nb\nc" gives "\r\n". Testing lf > 0
  // keeps text[lf - 1] in range when the text opens with a line feed.
  if (lf != std::string_view::npos) return {lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n"};
  if (text.find('\r') != std::string_view::npos) return {"\r"};
  return {"\n", true};
}

std::string IndentUnit(std::string_view text) {
  std::size_t fewest_spaces = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos;
       lf = text.find('\n', lf + 1)) {
    std::size_t i = lf + 1;
    if (i < text.size() && text[i] == '\t') return "\t";
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t spaces = i - lf - 1;
    // Only spaces that run up to a '<' count, so wrapped text and blank lines leave the minimum
    // alone. Zero means none found yet.
    if (spaces > 0 && i < text.size() && text[i] == '<' &&
        (fewest_spaces == 0 || spaces < fewest_spaces)) {
      fewest_spaces = spaces;
    }
  }
  return std::string(fewest_spaces == 0 ? 2 : fewest_spaces, ' ');
}

std::string_view IndentationBefore(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  const std::size_t line_start = before.find_last_of("\r\n");
  const std::string_view indent =
      line_start == std::string_view::npos ? before : before.substr(line_start + 1);
  return indent.find_first_not_of(" \t") == std::string_view::npos ? indent : "";
}

std::string WhitespaceContent(std::string_view span) {
  std::string content;
  for (std::size_t i = 0; i < span.size(); ++i) {
    const char c = span[i];
    if (c == '\r') {
      content += '\n';
      if (i + 1 < span.size() && span[i + 1] == '\n') ++i;
    } else if (c == '&') {
      // "&#32;", "&#x9;" and the like: whitespace text holds no other reference. Anything else
      // is kept as it stands, which no whitespace compares equal to.
      const std::optional<WrittenReference> reference = ReferenceAt(span, i);
      const std::optional<char32_t> code_point =
          reference ? CharacterReference(reference->body) : std::nullopt;
      if (!code_point || *code_point > 0x7F) {
        content += c;
        continue;
      }
      content += static_cast<char>(*code_point);
      // The loop's ++i then lands on the byte after the reference.
      i = reference->end - 1;
    } else {
      content += c;
    }
  }
  return content;
}

std::string CopiedLayout(std::string content) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < content.size(); ++i) {
    // Skipping the '\r' of a pair leaves its '\n' to be copied next. As kept never passes i,
    // writing in place overwrites no unread byte.
    if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') continue;
    content[kept++] = content[i] == '\r' ? '\n' : content[i];
  }
  content.resize(kept);
  return content;
}

}  // namespace tavo::xml
