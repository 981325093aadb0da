#include "xml/internal/system_encodings.h"

#include <libxml/encoding.h>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace tavo::xml {
namespace {

// libxml2 hands its converters no state of their own, so each encoding gets a pair of functions
// that know its place in the system's list.
constexpr std::size_t kSlots = 48;  // libxml2 holds 50 converters in all

// The encodings of the system that the converters were registered for, which live as long as
// the process does.
const platform::SystemEncodings* registered = nullptr;

int Convert(std::size_t slot, bool to_utf8, unsigned char* out, int* outlen,
            const unsigned char* in, int* inlen) {
  if (in == nullptr) {  // the start of an output, which has no state to write here
    *outlen = 0;
    *inlen = 0;
    return 0;
  }
  const platform::Conversion done = registered->Convert(
      registered->List()[slot], to_utf8,
      std::string_view(reinterpret_cast<const char*>(in), static_cast<std::size_t>(*inlen)),
      std::span<char>(reinterpret_cast<char*>(out), static_cast<std::size_t>(*outlen)));
  // What is left over (a character cut at the end, or no room) comes again with the next call.
  *inlen = static_cast<int>(done.read);
  *outlen = static_cast<int>(done.written);
  return done.refused ? -2 : *outlen;
}

template <std::size_t kSlot>
int Decode(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return Convert(kSlot, true, out, outlen, in, inlen);
}

template <std::size_t kSlot>
int Encode(unsigned char* out, int* outlen, const unsigned char* in, int* inlen) {
  return Convert(kSlot, false, out, outlen, in, inlen);
}

struct Converter {
  xmlCharEncodingInputFunc decode;
  xmlCharEncodingOutputFunc encode;
};

template <std::size_t... kSlot>
constexpr std::array<Converter, kSlots> Converters(std::index_sequence<kSlot...>) {
  return {Converter{Decode<kSlot>, Encode<kSlot>}...};
}

}  // namespace

void RegisterSystemEncodings(platform::System& system) {
  static constexpr auto converters = Converters(std::make_index_sequence<kSlots>());
  // libxml2 keeps the converters for the process, and each system converts as the machine does:
  // those of the first registration stay.
  if (registered == nullptr) registered = &system.Encodings();
  const std::span<const platform::SystemEncoding> encodings = registered->List();
  for (std::size_t slot = 0; slot < encodings.size() && slot < kSlots; ++slot) {
    const platform::SystemEncoding& encoding = encodings[slot];
    // libxml2's own tables (ISO-8859-x) stay where it has them.
    const xmlCharEncodingHandlerPtr own = xmlFindCharEncodingHandler(encoding.name);
    if (own != nullptr) {
      xmlCharEncCloseFunc(own);
    } else {
      xmlNewCharEncodingHandler(encoding.name, converters[slot].decode, converters[slot].encode);
    }
    std::string_view aliases = encoding.aliases;
    while (!aliases.empty()) {
      const std::size_t space = aliases.find(' ');
      xmlAddEncodingAlias(encoding.name, std::string(aliases.substr(0, space)).c_str());
      aliases.remove_prefix(space == std::string_view::npos ? aliases.size() : space + 1);
    }
  }
}

}  // namespace tavo::xml
