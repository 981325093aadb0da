#include "xml/internal/text_codec.h"

#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/utf8.h"

namespace tavo::xml {
namespace {

struct BufferFree {
  void operator()(xmlBufferPtr buffer) const { xmlBufferFree(buffer); }
};
using BufferPtr = std::unique_ptr<xmlBuffer, BufferFree>;

struct EncoderClose {
  void operator()(xmlCharEncodingHandlerPtr handler) const { xmlCharEncCloseFunc(handler); }
};
using EncoderPtr = std::unique_ptr<xmlCharEncodingHandler, EncoderClose>;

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

namespace {

// Pieces read front to back as one text.
class Joined {
 public:
  explicit Joined(std::span<const std::string_view> pieces) : pieces_(pieces) {
    for (const std::string_view piece : pieces) size_ += piece.size();
  }
  std::size_t size() const { return size_; }
  // The byte at `at`.
  char At(std::size_t at) {
    Reach(at);
    return pieces_[index_][at - piece_begin_];
  }
  // Appends the `n` bytes from `at`.
  bool CopyTo(std::size_t at, std::size_t n, xmlBufferPtr to) {
    while (n > 0) {
      Reach(at);
      const std::string_view piece = pieces_[index_].substr(at - piece_begin_, n);
      if (xmlBufferAdd(to, reinterpret_cast<const xmlChar*>(piece.data()),
                       static_cast<int>(piece.size())) != 0) {
        return false;
      }
      at += piece.size();
      n -= piece.size();
    }
    return true;
  }

 private:
  // Steps to the piece that holds `at`: near the last, as the text is read front to back.
  void Reach(std::size_t at) {
    while (at < piece_begin_) piece_begin_ -= pieces_[--index_].size();
    while (at >= piece_begin_ + pieces_[index_].size()) piece_begin_ += pieces_[index_++].size();
  }

  std::span<const std::string_view> pieces_;
  std::size_t size_ = 0;
  std::size_t index_ = 0;
  std::size_t piece_begin_ = 0;
};

}  // namespace

namespace {

constexpr std::size_t kTranscodedPiece = 1 << 18;

// One of libxml2's converters with its input and output: each step converts what the input
// holds, and leaves a character cut at its end there for the bytes that follow.
class Converter {
 public:
  // `piece`: about how many bytes of input a step takes.
  Converter(const std::string& encoding, bool to_utf8, std::size_t piece)
      : encoder_(xmlFindCharEncodingHandler(encoding.c_str())),
        input_(xmlBufferCreateSize(piece + 8)),
        output_(xmlBufferCreateSize(2 * piece + 8)),
        to_utf8_(to_utf8) {}

  bool ready() const { return encoder_ != nullptr && input_ != nullptr && output_ != nullptr; }
  xmlBufferPtr input() const { return input_.get(); }
  bool holds_input() const { return xmlBufferLength(input_.get()) > 0; }

  // Converts what the input holds into `out`, which stands for the output until the next step;
  // `last`: no input follows it. False where the input is no text of the encoding (or cannot
  // be held), or ends inside a character; what was converted before is still in `out`.
  bool Step(bool last, std::string_view& out) {
    xmlBufferEmpty(output_.get());
    const int before = xmlBufferLength(input_.get());
    const int result = to_utf8_ ? xmlCharEncInFunc(encoder_.get(), output_.get(), input_.get())
                                : xmlCharEncOutFunc(encoder_.get(), output_.get(), input_.get());
    out = std::string_view(reinterpret_cast<const char*>(xmlBufferContent(output_.get())),
                           static_cast<std::size_t>(xmlBufferLength(output_.get())));
    constexpr int kPartialInput = -3;  // the input ends inside a character
    if (result < 0 && result != kPartialInput) return false;
    return !last || xmlBufferLength(input_.get()) != before;
  }

 private:
  const EncoderPtr encoder_;
  const BufferPtr input_, output_;
  const bool to_utf8_;
};

}  // namespace

struct Transcoder::State {
  // Sized to the text where it is smaller than a piece: a single character is converted often.
  State(const std::string& encoding, bool utf8_out, std::span<const std::string_view> in)
      : text(in),
        converter(encoding, utf8_out, std::min(kTranscodedPiece, text.size())),
        to_utf8(utf8_out),
        ok(converter.ready()) {}

  Joined text;
  Converter converter;
  const bool to_utf8;
  bool ok;
  std::size_t fed = 0;
};

Transcoder::Transcoder(const std::string& encoding, bool to_utf8,
                       std::span<const std::string_view> in)
    : state_(std::make_unique<State>(encoding, to_utf8, in)) {}

Transcoder::~Transcoder() = default;

bool Transcoder::Next(std::string_view& piece) {
  State& s = *state_;
  piece = std::string_view();
  while (s.ok && piece.empty() && (s.fed < s.text.size() || s.converter.holds_input())) {
    if (s.fed < s.text.size()) {
      std::size_t n = std::min(kTranscodedPiece, s.text.size() - s.fed);
      // A converter from UTF-8 must see whole characters.
      while (!s.to_utf8 && s.fed + n < s.text.size() &&
             utf8::IsContinuationByte(s.text.At(s.fed + n))) {
        --n;
      }
      s.ok = s.text.CopyTo(s.fed, n, s.converter.input());
      s.fed += n;
    }
    s.ok = s.converter.Step(s.fed == s.text.size(), piece) && s.ok;
  }
  // What was converted before a failure is still given; the failure comes with the next call.
  return s.ok || !piece.empty();
}

bool Transcode(const std::string& encoding, bool to_utf8, std::span<const std::string_view> in,
               const std::function<void(std::string_view)>& emit) {
  Transcoder transcoder(encoding, to_utf8, in);
  std::string_view piece;
  while (transcoder.Next(piece)) {
    if (piece.empty()) return true;
    emit(piece);
  }
  return false;
}

bool Transcode(const std::string& encoding, bool to_utf8, std::string_view in, std::string& out) {
  out.clear();
  return Transcode(encoding, to_utf8, {&in, 1},
                   [&out](std::string_view piece) { out.append(piece); });
}

bool IsUnicodeEncoding(const std::string& encoding) {
  return encoding.empty() || StartsWithIgnoringCase(encoding, "UTF-") ||
         StartsWithIgnoringCase(encoding, "UCS-");
}

bool ShiftsMarkup(const std::string& encoding) {
  for (std::size_t at = 0; at < encoding.size(); ++at) {
    const std::string_view rest = std::string_view(encoding).substr(at);
    if (StartsWithIgnoringCase(rest, "UTF-7") || StartsWithIgnoringCase(rest, "UTF7")) return true;
  }
  return false;
}

namespace {

// Whether `encoding` holds `character` (UTF-8) as itself rather than as a reference. A space
// follows it both ways: a decoder that composes characters (windows-1255, windows-1258) keeps
// the last one back until it sees what follows.
bool Encodes(const std::string& encoding, std::string_view character) {
  const std::string followed = std::string(character) + ' ';
  std::string encoded;
  std::string back;
  return Transcode(encoding, false, followed, encoded) &&
         Transcode(encoding, true, encoded, back) && back == followed;
}

// Walks markup that the parser found well-formed: it only has to find where each part of it
// ends, never to judge it.
class EncodingWalk {
 public:
  EncodingWalk(std::string_view markup, HeldCharacters& held, std::string& out)
      : markup_(markup), held_(held), out_(out) {}

  bool Run(Unwritable& unwritable) {
    out_.clear();
    out_.reserve(markup_.size());
    while (at_ < markup_.size()) {
      bool written = true;
      if (Opens("<!--")) {
        written = Through("-->", "a comment");
      } else if (Opens("<?")) {
        written = Through("?>", "a processing instruction");
      } else if (Opens("<![CDATA[")) {
        CData();
      } else if (Opens("</")) {
        written = Through(">", "a name");
      } else if (Opens("<")) {
        written = StartTag();
      } else {
        Copy(markup_.find('<', at_));  // text: references stand for what is not held
      }
      if (!written) {
        unwritable = unwritable_;
        return false;
      }
    }
    return true;
  }

 private:
  bool Opens(std::string_view opening) const { return markup_.substr(at_).starts_with(opening); }

  // Copies up to `end`, or to the end of the markup; gives false at a character the encoding
  // cannot hold, where `where` says that no reference can stand. Elsewhere such a character is
  // written as a reference, as the encoder writes one it has no bytes for: also one that it
  // would write as the bytes of another (U+00A5 as the backslash of EUC-JP).
  bool Copy(std::size_t end, std::string_view where = {}) {
    end = std::min(end, markup_.size());
    while (at_ < end) {
      const std::string_view character = utf8::CharacterAt(markup_, at_);
      if (!Holds(character)) {
        if (!where.empty()) {
          unwritable_ = {at_, utf8::CodePoint(character), where};
          return false;
        }
        AppendReference(character);
      } else {
        out_.append(character);
      }
      at_ += character.size();
    }
    return true;
  }

  bool Through(std::string_view close, std::string_view where) {
    const std::size_t found = markup_.find(close, at_ + 1);
    return Copy(found == std::string_view::npos ? found : found + close.size(), where);
  }

  bool StartTag() {
    // Names and the spaces between them; attribute values, which may hold references, apart.
    while (at_ < markup_.size() && markup_[at_] != '>') {
      const std::size_t quote = markup_.find_first_of("'\">", at_);
      if (!Copy(quote, "a name")) return false;
      if (quote == std::string_view::npos || markup_[quote] == '>') break;
      Copy(markup_.find(markup_[quote], quote + 1) + 1);
    }
    return Copy(at_ + 1);
  }

  // A section the encoding holds whole is copied as it stands; in one that it does not, each
  // character it lacks stands as a reference between sections that hold the rest, and no empty
  // section is left before, between or after them.
  void CData() {
    constexpr std::string_view kOpen = "<![CDATA[";
    constexpr std::string_view kClose = "]]>";
    const std::size_t close = std::min(markup_.find(kClose, at_), markup_.size());
    const std::size_t begin = at_ + kOpen.size();
    bool whole = true;
    for (std::size_t at = begin; at < close && whole;) {
      const std::string_view character = utf8::CharacterAt(markup_, at);
      whole = Holds(character);
      at += character.size();
    }
    if (whole) {
      Copy(close + kClose.size());
      return;
    }
    bool open = false;
    for (at_ = begin; at_ < close;) {
      const std::string_view character = utf8::CharacterAt(markup_, at_);
      const bool held = Holds(character);
      if (held != open) out_ += held ? kOpen : kClose;
      open = held;
      if (held) {
        out_.append(character);
      } else {
        AppendReference(character);
      }
      at_ += character.size();
    }
    if (open) out_ += kClose;
    at_ = std::min(close + kClose.size(), markup_.size());
  }

  void AppendReference(std::string_view character) {
    out_ += "&#";
    out_ += std::to_string(utf8::CodePoint(character));
    out_ += ';';
  }

  bool Holds(std::string_view character) { return held_.Holds(character); }

  std::string_view markup_;
  HeldCharacters& held_;
  std::string& out_;
  std::size_t at_ = 0;
  Unwritable unwritable_;
};

}  // namespace

bool HeldCharacters::Holds(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character.front());
  if (lead < 0x80) {
    if (ascii_[lead] == kUnknown) ascii_[lead] = Encodes(encoding_, character) ? kHeld : kNotHeld;
    return ascii_[lead] == kHeld;
  }
  // Its bytes, at most four, are its key: a byte that opens no sequence is a key of its own.
  std::uint32_t key = 0;
  for (const char c : character) key = key << 8 | static_cast<unsigned char>(c);
  const auto [found, added] = others_.try_emplace(key, false);
  if (added) found->second = Encodes(encoding_, character);
  return found->second;
}

bool MarkupForEncoding(std::string_view markup, HeldCharacters& held, std::string& out,
                       Unwritable& unwritable) {
  return EncodingWalk(markup, held, out).Run(unwritable);
}

struct TextDecoder::State {
  State(const std::string& encoding, std::string& text, TextFrame& marks)
      : converter(encoding, true, kTranscodedPiece), decoded(text), frame(marks) {
    ok = converter.ready();
  }

  // Converts what the input holds onto the text.
  void Step(bool last) {
    std::string_view out;
    ok = converter.Step(last, out) && ok;
    decoded.append(out);
  }

  Converter converter;
  std::string& decoded;
  TextFrame& frame;
  std::string opening;  // the first bytes, until they tell whether a UTF-8 byte-order mark opens
  bool opened = false;
  bool ok = true;
};

TextDecoder::TextDecoder(const std::string& encoding, std::string& decoded, TextFrame& frame)
    : state_(std::make_unique<State>(encoding, decoded, frame)) {}

TextDecoder::~TextDecoder() = default;

bool TextDecoder::Add(std::string_view bytes) {
  State& s = *state_;
  if (!s.opened) {
    // A UTF-8 byte-order mark may stand before a declaration of another encoding; it is kept as
    // it was and the rest decoded as declared.
    const std::size_t n = std::min(bytes.size(), kUtf8ByteOrderMark.size() - s.opening.size());
    s.opening.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (s.opening.size() < kUtf8ByteOrderMark.size()) return s.ok;
    s.opened = true;
    if (s.opening == kUtf8ByteOrderMark) {
      s.frame.raw_prefix = kUtf8ByteOrderMark;
    } else if (!Add(s.opening)) {
      return false;
    }
  }
  while (s.ok && !bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kTranscodedPiece);
    bytes.remove_prefix(piece.size());
    s.ok = xmlBufferAdd(s.converter.input(), reinterpret_cast<const xmlChar*>(piece.data()),
                        static_cast<int>(piece.size())) == 0;
    if (s.ok) s.Step(false);
  }
  return s.ok;
}

std::optional<std::string_view> TextDecoder::Finish() {
  State& s = *state_;
  if (!s.opened) {
    // Fewer bytes than a byte-order mark: they are all text.
    s.opened = true;
    if (!Add(s.opening)) return std::nullopt;
  }
  while (s.ok && s.converter.holds_input()) s.Step(true);
  if (!s.ok) return std::nullopt;
  std::string_view text = s.decoded;
  if (text.starts_with(kUtf8ByteOrderMark)) {
    s.frame.byte_order_mark = kUtf8ByteOrderMark;
    text.remove_prefix(kUtf8ByteOrderMark.size());
  }
  return text;
}

std::optional<std::string_view> DecodeText(std::string_view bytes, const std::string& encoding,
                                           std::string& decoded, TextFrame& frame) {
  if (encoding.empty()) {
    if (bytes.starts_with(kUtf8ByteOrderMark)) {
      frame.byte_order_mark = kUtf8ByteOrderMark;
      bytes.remove_prefix(kUtf8ByteOrderMark.size());
    }
    return bytes;
  }
  // Room for as many bytes as the file's: the text of most files takes no more in UTF-8, so
  // it is never moved while it grows (and the room that the text of a UTF-16 file leaves is
  // never touched).
  decoded.clear();
  decoded.reserve(bytes.size());
  TextDecoder decoder(encoding, decoded, frame);
  if (!decoder.Add(bytes)) return std::nullopt;
  return decoder.Finish();
}

}  // namespace tavo::xml
