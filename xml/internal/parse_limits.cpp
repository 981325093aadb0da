#include "xml/internal/parse_limits.h"

#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#include <cstring>

#include "xml/internal/libxml_text.h"

namespace tavo::xml {
namespace {

// 1234567 as "1,234,567".
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

constexpr std::string_view kOwn = " (the tool's limit)";

// 1048576 as "1 MiB", 1000000 as "1,000,000 bytes".
std::string Size(std::size_t bytes) {
  if (bytes % (1 << 20) == 0) return Grouped(bytes >> 20) + " MiB";
  return Grouped(bytes) + " bytes";
}

std::string SizeCause(std::string_view what, std::size_t limit_bytes) {
  return std::string(what) + " longer than " + Size(limit_bytes) + std::string(kOwn);
}

std::size_t Add(std::size_t a, std::size_t b) { return a > SIZE_MAX - b ? SIZE_MAX : a + b; }

}  // namespace

std::string DepthCause() {
  return "elements nested deeper than " + Grouped(Limits::kMaxDepth) + " levels" +
         std::string(kOwn);
}

std::string ValueCause(std::string_view what) { return SizeCause(what, Limits::kMaxValueBytes); }

bool EntityLimits::Referred(xmlEntityPtr entity, std::string& why) {
  // Predefined entities stand for one character; external ones are never read.
  if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return true;
  if (!referred_.insert(entity).second) return true;
  std::size_t size = 0;
  return Expanded(entity, 0, size, why) && Spend(size, entity->name, why);
}

bool EntityLimits::ReferredParameter(xmlEntityPtr entity, std::string& why) {
  return Spend(static_cast<std::size_t>(entity->length), entity->name, why);
}

bool EntityLimits::Expanded(xmlEntityPtr entity, std::size_t nesting, std::size_t& size,
                            std::string& why) {
  if (const auto known = expanded_.find(entity); known != expanded_.end()) {
    size = known->second;
    return true;
  }
  if (nesting > Limits::kMaxEntityNesting) {
    why = "entity references nested deeper than " + Grouped(Limits::kMaxEntityNesting) + " levels" +
          std::string(kOwn);
    return false;
  }
  if (!open_.insert(entity).second) {
    why = "the entity '" + std::string(View(entity->name)) + "' refers to itself";
    return false;
  }
  const std::string_view content = View(entity->content);
  size = 0;
  std::size_t done = 0;
  for (std::size_t amp = content.find('&'); amp != std::string_view::npos;
       amp = content.find('&', done)) {
    const std::size_t semicolon = content.find(';', amp);
    if (semicolon == std::string_view::npos) break;
    size = Add(size, amp - done);
    done = semicolon + 1;
    // A character reference stands for one character.
    if (content.substr(amp + 1, 1) == "#") {
      size = Add(size, 4);
      continue;
    }
    const std::string name(content.substr(amp + 1, semicolon - amp - 1));
    const xmlEntityPtr inner = xmlGetDocEntity(entity->doc, BAD_CAST name.c_str());
    // One whose text is not known, or a predefined one, stays as short as a character.
    if (inner == nullptr || inner->etype != XML_INTERNAL_GENERAL_ENTITY) {
      size = Add(size, 4);
      continue;
    }
    std::size_t inner_size = 0;
    if (!Expanded(inner, nesting + 1, inner_size, why)) return false;
    size = Add(size, inner_size);
    // Past what is left, the rest no longer matters.
    if (size > left_) break;
  }
  size = Add(size, content.size() - std::min(done, content.size()));
  open_.erase(entity);
  expanded_[entity] = size;
  return true;
}

bool EntityLimits::Spend(std::size_t bytes, const xmlChar* name, std::string& why) {
  if (bytes <= left_) {
    left_ -= bytes;
    return true;
  }
  why = "entity references expand to more than " + Size(Limits::kReadExpansionAllowance) +
        " plus " + Grouped(Limits::kExpansionFactor) + " times the file's size" +
        std::string(kOwn) + ", at '&" + std::string(View(name)) + ";'";
  return false;
}

std::string LimitCauseOf(const xmlError& error) {
  if (error.code == XML_ERR_NAME_TOO_LONG) return SizeCause("a name", Limits::kMaxNameBytes);
  // Past the tool's own limit on values, the parser has one of its own, which it meets while it
  // reads a value: the tool's, which it checks once a value is read, stands for both.
  struct Own {
    int code;
    const char* message;
    const char* what;
  };
  static constexpr Own kOwnLimits[] = {
      {XML_ERR_ATTRIBUTE_NOT_FINISHED, "AttValue length too long", "an attribute value"},
      {XML_ERR_COMMENT_NOT_FINISHED, "Comment too big", "a comment"},
      {XML_ERR_PI_NOT_FINISHED, "PI ", "a processing instruction"},
      {XML_ERR_CDATA_NOT_FINISHED, "CData section too big", "a CDATA section"},
  };
  for (const Own& own : kOwnLimits) {
    if (error.code == own.code && error.message != nullptr &&
        std::strncmp(error.message, own.message, std::strlen(own.message)) == 0 &&
        std::strstr(error.message, "too") != nullptr) {
      return ValueCause(own.what);
    }
  }
  return "";
}

}  // namespace tavo::xml
