/*
 * Replaces entity references in attribute values by the text they stand for, walks markup-free
 * replacement text for content, and compares what a name means in two documents. An attribute
 * value arrives either as attribute nodes or in the parser's escaped form; both routes end in
 * AppendAttributeReference, which recurses through nested references and appends to one output
 * string. Lookups go through KnownEntity, so an external or undeclared entity makes an expansion
 * or a comparison fail. Depth bounds the recursion, and attribute expansion also draws on a budget
 * that the caller passes from call to call.
 */
#include "xml/internal/entities.h"

#include <libxml/entities.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/utf8.h"
#include "xml/internal/layout.h"
#include "xml/internal/libxml_text.h"
#include "xml/internal/markup_scanner.h"

namespace tavo::xml {
namespace {

// The plain space is left out because normalizing would turn it into itself.
bool IsAttributeSpace(char c) { return c == '\t' || c == '\n' || c == '\r'; }

// Walks the replacement text of an entity: what stands as itself in runs, each character
// reference decoded, each other reference by its name. False on a malformed reference, or where
// `entity` gives false.
bool WalkReplacement(std::string_view content, const std::function<void(std::string_view)>& literal,
                     const std::function<void(char32_t)>& character,
                     const std::function<bool(const std::string&)>& entity) {
  return WalkReferences(content, literal, [&](const WrittenReference& reference) {
    if (!reference.character()) return entity(std::string(reference.body));
    const std::optional<char32_t> code_point = CharacterReference(reference.body);
    if (code_point) character(*code_point);
    return code_point.has_value();
  });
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
  // A predefined entity is answered before the depth check and costs no budget, so it still
  // expands at the deepest level.
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    out.append(content);
    return true;
  }
  // The whole replacement text is charged before it is walked, and nested entities are charged
  // again for their own. `A &amp; B` costs 9 bytes though it yields the 5 of `A & B`. Depth is
  // tested first, so a reference nested too deep leaves the budget untouched; an entity that
  // refers to itself ends here as well.
  if (depth >= ExpansionBudget::kMaxDepth || !budget.Spend(content.size())) return false;
  // A failure part way leaves in `out` what was appended before it, so a caller must discard the
  // string when this gives false.
  return WalkReplacement(
      content,
      [&out](std::string_view literal) {
        for (const char c : literal) out += IsAttributeSpace(c) ? ' ' : c;
      },
      [&out](char32_t code_point) { utf8::AppendCodePoint(out, code_point); },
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
  // The texts are compared as written, so one walk over `content` finds the nested names of both
  // sides. What differs further down shows when each name is looked up in both documents. Nesting
  // past the limit counts as a difference, which also ends a cycle.
  if (depth >= ExpansionBudget::kMaxDepth || content != View(b->content) ||
      content.find('<') != std::string_view::npos) {
    return false;
  }
  return WalkReferences(
      content, [](std::string_view) {},
      [&](const WrittenReference& reference) {
        if (reference.character()) return true;
        const std::string inner(reference.body);
        return SameEntityMeaningAt(from, to, reinterpret_cast<const xmlChar*>(inner.c_str()),
                                   depth + 1);
      });
}

}  // namespace

bool ExpansionBudget::Spend(std::size_t bytes) {
  // Comparing before subtracting keeps the unsigned `left_` from wrapping. With 10 bytes left,
  // Spend(10) passes and leaves 0, while Spend(11) fails and makes even a later Spend(1) fail.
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
  // An attribute without children gives an empty string, which is a value and not the missing
  // result of a failed reference.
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
  return WalkReferences(value, text, [&](const WrittenReference& written) {
    // The body comes without `&` and `;`. The ampersand goes out in a call to `text` of its own,
    // so a value's text may arrive in several pieces with no reference between them.
    if (written.body != "#38") return reference(written.body);
    text("&");
    return true;
  });
}

std::optional<std::string> ParsedAttributeMeaning(std::string_view value, xmlDocPtr entities,
                                                  ExpansionBudget& budget) {
  std::string meaning;
  const bool known = WalkParsedAttribute(
      value, [&meaning](std::string_view text) { meaning.append(text); },
      [&](std::string_view name) {
        // The lookup needs a terminated string, which a view into the middle of `value` is not.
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
  // A declared `&#60;` is already `<` in the replacement text and counts as markup, while
  // `&#38;#60;` leaves `&#60;` there and does not.
  return View(entity->content).find('<') != std::string_view::npos;
}

bool EdgedByMarkup(xmlEntityPtr entity) {
  if (!HoldsMarkup(entity)) return false;
  // A reference stands for well-formed content, whose nodes the scanner finds inside any root.
  const std::string wrapped = "<e>" + std::string(View(entity->content)) + "</e>";
  const std::optional<RootMarkup> markup = ScanRootMarkup(wrapped);
  if (!markup) return false;
  // Span offsets count from the start of `wrapped`, with its added tag, and not from the entity's
  // content. A CDATA section is not blank even when empty, so it stops the search and then fails
  // markup_kind.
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
  // If the forward search finds a child that is not blank, the backward one finds one too, so
  // testing `first` is enough before `last` is dereferenced.
  return first != markup->children.end() && markup_kind(*first) && markup_kind(*last);
}

bool WalkPlainReplacement(std::string_view content,
                          const std::function<void(std::string_view)>& text,
                          const std::function<bool(const xmlChar*)>& reference) {
  // Gathers literals and decoded characters so that neighbours go out as one piece: `a&#66;&x;`
  // gives `aB` and then the reference x.
  std::string run;
  auto flush = [&] {
    if (!run.empty()) text(run);
    run.clear();
  };
  const bool walked = WalkReplacement(
      content, [&](std::string_view literal) { run.append(literal); },
      [&](char32_t code_point) { utf8::AppendCodePoint(run, code_point); },
      [&](const std::string& inner) {
        // Text gathered so far must go out before the reference, or the two would change places.
        flush();
        return reference(reinterpret_cast<const xmlChar*>(inner.c_str()));
      });
  // Runs after a failed walk too, so text that stood before a malformed reference is still
  // delivered.
  flush();
  return walked;
}

bool AppendAttributeReference(xmlDocPtr entities, const xmlChar* name, ExpansionBudget& budget,
                              std::string& out) {
  return ExpandInAttribute(entities, name, budget, 0, out);
}

}  // namespace tavo::xml
