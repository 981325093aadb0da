#include "xml/internal/parse_limits.h"

#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>

#include "xml/internal/libxml_text.h"
#include "xml/internal/references.h"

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

bool EntityLimits::Referred(xmlEntityPtr entity, std::size_t depth, std::string& why) {
  // Predefined entities stand for one character; external ones are never read.
  if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return true;
  Expansion expansion;
  if (!Expanded(entity, 0, expansion, why)) return false;
  // Its markup stands wherever it is referred to, as deep as that is.
  if (depth + expansion.depth > Limits::kMaxDepth) {
    why = DepthCause();
    return false;
  }
  return !referred_.insert(entity).second || Spend(expansion.size, entity->name, why);
}

bool EntityLimits::ReferredParameter(xmlEntityPtr entity, std::string& why) {
  return Spend(static_cast<std::size_t>(entity->length), entity->name, why);
}

bool EntityLimits::Expanded(xmlEntityPtr entity, std::size_t nesting, Expansion& expansion,
                            std::string& why) {
  if (const auto known = expanded_.find(entity); known != expanded_.end()) {
    expansion = known->second;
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
  // The replacement text is read only as far as its size and depth go: a text that is not
  // well-formed fails where the parser reads it.
  const std::string_view content = View(entity->content);
  expansion = {};
  std::size_t open = 0;  // elements open where the scan stands
  std::size_t i = 0;
  while (i < content.size() && expansion.size <= left_) {
    const char c = content[i];
    if (c == '<') {
      const std::string_view rest = content.substr(i);
      std::size_t end;
      if (rest.starts_with("<!--")) {
        end = content.find("-->", i);
      } else if (rest.starts_with("<![CDATA[")) {
        end = content.find("]]>", i);
      } else if (rest.starts_with("<?")) {
        end = content.find("?>", i);
      } else if (rest.starts_with("</")) {
        end = content.find('>', i);
        if (open > 0) --open;
      } else {
        // A start tag, whose attribute values may hold '>'.
        end = i + 1;
        for (char quote = 0; end < content.size() && (quote != 0 || content[end] != '>'); ++end) {
          if (quote == 0 && (content[end] == '"' || content[end] == '\'')) {
            quote = content[end];
          } else if (content[end] == quote) {
            quote = 0;
          }
        }
        expansion.depth = std::max(expansion.depth, open + 1);
        if (end < content.size() && content[end - 1] != '/') ++open;
      }
      end = end == std::string_view::npos ? content.size() : std::min(end + 1, content.size());
      expansion.size = Add(expansion.size, end - i);
      i = end;
      continue;
    }
    const std::optional<WrittenReference> reference =
        c == '&' ? ReferenceAt(content, i) : std::nullopt;
    if (!reference) {
      expansion.size = Add(expansion.size, 1);
      ++i;
      continue;
    }
    i = reference->end;
    const std::string name(reference->body);
    const xmlEntityPtr inner =
        reference->character() ? nullptr : xmlGetDocEntity(entity->doc, BAD_CAST name.c_str());
    // A character reference, or a reference whose text is not known or is predefined, stands
    // for as little as a character.
    if (inner == nullptr || inner->etype != XML_INTERNAL_GENERAL_ENTITY) {
      expansion.size = Add(expansion.size, 4);
      continue;
    }
    Expansion inside;
    if (!Expanded(inner, nesting + 1, inside, why)) return false;
    expansion.size = Add(expansion.size, inside.size);
    expansion.depth = std::max(expansion.depth, open + inside.depth);
  }
  open_.erase(entity);
  expanded_[entity] = expansion;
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
