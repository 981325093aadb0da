// Conversion between UTF-8 and the encodings a database may be written in, with iconv, for the
// reference model and the pair builder: apart from the tool's own converters.
#ifndef TAVO_TESTS_MODEL_TRANSCODE_H_
#define TAVO_TESTS_MODEL_TRANSCODE_H_

#include <optional>
#include <string>
#include <string_view>

namespace tavo::model {

// `bytes` in `encoding` as UTF-8; nothing if iconv does not know the encoding or a byte is not
// text in it.
std::optional<std::string> DecodeToUtf8(std::string_view bytes, const std::string& encoding);

// `utf8` in `encoding`. A character the encoding cannot hold is written as its UTF-8 bytes, so
// that the result is exactly what a careless writer would give; nothing if iconv does not know
// the encoding.
std::optional<std::string> EncodeFromUtf8(std::string_view utf8, const std::string& encoding);

// Whether every character of `utf8` has a form in `encoding` that reads back as that character.
bool CanHold(std::string_view utf8, const std::string& encoding);

// Whether `encoding` holds every character (UTF-8, UTF-16, UTF-32 and UCS forms).
bool IsUnicodeName(std::string_view encoding);

// Whether `encoding` shifts between states (UTF-7, ISO-2022, HZ): a piece of it can mean
// something else in another place of the file.
bool IsStatefulName(std::string_view encoding);

}  // namespace tavo::model

#endif  // TAVO_TESTS_MODEL_TRANSCODE_H_
