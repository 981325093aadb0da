// The text of a document in the encoding it is written in: decoded into the UTF-8 text that
// records point into, and encoded back for a save, with libxml2's own converters so that text is
// decoded exactly as the parser decoded it. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_TEXT_CODEC_H_
#define TAVO_XML_INTERNAL_TEXT_CODEC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tavo::xml {

inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// What stands around a document's text and is written back as it was.
struct TextFrame {
  std::string raw_prefix;  // a UTF-8 byte-order mark before the declaration of another encoding
  std::string byte_order_mark;  // in the UTF-8 text as decoded
};

// The UTF-8 text of `bytes` in `encoding` (empty: UTF-8), without its byte-order mark: a view
// into `bytes`, or into `decoded` where the file is in another encoding. Nothing if the bytes
// are not that encoding throughout.
std::optional<std::string_view> DecodeText(std::string_view bytes, const std::string& encoding,
                                           std::string& decoded, TextFrame& frame);

// DecodeText's text of bytes in another encoding than UTF-8 that come a piece at a time, as
// they are read: decoded onto `decoded` as they come, a character cut between pieces decoded
// with the piece that ends it, so that the bytes need never be held whole.
class TextDecoder {
 public:
  TextDecoder(const std::string& encoding, std::string& decoded, TextFrame& frame);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;
  // The next bytes; false once the bytes are not that encoding throughout.
  bool Add(std::string_view bytes);
  // The bytes are over: the text, a view into `decoded` without its byte-order mark, as
  // DecodeText gives it; nothing where the bytes are not that encoding throughout.
  std::optional<std::string_view> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Converts between UTF-8 and `encoding`, a piece at a time through one converter, which keeps the
// state of a stateful encoding from piece to piece. Characters the target encoding cannot hold
// become character references.
bool Transcode(const std::string& encoding, bool to_utf8, std::string_view in, std::string& out);

// The same for `in` read as one text, its pieces one after another, the output handed to `emit`
// as it comes, a piece at a time, so that neither side is ever held whole here. A character may
// run over from one piece into the next.
bool Transcode(const std::string& encoding, bool to_utf8, std::span<const std::string_view> in,
               const std::function<void(std::string_view)>& emit);

// That conversion a piece of output at a time, as its reader asks for them. `in` lives as long
// as the converter.
class Transcoder {
 public:
  Transcoder(const std::string& encoding, bool to_utf8, std::span<const std::string_view> in);
  ~Transcoder();
  Transcoder(const Transcoder&) = delete;
  Transcoder& operator=(const Transcoder&) = delete;
  // The next piece of output, valid until the next call; empty once all is converted. False
  // where the text cannot be converted.
  bool Next(std::string_view& piece);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Whether libxml2's encoding name `name` is UTF-8.
bool IsUtf8Name(std::string_view name);

// Whether every character has a form of its own in `encoding` (empty: UTF-8).
bool IsUnicodeEncoding(const std::string& encoding);

// Whether `encoding` is UTF-7, whose encoder writes '<' as a shifted sequence: a file written in
// it would not start with an XML declaration that a reader finds.
bool ShiftsMarkup(const std::string& encoding);

// A character of markup that its encoding cannot hold, where no character reference can stand
// for it.
struct Unwritable {
  std::size_t at = 0;  // its offset in the markup
  char32_t code_point = 0;
  std::string_view where;  // "a comment", "a processing instruction", "a name"
};

// Which characters an encoding writes as bytes that read back as them. Each character is tried
// once, through the encoding's own converters, and the answer kept for as long as this lives: a
// save asks about the same few characters for every element it writes.
class HeldCharacters {
 public:
  explicit HeldCharacters(std::string encoding) : encoding_(std::move(encoding)) {}
  // Whether the encoding holds `character`, one UTF-8 character. Not every encoding holds all
  // of ASCII: Shift_JIS reads its backslash as U+00A5 and its tilde as U+203E.
  bool Holds(std::string_view character);

 private:
  enum : char { kUnknown, kHeld, kNotHeld };
  std::string encoding_;
  std::array<char, 0x80> ascii_{};                  // what was found of each ASCII character
  std::unordered_map<std::uint32_t, bool> others_;  // and of each other one
};

// The well-formed markup of an element, UTF-8, made ready to be encoded in the encoding of
// `held`. A character the encoding cannot hold becomes a reference once encoded; inside a CDATA
// section, where a reference would be read as text, the section ends before it and goes on after
// it. In a comment, a processing instruction or a name no reference can stand: there the first
// such character is named in `unwritable`, and false given.
bool MarkupForEncoding(std::string_view markup, HeldCharacters& held, std::string& out,
                       Unwritable& unwritable);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_TEXT_CODEC_H_
