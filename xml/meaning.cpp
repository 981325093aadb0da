/*
 * Turns libxml2 nodes into what a reader takes from them, looking entity names up in the
 * declarations of a document that the caller gives. Two results come out: attribute values as
 * plain strings, and a canonical stream of whole nodes whose pieces are set apart by marks. Both
 * find entities through KnownEntity, and both walk replacement text through one walker that hands
 * literals, decoded characters and nested names to callbacks, which recurse. The recursion is
 * bounded by a nesting depth and by an ExpansionBudget that the caller owns and may share between
 * calls. A false result leaves partial output behind.
 */
#include "xml/meaning.h"

#include <libxml/entities.h>

#include <cstring>

namespace tavo::xml {
namespace {

std::string_view View(const xmlChar* text) {
  return text != nullptr ? std::string_view(reinterpret_cast<const char*>(text)) : "";
}

// Picks the shortest form by range. U+20AC falls in the third: 0x20AC >> 12 is 2, giving E2, then
// the middle six bits give 82 and the low six AC. The code point must not pass 0x10FFFF, which
// CharacterReference checks before it hands one on.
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
  // Eight digits are at most 0xFFFFFFFF in hex, which fits an unsigned long of 32 bits, so the
  // loop below cannot wrap round before the range test that follows it.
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
    // For "#x41" the value is 4 and then 4 * 16 + 1 = 65; for "#65" it is 6 and then 6 * 10 + 5 =
    // 65.
    value = value * (hex ? 16 : 10) + digit;
  }
  if (value > 0x10FFFF) return std::nullopt;
  return value;
}

// The space itself is left out, since replacing it by a space changes nothing.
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
    // Copied into a string because the callbacks pass the name to libxml2, which needs it to end
    // in a null character; a view into the content would run on past the semicolon.
    const std::string body(content.substr(i + 1, semicolon - i - 1));
    // The loop's own increment then steps past the semicolon: in "a&lt;b" the body is "lt" and the
    // walk goes on at 'b'.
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

// Appends the replacement of entity `name` inside an attribute value, as the parser makes it
// when it replaces entities: references inside are replaced in turn, and every tab or line break
// that the replacement brings becomes a space.
bool ExpandInAttribute(xmlDocPtr entities, const xmlChar* name, ExpansionBudget& budget, int depth,
                       std::string& out) {
  const xmlEntityPtr entity = KnownEntity(entities, name);
  if (entity == nullptr) return false;
  const std::string_view content = View(entity->content);
  // The content of a predefined entity is the character itself, so it is not walked: the ampersand
  // that amp stands for would be taken for the start of another reference.
  if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    out.append(content);
    return true;
  }
  // The bytes are spent before the walk that produces them, and again at each use: an entity of
  // 100 bytes referred to ten times costs 1000. The depth limit also ends an entity that refers to
  // itself.
  if (depth >= ExpansionBudget::kMaxDepth || !budget.Spend(content.size())) return false;
  return WalkReplacement(
      content, [&out](char c) { out += IsAttributeSpace(c) ? ' ' : c; },
      [&out](unsigned long code_point) {
        // The range is tested before the cast, because narrowing could turn another character into
        // a tab: U+0109 would become 0x09.
        if (code_point < 0x80 && IsAttributeSpace(static_cast<char>(code_point))) {
          out += ' ';
        } else {
          AppendUtf8(out, code_point);
        }
      },
      [&](const std::string& inner) {
        return ExpandInAttribute(entities, reinterpret_cast<const xmlChar*>(inner.c_str()), budget,
                                 depth + 1, out);
      });
}

// Equal replacement text is not enough, since the names inside it may be declared differently. If
// both documents declare a as "x&b;" but b is "1" in one and "2" in the other, the recursion on b
// makes a differ too. A name without a known entity on either side counts as different, even if
// both lack it.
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
    // A character reference needs no lookup: the texts were found equal above, so it decodes alike
    // in both.
    if (body.starts_with('#')) continue;
    if (!SameEntityMeaningAt(from, to, reinterpret_cast<const xmlChar*>(body.c_str()), depth + 1)) {
      return false;
    }
  }
  return true;
}

// The canonical form is delimited by control characters that XML 1.0 text cannot hold, so most
// text goes in as it is; one that does stand in text (XML 1.1 allows them as references) is
// escaped.
namespace mark {
constexpr std::string_view kElement = "\x01";
constexpr std::string_view kLocal = "\x02";  // between a namespace name and a local name
constexpr std::string_view kAttribute = "\x03";
constexpr std::string_view kValue = "\x04";
constexpr std::string_view kContent = "\x05";  // after the start tag
constexpr std::string_view kEnd = "\x06";
constexpr std::string_view kComment = "\x07";
constexpr std::string_view kInstruction = "\x08";
constexpr std::string_view kData = "\x0B";  // between an instruction's target and its data
constexpr std::string_view kReference = "\x0C";
constexpr std::string_view kUnknownReference = "\x0E";
constexpr std::string_view kClose = "\x0F";  // ends a comment, an instruction or a reference
constexpr char kEscape = '\x10';
}  // namespace mark

// The escape character is itself among these, so an escape written by AppendEscaped cannot be
// confused with one that stood in the text.
bool IsMark(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Copies stretches without marks whole and writes each mark as the escape character and the byte
// plus 0x40, so \x01 becomes \x10 followed by 'A'. The second byte lies between 0x40 and 0x5F and
// so is no mark itself.
void AppendEscaped(CanonicalSink& sink, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of multi-byte UTF-8 characters are 0x80 and above; as a signed char they would be
    // negative and pass for control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 || !IsMark(c)) continue;
    sink.Append(text.substr(start, i - start));
    const char escaped[] = {mark::kEscape, static_cast<char>(text[i] + 0x40)};
    sink.Append(std::string_view(escaped, 2));
    start = i + 1;
  }
  sink.Append(text.substr(start));
}

// The prefix is left out, so two trees that bind different prefixes to one namespace name come out
// equal. The separator is written even without a namespace, which keeps the two parts apart.
void AppendName(CanonicalSink& sink, xmlNsPtr ns, const xmlChar* local) {
  AppendEscaped(sink, ns != nullptr ? View(ns->href) : "");
  sink.Append(mark::kLocal);
  AppendEscaped(sink, View(local));
}

}  // namespace

// Comparing before subtracting keeps the unsigned remainder from wrapping. With 10 bytes left, a
// request for 12 fails, and a request for 3 after it fails as well, because the refusal is
// remembered.
bool ExpansionBudget::Spend(std::size_t bytes) {
  if (exhausted_ || bytes > left_) {
    exhausted_ = true;
    return false;
  }
  left_ -= bytes;
  return true;
}

// The libxml2 lookup falls back to the predefined entities, so lt and amp are found in a document
// that declares nothing.
xmlEntityPtr KnownEntity(xmlDocPtr entities, const xmlChar* name) {
  const xmlEntityPtr entity = xmlGetDocEntity(entities, name);
  if (entity == nullptr) return nullptr;
  if (entity->etype != XML_INTERNAL_PREDEFINED_ENTITY &&
      entity->etype != XML_INTERNAL_GENERAL_ENTITY) {
    return nullptr;
  }
  return entity;
}

// An attribute without parts gives an empty string, which callers must keep apart from nothing,
// the sign of a failed expansion.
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

bool SameEntityMeaning(xmlDocPtr from, xmlDocPtr to, const xmlChar* name) {
  return SameEntityMeaningAt(from, to, name, 0);
}

// Leaves the element open: the caller writes the content and then calls End. Attributes go in as
// they are ordered in the tree, so another order gives another form. Namespace declarations are
// not among the properties and leave no trace of their own.
bool CanonicalForm::Start(xmlNodePtr element, xmlDocPtr entities) {
  sink_.Append(mark::kElement);
  AppendName(sink_, element->ns, element->name);
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    sink_.Append(mark::kAttribute);
    AppendName(sink_, attr->ns, attr->name);
    sink_.Append(mark::kValue);
    for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
      if (part->type == XML_ENTITY_REF_NODE) {
        // The depth given here has no effect, as the expansion of an attribute value starts its
        // own count.
        if (!Reference(part->name, entities, true, 0)) return false;
      } else {
        AppendEscaped(sink_, View(part->content));
      }
    }
  }
  sink_.Append(mark::kContent);
  return true;
}

void CanonicalForm::End() { sink_.Append(mark::kEnd); }

// The depth counts nested entities and not nested elements, so children get it unchanged. Node
// types without a case of their own add nothing and succeed.
bool CanonicalForm::NodeAt(xmlNodePtr node, xmlDocPtr entities, int depth) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      if (!Start(node, entities)) return false;
      for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (!NodeAt(child, entities, depth)) return false;
      }
      End();
      return true;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      AppendEscaped(sink_, View(node->content));
      return true;
    case XML_COMMENT_NODE:
      sink_.Append(mark::kComment);
      AppendEscaped(sink_, View(node->content));
      sink_.Append(mark::kClose);
      return true;
    case XML_PI_NODE:
      sink_.Append(mark::kInstruction);
      AppendEscaped(sink_, View(node->name));
      // Without a mark here, target "ab" with data "c" would read the same as target "a" with data
      // "bc".
      sink_.Append(mark::kData);
      AppendEscaped(sink_, View(node->content));
      sink_.Append(mark::kClose);
      return true;
    case XML_ENTITY_REF_NODE:
      return Reference(node->name, entities, false, depth);
    default:
      return true;
  }
}

// The order of the cases matters. Predefined entities become text first, so that a reference to
// one equals the character written otherwise; then come references that can stand by name, which
// cost no budget; what remains is expanded or marked unknown.
bool CanonicalForm::Reference(const xmlChar* name, xmlDocPtr entities, bool in_attribute,
                              int depth) {
  const xmlEntityPtr entity = KnownEntity(entities, name);
  if (entity != nullptr && entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    AppendEscaped(sink_, View(entity->content));
    return true;
  }
  if (entity != nullptr && Kept(entities, name)) {
    sink_.Append(mark::kReference);
    AppendEscaped(sink_, View(name));
    sink_.Append(mark::kClose);
    return true;
  }
  if (in_attribute && entity != nullptr) {
    // Expanded into a string of its own first, because a character reference in the entity may
    // bring a mark, which has to be escaped on its way to the sink.
    std::string replacement;
    if (!AppendAttributeReference(entities, name, budget_, replacement)) return false;
    AppendEscaped(sink_, replacement);
    return true;
  }
  // What an entity with markup holds is known from the parse of its first use in content.
  if (entity == nullptr || (HoldsMarkup(entity) && entity->children == nullptr)) {
    sink_.Append(mark::kUnknownReference);
    AppendEscaped(sink_, View(name));
    sink_.Append(mark::kClose);
    return true;
  }
  if (depth >= ExpansionBudget::kMaxDepth || !budget_.Spend(View(entity->content).size())) {
    return false;
  }
  if (!HoldsMarkup(entity)) {
    return WalkPlainReplacement(
        View(entity->content), [this](std::string_view text) { AppendEscaped(sink_, text); },
        [&](const xmlChar* inner) { return Reference(inner, entities, false, depth + 1); });
  }
  // These are the nodes that the parser made from the entity's text. They are written as if they
  // stood at the reference, one level deeper.
  for (xmlNodePtr child = entity->children; child != nullptr; child = child->next) {
    if (!NodeAt(child, entities, depth + 1)) return false;
  }
  return true;
}

// Remembers the answer by source document and name, which spares repeating the recursive
// comparison for each use. The saved document does not change during the life of this object, so
// it is not part of the key.
bool CanonicalForm::Kept(xmlDocPtr entities, const xmlChar* name) {
  auto& known = kept_[entities];
  const std::string key(View(name));
  auto found = known.find(key);
  if (found == known.end()) {
    found = known.emplace(key, SameEntityMeaning(entities, saved_, name)).first;
  }
  return found->second;
}

bool HoldsMarkup(xmlEntityPtr entity) {
  return View(entity->content).find('<') != std::string_view::npos;
}

// Gathers characters into a run and hands it over before each nested reference, which keeps text
// and references in order.
bool WalkPlainReplacement(std::string_view content,
                          const std::function<void(std::string_view)>& text,
                          const std::function<bool(const xmlChar*)>& reference) {
  std::string run;
  bool after_return = false;  // a line feed right after a carriage return ends the same line
  auto flush = [&] {
    if (!run.empty()) text(run);
    run.clear();
  };
  const bool walked = WalkReplacement(
      content,
      [&](char c) {
        // "a\r\nb" becomes "a\nb": the carriage return is written as a line feed, and the line
        // feed right after it is dropped.
        if (!(c == '\n' && after_return)) run += c == '\r' ? '\n' : c;
        after_return = c == '\r';
      },
      [&](unsigned long code_point) {
        AppendUtf8(run, code_point);
        // A decoded carriage return ends no line here, so a literal line feed after it is kept.
        after_return = false;
      },
      [&](const std::string& inner) {
        flush();
        after_return = false;
        return reference(reinterpret_cast<const xmlChar*>(inner.c_str()));
      });
  // Runs after a failed walk too, so the callback may have received text although the result is
  // false.
  flush();
  return walked;
}

bool AppendAttributeReference(xmlDocPtr entities, const xmlChar* name, ExpansionBudget& budget,
                              std::string& out) {
  return ExpandInAttribute(entities, name, budget, 0, out);
}

}  // namespace tavo::xml
