// The layout of a document's text: how it breaks lines and indents, and the whitespace that an
// edit copies from it. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_LAYOUT_H_
#define TAVO_XML_INTERNAL_LAYOUT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::xml {

// The whitespace of XML: space, tab, line feed, carriage return.
inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct LineEnds {
  std::string_view line_end = "\n";  // "\r\n" or "\r" where the file breaks lines so
  bool one_line = false;             // the file holds no line break at all
};
LineEnds LearnLineEnds(std::string_view text);

// The whitespace that one level of indentation adds in `text`: a tab, else the fewest spaces
// that indent an element, else two.
std::string IndentUnit(std::string_view text);

// The whitespace before offset `at` on its line, or nothing if something else stands there.
std::string_view IndentationBefore(std::string_view text, std::size_t at);

// What the parser reads from `span`, text of whitespace only: line ends as LF, character
// references as the characters they stand for.
std::string WhitespaceContent(std::string_view span);

// Layout the edit makes, copied from layout that was read: a carriage return there came from a
// reference (the parser turns line ends into LF), and written as it is would read back as a line
// feed, so the copy breaks lines with LF alone, which a save writes as the file's line end.
std::string CopiedLayout(std::string content);

// Whether `node`, among its siblings, is layout: text of whitespace only where whitespace is not
// preserved, and only where all the text it runs into is whitespace too, since text next to text
// reads as one and whitespace inside it is part of what it says. One rule for the root's children
// and for the nodes of the trees below them; `Siblings` tells how to step and what a node is
// (IsText, IsWhitespace, Prev, Next). A document asks it of the root's children its own way, which
// remembers the whitespace its walks found in runs with text (Document::IsLayoutHere).
template <typename Siblings, typename NodePointer>
bool IsLayout(NodePointer node, bool preserve_space) {
  if (node == nullptr || preserve_space || !Siblings::IsWhitespace(node)) return false;
  for (NodePointer n = Siblings::Prev(node); Siblings::IsText(n); n = Siblings::Prev(n)) {
    if (!Siblings::IsWhitespace(n)) return false;
  }
  for (NodePointer n = Siblings::Next(node); Siblings::IsText(n); n = Siblings::Next(n)) {
    if (!Siblings::IsWhitespace(n)) return false;
  }
  return true;
}

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_LAYOUT_H_
