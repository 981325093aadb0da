#include "xml/internal/entities.h"

#include <libxml/entities.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "xml/internal/layout.h"
#include "xml/internal/libxml_text.h"
#include "xml/internal/markup_scanner.h"

namespace tavo::xml {
namespace {

void AppendUtf8(std::string& out, unsigned long code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The code point of a character reference's body ("#65" or "#x41"); nothing if malformed.
std::optional<unsigned long> CharacterReference(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x';
  std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  unsigned long value = 0;
  for (const char c : digits) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + digit;
  }
  if (value > 0x10FFFF) return std::nullopt;
  return value;
}

bool IsAttributeSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Walks the replacement text of an entity: each character as it stands, each character
// reference decoded, each other reference by its name. False on a malformed reference, or where
// `entity` gives false.
bool WalkReplacement(std::string_view content, const std::function<void(char)>& literal,
                     const std::function<void(unsigned long)>& character,
                     const std::function<bool(const std::string&)>& entity) {
  for (std::size_t i = 0; i < content.size(); ++i) {
    if (content[i] != '&') {
      literal(content[i]);
      continue;
    }
    const std::size_t semicolon = content.find(';', i);
    if (semicolon == std::string_view::npos) return false;
    const std::string body(content.substr(i + 1, semicolon - i - 1));
    i = semicolon;
    if (!body.starts_with('#')) {
      if (!entity(body)) return false;
      continue;
    }
    const std::optional<unsigned long> code_point = CharacterReference(body);
    if (!code_point) return false;
    character(*code_point);
  }
  return true;
}

// Appends the replacement of entity `name` inside an attribute value, as a reader normalizes
// it: references inside are replaced in turn, and every tab or line break that the replacement
// holds as itself becomes a space. One that a character reference in it stands for stays what it
// is (`<!ENTITY t "a&#38;#9;b">` gives a, tab, b), as the value's own references do.
bool ExpandInAttribute(xmlDocPtr entities, const xmlChar* name, ExpansionBudget& budget, int depth,
                       std::string& out) {
  const xmlEntityPtr entity = KnownEntity(entities, name);
  if (entity == nullptr) return false;
  const std::string_view content = View(entity->content);
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    out.append(content);
    return true;
  }
  if (depth >= ExpansionBudget::kMaxDepth || !budget.Spend(content.size())) return false;
  return WalkReplacement(
      content, [&out](char c) { out += IsAttributeSpace(c) ? ' ' : c; },
      [&out](unsigned long code_point) { AppendUtf8(out, code_point); },
      [&](const std::string& inner) {
        return ExpandInAttribute(entities, reinterpret_cast<const xmlChar*>(inner.c_str()), budget,
                                 depth + 1, out);
      });
}

bool SameEntityMeaningAt(xmlDocPtr from, xmlDocPtr to, const xmlChar* name, int depth) {
  const xmlEntityPtr a = KnownEntity(from, name);
  const xmlEntityPtr b = KnownEntity(to, name);
  if (a == nullptr || b == nullptr || a->etype != b->etype) return false;
  if (a->etype == XML_INTERNAL_PREDEFINED_ENTITY) return true;
  const std::string_view content = View(a->content);
  if (depth >= ExpansionBudget::kMaxDepth || content != View(b->content) ||
      content.find('<') != std::string_view::npos) {
    return false;
  }
  for (std::size_t amp = content.find('&'); amp != std::string_view::npos;
       amp = content.find('&', amp + 1)) {
    const std::size_t semicolon = content.find(';', amp);
    if (semicolon == std::string_view::npos) return false;
    const std::string body(content.substr(amp + 1, semicolon - amp - 1));
    if (body.starts_with('#')) continue;
    if (!SameEntityMeaningAt(from, to, reinterpret_cast<const xmlChar*>(body.c_str()), depth + 1)) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ExpansionBudget::Spend(std::size_t bytes) {
  if (exhausted_ || bytes > left_) {
    exhausted_ = true;
    return false;
  }
  left_ -= bytes;
  return true;
}

xmlEntityPtr KnownEntity(xmlDocPtr entities, const xmlChar* name) {
  const xmlEntityPtr entity = xmlGetDocEntity(entities, name);
  if (entity == nullptr) return nullptr;
  if (entity->etype != XML_INTERNAL_PREDEFINED_ENTITY &&
      entity->etype != XML_INTERNAL_GENERAL_ENTITY) {
    return nullptr;
  }
  return entity;
}

std::optional<std::string> AttributeMeaning(xmlAttrPtr attr, xmlDocPtr entities,
                                            ExpansionBudget& budget) {
  std::string value;
  for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
    if (part->type == XML_ENTITY_REF_NODE) {
      if (!AppendAttributeReference(entities, part->name, budget, value)) return std::nullopt;
    } else {
      value.append(View(part->content));
    }
  }
  return value;
}

bool WalkParsedAttribute(std::string_view value, const std::function<void(std::string_view)>& text,
                         const std::function<bool(std::string_view)>& reference) {
  constexpr std::string_view kAmpersand = "#38;";
  for (std::size_t amp = value.find('&'); amp != std::string_view::npos; amp = value.find('&')) {
    if (amp > 0) text(value.substr(0, amp));
    value.remove_prefix(amp + 1);
    if (value.starts_with(kAmpersand)) {
      text("&");
      value.remove_prefix(kAmpersand.size());
      continue;
    }
    const std::size_t semicolon = value.find(';');
    if (semicolon == std::string_view::npos) return false;
    if (!reference(value.substr(0, semicolon))) return false;
    value.remove_prefix(semicolon + 1);
  }
  if (!value.empty()) text(value);
  return true;
}

std::optional<std::string> ParsedAttributeMeaning(std::string_view value, xmlDocPtr entities,
                                                  ExpansionBudget& budget) {
  std::string meaning;
  const bool known = WalkParsedAttribute(
      value, [&meaning](std::string_view text) { meaning.append(text); },
      [&](std::string_view name) {
        const std::string owned(name);
        return AppendAttributeReference(entities, reinterpret_cast<const xmlChar*>(owned.c_str()),
                                        budget, meaning);
      });
  if (!known) return std::nullopt;
  return meaning;
}

bool SameEntityMeaning(xmlDocPtr from, xmlDocPtr to, const xmlChar* name) {
  return SameEntityMeaningAt(from, to, name, 0);
}

bool HoldsMarkup(xmlEntityPtr entity) {
  return View(entity->content).find('<') != std::string_view::npos;
}

bool EdgedByMarkup(xmlEntityPtr entity) {
  if (!HoldsMarkup(entity)) return false;
  // A reference stands for well-formed content, whose nodes the scanner finds inside any root.
  const std::string wrapped = "<e>" + std::string(View(entity->content)) + "</e>";
  const std::optional<RootMarkup> markup = ScanRootMarkup(wrapped);
  if (!markup) return false;
  auto blank = [&wrapped](const MarkupSpan& span) {
    if (span.kind != MarkupKind::kText) return false;
    for (std::size_t i = span.begin; i < span.end; ++i) {
      if (!IsXmlSpace(wrapped[i])) return false;
    }
    return true;
  };
  auto markup_kind = [](const MarkupSpan& span) {
    return span.kind == MarkupKind::kElement || span.kind == MarkupKind::kComment ||
           span.kind == MarkupKind::kProcessingInstruction;
  };
  const auto first = std::find_if_not(markup->children.begin(), markup->children.end(), blank);
  const auto last = std::find_if_not(markup->children.rbegin(), markup->children.rend(), blank);
  return first != markup->children.end() && markup_kind(*first) && markup_kind(*last);
}

bool WalkPlainReplacement(std::string_view content,
                          const std::function<void(std::string_view)>& text,
                          const std::function<bool(const xmlChar*)>& reference) {
  std::string run;
  auto flush = [&] {
    if (!run.empty()) text(run);
    run.clear();
  };
  const bool walked = WalkReplacement(
      content, [&](char c) { run += c; },
      [&](unsigned long code_point) { AppendUtf8(run, code_point); },
      [&](const std::string& inner) {
        flush();
        return reference(reinterpret_cast<const xmlChar*>(inner.c_str()));
      });
  flush();
  return walked;
}

bool AppendAttributeReference(xmlDocPtr entities, const xmlChar* name, ExpansionBudget& budget,
                              std::string& out) {
  return ExpandInAttribute(entities, name, budget, 0, out);
}

}  // namespace tavo::xml
