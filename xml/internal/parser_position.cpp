#include "xml/internal/parser_position.h"

namespace tavo::xml {

bool ParserPosition::InFileBytes() const {
  const xmlParserInputPtr input = ctxt_->input;
  return input->buf == nullptr || input->buf->encoder == nullptr;
}

std::uint32_t ParserPosition::InFile() const {
  return InFileBytes() ? static_cast<std::uint32_t>(InText()) : 0;
}

std::size_t ParserPosition::InText() const {
  const xmlParserInputPtr input = ctxt_->input;
  return input->consumed + static_cast<std::size_t>(input->cur - input->base);
}

void ParserPosition::EventEnded() {
  event_end_ = InText();
  event_input_ = ctxt_->input;
}

std::string_view ParserPosition::SinceEvent() const {
  const xmlParserInputPtr input = ctxt_->input;
  if (input != event_input_ || input->base == nullptr) return {};
  const std::size_t held_from = input->consumed;
  const xmlChar* from = input->base + (event_end_ > held_from ? event_end_ - held_from : 0);
  if (from > input->cur) return {};
  return std::string_view(reinterpret_cast<const char*>(from),
                          static_cast<std::size_t>(input->cur - from));
}

bool ParserPosition::InStartTag() const { return SinceEvent().find('<') != std::string_view::npos; }

}  // namespace tavo::xml
