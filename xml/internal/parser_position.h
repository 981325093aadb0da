// Where the parser stands in the document it reads: the one account of positions from which the
// reader learns where each node directly inside the root ends, and whether a reference it is
// told of stands in a start tag. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_PARSER_POSITION_H_
#define TAVO_XML_INTERNAL_PARSER_POSITION_H_

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavo::xml {

class ParserPosition {
 public:
  explicit ParserPosition(xmlParserCtxtPtr ctxt) : ctxt_(ctxt) {}

  // Whether the parser reads the file's bytes as they are, so that its positions are offsets
  // in the file.
  bool InFileBytes() const;
  // The offset in the file where the parser stands; 0 where it reads converted text.
  std::uint32_t InFile() const;

  // An event of the document is over: what follows begins here. Every event ends so, inline.
  void EventEnded() {
    event_end_ = InText();
    event_input_ = ctxt_->input;
  }
  // Whether the parser stands in a start tag: a '<' has come since the last event, which text
  // never holds. A tag's '<' is still in the parser's buffer while its attributes are read.
  bool InStartTag() const;
  // The text since the last event, as far as the parser still holds it: once a start tag is
  // read, the tag.
  std::string_view SinceEvent() const;
  // Where `value`, an attribute value of a start tag of the document itself as the parser hands
  // it over, begins in the file: where the parser gave it as written, between its quotes, from
  // the file's bytes it holds. Nothing where it made the value anew (references, characters it
  // does not pass as they are), trimmed it, or reads converted text.
  std::optional<std::uint32_t> WrittenAt(std::string_view value) const;

 private:
  // Where the parser stands in the text it reads, after any conversion.
  std::size_t InText() const {
    const xmlParserInputPtr input = ctxt_->input;
    return input->consumed + static_cast<std::size_t>(input->cur - input->base);
  }

  xmlParserCtxtPtr ctxt_;
  std::size_t event_end_ = 0;
  xmlParserInputPtr event_input_ = nullptr;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_PARSER_POSITION_H_
