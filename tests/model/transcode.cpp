/*
 * Converts text between UTF-8 and a named encoding through iconv, and classifies encoding names by
 * prefix. Decoding is all or nothing, while encoding goes on past characters the target encoding
 * lacks. A separate check tells whether text survives the trip into an encoding and back
 * unchanged. An encoding name that iconv does not know gives an empty result, or false from the
 * check.
 */
#include "tests/model/transcode.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>

namespace tavo::model {
namespace {

// Owns one iconv descriptor. Copying is deleted because two owners would close it twice; call ok()
// before Convert, since opening fails for an unknown encoding.
class Converter {
 public:
  Converter(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts what it can of `in` onto `out`; false at a character it cannot convert or a
  // sequence that is not text, with `in` left at it.
  bool Convert(std::string_view& in, std::string& out) {
    char buffer[4096];
    while (true) {
      char* from = const_cast<char*>(in.data());
      std::size_t from_left = in.size();
      char* to = buffer;
      std::size_t to_left = sizeof buffer;
      const std::size_t result =
          iconv(cd_, in.empty() ? nullptr : &from, &from_left, &to, &to_left);
      // Read before the append, which may allocate and change errno.
      const int error = errno;
      out.append(buffer, sizeof buffer - to_left);
      // Dropped on failure too, so the caller finds the offending character at the front.
      in.remove_prefix(in.size() - from_left);
      if (result != static_cast<std::size_t>(-1)) {
        if (!in.empty()) continue;
        // The shift back to the initial state, for a stateful encoding.
        char* flush_to = buffer;
        std::size_t flush_left = sizeof buffer;
        iconv(cd_, nullptr, nullptr, &flush_to, &flush_left);
        out.append(buffer, sizeof buffer - flush_left);
        return true;
      }
      // E2BIG only means the buffer filled up: its bytes are already in `out`, so the loop goes on
      // with the rest.
      if (error != E2BIG) return false;
    }
  }

 private:
  iconv_t cd_;
};

// A stray continuation byte counts as 1, so a caller that skips by this length still advances.
std::size_t Utf8Length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

// A sequence cut off at the end also gives nullopt, as iconv reports it as incomplete.
std::optional<std::string> DecodeToUtf8(std::string_view bytes, const std::string& encoding) {
  Converter converter("UTF-8", encoding);
  if (!converter.ok()) return std::nullopt;
  std::string out;
  if (!converter.Convert(bytes, out) || !bytes.empty()) return std::nullopt;
  return out;
}

// A character that cannot be converted goes into the output as its raw UTF-8 bytes: U+03A9 for
// ISO-8859-1 stays CE A9.
std::optional<std::string> EncodeFromUtf8(std::string_view utf8, const std::string& encoding) {
  Converter converter(encoding, "UTF-8");
  if (!converter.ok()) return std::nullopt;
  std::string out;
  while (!converter.Convert(utf8, out)) {
    if (utf8.empty()) break;
    const std::size_t length =
        std::min(Utf8Length(static_cast<unsigned char>(utf8.front())), utf8.size());
    out.append(utf8.substr(0, length));
    utf8.remove_prefix(length);
  }
  return out;
}

bool CanHold(std::string_view utf8, const std::string& encoding) {
  if (IsUnicodeName(encoding)) return true;
  Converter to(encoding, "UTF-8");
  if (!to.ok()) return false;
  std::string encoded;
  std::string_view rest = utf8;
  if (!to.Convert(rest, encoded) || !rest.empty()) return false;
  // The way back catches a conversion that succeeds by substituting a similar character.
  const std::optional<std::string> back = DecodeToUtf8(encoded, encoding);
  return back && *back == utf8;
}

// An empty name counts as Unicode. Prefixes also cover variants such as UTF-16LE.
bool IsUnicodeName(std::string_view encoding) {
  return encoding.empty() || StartsWithNoCase(encoding, "UTF-8") ||
         StartsWithNoCase(encoding, "UTF8") || StartsWithNoCase(encoding, "UTF-16") ||
         StartsWithNoCase(encoding, "UTF16") || StartsWithNoCase(encoding, "UTF-32") ||
         StartsWithNoCase(encoding, "UCS");
}

bool IsStatefulName(std::string_view encoding) {
  return StartsWithNoCase(encoding, "UTF-7") || StartsWithNoCase(encoding, "UTF7") ||
         StartsWithNoCase(encoding, "ISO-2022") || StartsWithNoCase(encoding, "ISO2022") ||
         StartsWithNoCase(encoding, "CSISO2022") || StartsWithNoCase(encoding, "HZ");
}

}  // namespace tavo::model
