#include "xml/internal/text_codec.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

namespace tavo::xml {
namespace {

struct BufferFree {
  void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

struct ParserFree {
  void operator()(xmlParserCtxtPtr ctxt) const { xmlFreeParserCtxt(ctxt); }
};
using ParserPtr = std::unique_ptr<xmlParserCtxt, ParserFree>;

struct EncoderClose {
  void operator()(xmlCharEncodingHandlerPtr handler) const { xmlCharEncCloseFunc(handler); }
};
using EncoderPtr = std::unique_ptr<xmlCharEncodingHandler, EncoderClose>;

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsUtf8Name(std::string_view name) {
  return (name.size() == 5 && StartsWithIgnoringCase(name, "UTF-8")) ||
         (name.size() == 4 && StartsWithIgnoringCase(name, "UTF8"));
}

bool Transcode(const std::string& encoding, bool to_utf8, std::string_view in, std::string& out) {
  constexpr std::size_t kPiece = 1 << 20;
  const EncoderPtr encoder(xmlFindCharEncodingHandler(encoding.c_str()));
  const xmlCharEncodingHandlerPtr handler = encoder.get();
  if (handler == nullptr) return false;
  const BufferPtr input(xmlBufferCreateSize(kPiece + 8));
  const BufferPtr output(xmlBufferCreateSize(2 * kPiece));
  bool ok = input != nullptr && output != nullptr;
  out.clear();
  std::size_t fed = 0;
  while (ok && (fed < in.size() || xmlBufferLength(input.get()) > 0)) {
    if (fed < in.size()) {
      std::size_t n = std::min(kPiece, in.size() - fed);
      // A converter from UTF-8 must see whole characters.
      while (!to_utf8 && fed + n < in.size() &&
             (static_cast<unsigned char>(in[fed + n]) & 0xC0) == 0x80) {
        --n;
      }
      ok = xmlBufferAdd(input.get(), reinterpret_cast<const xmlChar*>(in.data() + fed),
                        static_cast<int>(n)) == 0;
      fed += n;
    }
    const int before = xmlBufferLength(input.get());
    const int result = to_utf8 ? xmlCharEncInFunc(handler, output.get(), input.get())
                               : xmlCharEncOutFunc(handler, output.get(), input.get());
    out.append(reinterpret_cast<const char*>(xmlBufferContent(output.get())),
               static_cast<std::size_t>(xmlBufferLength(output.get())));
    xmlBufferEmpty(output.get());
    constexpr int kPartialInput = -3;  // the input ends inside a character
    if (result < 0 && result != kPartialInput) ok = false;
    if (fed == in.size() && xmlBufferLength(input.get()) == before) ok = false;
  }
  return ok;
}

bool IsUnicodeEncoding(const std::string& encoding) {
  return encoding.empty() || StartsWithIgnoringCase(encoding, "UTF-") ||
         StartsWithIgnoringCase(encoding, "UCS-");
}

namespace {

// Whether `encoding` holds `character` (UTF-8) as itself rather than as a reference.
bool Encodes(const std::string& encoding, std::string_view character) {
  std::string encoded;
  std::string back;
  return Transcode(encoding, false, character, encoded) &&
         Transcode(encoding, true, encoded, back) && back == character;
}

}  // namespace

std::string SplitCDataForEncoding(std::string_view piece, const std::string& encoding) {
  std::unordered_map<std::string, bool> known;
  auto encodes = [&](std::string_view character) {
    auto found = known.find(std::string(character));
    if (found == known.end()) {
      found = known.emplace(std::string(character), Encodes(encoding, character)).first;
    }
    return found->second;
  };
  constexpr std::string_view kOpen = "<![CDATA[";
  std::string out;
  std::size_t done = 0;
  for (std::size_t open = piece.find(kOpen); open != std::string_view::npos;
       open = piece.find(kOpen, done)) {
    const std::size_t close = piece.find("]]>", open);
    if (close == std::string_view::npos) break;
    out.append(piece.substr(done, open + kOpen.size() - done));
    for (std::size_t i = open + kOpen.size(); i < close;) {
      const auto lead = static_cast<unsigned char>(piece[i]);
      const std::size_t length = lead < 0x80 ? 1 : Utf8SequenceLength(lead);
      const std::string_view character = piece.substr(i, length);
      if (lead >= 0x80 && !encodes(character)) {
        out += "]]>";
        out += character;  // a reference once encoded
        out += "<![CDATA[";
      } else {
        out.append(character);
      }
      i += length;
    }
    done = close;
  }
  out.append(piece.substr(done));
  return out;
}

std::optional<std::string_view> DecodeText(std::string_view bytes, const std::string& encoding,
                                           std::string& decoded, TextFrame& frame) {
  std::string_view text = bytes;
  if (!encoding.empty()) {
    // A UTF-8 byte-order mark may stand before a declaration of another encoding; it is kept
    // as it was and the rest decoded as declared.
    if (text.starts_with(kUtf8ByteOrderMark)) {
      frame.raw_prefix = kUtf8ByteOrderMark;
      text.remove_prefix(kUtf8ByteOrderMark.size());
    }
    if (!Transcode(encoding, true, text, decoded)) return std::nullopt;
    text = decoded;
  }
  if (text.starts_with(kUtf8ByteOrderMark)) {
    frame.byte_order_mark = kUtf8ByteOrderMark;
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  return text;
}

}  // namespace tavo::xml
