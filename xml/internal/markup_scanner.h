// Byte spans of a document's root element and of the nodes directly inside it.
//
// The scanner reads text that the XML parser has already accepted as well-formed, so it only has
// to find boundaries, never to judge them. Saving splices these spans: what a run did not touch is
// written back as the very bytes that were read.
#ifndef TAVO_XML_INTERNAL_MARKUP_SCANNER_H_
#define TAVO_XML_INTERNAL_MARKUP_SCANNER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tavo::xml {

enum class MarkupKind : std::uint8_t {
  kElement,
  kText,
  kComment,
  kProcessingInstruction,
  kCData,
  kEntityReference
};

struct MarkupSpan {
  MarkupKind kind;
  std::size_t begin;  // first byte
  std::size_t end;    // one past the last byte
};

struct RootMarkup {
  std::size_t root_begin = 0;     // the '<' of the root's start tag
  std::size_t start_tag_end = 0;  // one past the start tag's '>'
  bool self_closing = false;      // written as <root .../>
  std::size_t content_end = 0;    // the '<' of the end tag; start_tag_end when self-closing
  std::size_t root_end = 0;       // one past the end tag's '>'
  // The root's children in document order. A run of character data, character references and
  // predefined entity references is one text span, as the parser merges it into one text node.
  std::vector<MarkupSpan> children;
};

// Spans of `text`, UTF-8 without a byte-order mark; nullopt if the text does not look like a
// well-formed document after all. Where `element_ends` says where each element directly inside
// the root ends, in order, the scan takes that for its end rather than reading its content.
std::optional<RootMarkup> ScanRootMarkup(std::string_view text,
                                         std::span<const std::size_t> element_ends = {});

// Offset one past the element name of the start tag that begins at `tag_begin`.
std::size_t StartTagNameEnd(std::string_view text, std::size_t tag_begin);

// Where a comment, an instruction or a CDATA section opens at `at` of `text`: the offset one past
// its close (the end of `text` where nothing closes it), as its content is no markup. Nothing
// where none opens there.
std::optional<std::size_t> LiteralSectionEnd(std::string_view text, std::size_t at);

// Where the value of the attribute `name` (qualified as written) starts in the well-formed
// element that `element` starts with: one past its opening quote. Nothing where its start tag
// does not write that attribute.
std::optional<std::size_t> AttributeValueAt(std::string_view element, std::string_view name);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_MARKUP_SCANNER_H_
