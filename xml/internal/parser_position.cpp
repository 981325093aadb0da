/*
 * Turns the parser's sliding input buffer into offsets and views: `consumed` counts what has left
 * the buffer's front, so adding the distance from `base` gives a position in the whole text. The
 * views point into that buffer.
 */
#include "xml/internal/parser_position.h"

#include <functional>

namespace tavo::xml {

bool ParserPosition::InFileBytes() const {
  const xmlParserInputPtr input = ctxt_->input;
  return input->buf == nullptr || input->buf->encoder == nullptr;
}

std::uint32_t ParserPosition::InFile() const {
  return InFileBytes() ? static_cast<std::uint32_t>(InText()) : 0;
}

std::string_view ParserPosition::SinceEvent() const {
  const xmlParserInputPtr input = ctxt_->input;
  if (input != event_input_ || input->base == nullptr) return {};
  const std::size_t held_from = input->consumed;
  // With 100 bytes gone from the buffer and the event's end at 130, the text starts 30 past
  // `base`; an end that has itself left the buffer gives `base`.
  const xmlChar* from = input->base + (event_end_ > held_from ? event_end_ - held_from : 0);
  if (from > input->cur) return {};
  return std::string_view(reinterpret_cast<const char*>(from),
                          static_cast<std::size_t>(input->cur - from));
}

std::optional<std::uint32_t> ParserPosition::WrittenAt(std::string_view value) const {
  const xmlParserInputPtr input = ctxt_->input;
  if (ctxt_->inputNr != 1 || !InFileBytes() || input->base == nullptr) return std::nullopt;
  const auto* begin = reinterpret_cast<const xmlChar*>(value.data());
  // The value may as well be the parser's own copy, anywhere.
  const std::less<const xmlChar*> before;
  // Both comparisons are strict, so that the quotes read below, one byte either side of the value,
  // lie within the buffer.
  if (!before(input->base, begin) || !before(begin + value.size(), input->cur)) {
    return std::nullopt;
  }
  // A value the parser trimmed has a blank where a quote would stand.
  const xmlChar quote = begin[-1];
  if ((quote != '"' && quote != '\'') || begin[value.size()] != quote) return std::nullopt;
  return static_cast<std::uint32_t>(input->consumed +
                                    static_cast<std::size_t>(begin - input->base));
}

bool ParserPosition::InStartTag() const { return SinceEvent().find('<') != std::string_view::npos; }

}  // namespace tavo::xml
