/*
 * Turns nodes or parser events into one marked stream of bytes that goes to the sink. The tree
 * walk calls the same methods an event reader calls, so both give the same bytes: StartElement,
 * then Attribute and its text for each attribute, Content, what the element holds, and End.
 * References are the hard part: Reference decides whether one stands as a name or as its content,
 * and comes back to NodeAt for entities that hold markup. False means that an expansion was
 * refused, and the stream is then incomplete.
 */
#include "xml/canonical_form.h"

#include <libxml/entities.h>

#include "xml/libxml_text.h"

namespace tavo::xml {
namespace {

// The canonical form is delimited by control characters that XML 1.0 text cannot hold, so most
// text goes in as it is; one that does stand in text (XML 1.1 allows them as references) is
// escaped.
namespace mark {
// These values must stay distinct and within what IsMark accepts, or text could pass for
// structure.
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

bool IsMark(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Copies the stretches between marks whole and writes each mark as kEscape and the byte plus 0x40:
// "a", 0x01, "b" goes out as "a", 0x10, 'A', "b". kEscape is itself a mark, so one in the text is
// escaped too and the result stays unambiguous.
void AppendEscaped(CanonicalSink& sink, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 || !IsMark(c)) continue;
    sink.Append(text.substr(start, i - start));
    const char escaped[] = {mark::kEscape, static_cast<char>(text[i] + 0x40)};
    sink.Append(std::string_view(escaped, 2));
    start = i + 1;
  }
  sink.Append(text.substr(start));
}

// The separator is written even for an empty namespace, so a name in no namespace differs from any
// name in one.
void AppendName(CanonicalSink& sink, std::string_view ns, std::string_view local) {
  AppendEscaped(sink, ns);
  sink.Append(mark::kLocal);
  AppendEscaped(sink, local);
}

}  // namespace

void CanonicalForm::StartElement(std::string_view ns, std::string_view local) {
  sink_->Append(mark::kElement);
  AppendName(*sink_, ns, local);
}

// Leaves the value open: pieces follow through AttributeText or a reference, and the next
// attribute's mark or Content ends it.
void CanonicalForm::Attribute(std::string_view ns, std::string_view local) {
  sink_->Append(mark::kAttribute);
  AppendName(*sink_, ns, local);
  sink_->Append(mark::kValue);
}

void CanonicalForm::AttributeText(std::string_view text) { AppendEscaped(*sink_, text); }

void CanonicalForm::Content() { sink_->Append(mark::kContent); }

void CanonicalForm::End() { sink_->Append(mark::kEnd); }

void CanonicalForm::Text(std::string_view text) { AppendEscaped(*sink_, text); }

void CanonicalForm::Comment(std::string_view text) {
  sink_->Append(mark::kComment);
  AppendEscaped(*sink_, text);
  sink_->Append(mark::kClose);
}

void CanonicalForm::Instruction(std::string_view target, std::string_view data) {
  sink_->Append(mark::kInstruction);
  AppendEscaped(*sink_, target);
  sink_->Append(mark::kData);
  AppendEscaped(*sink_, data);
  sink_->Append(mark::kClose);
}

// Attributes go in as the tree lists them, unsorted, so the same attributes in another order give
// another stream.
bool CanonicalForm::Start(xmlNodePtr element, xmlDocPtr entities) {
  StartElement(HrefOf(element->ns), View(element->name));
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    Attribute(HrefOf(attr->ns), View(attr->name));
    for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
      if (part->type == XML_ENTITY_REF_NODE) {
        if (!Reference(part->name, entities, true, 0)) return false;
      } else {
        AttributeText(View(part->content));
      }
    }
  }
  Content();
  return true;
}

// `depth` counts entities inside entities, not elements, so children are passed the same depth.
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
      Text(View(node->content));
      return true;
    case XML_COMMENT_NODE:
      Comment(View(node->content));
      return true;
    case XML_PI_NODE:
      Instruction(View(node->name), View(node->content));
      return true;
    case XML_ENTITY_REF_NODE:
      return Reference(node->name, entities, false, depth);
    // Other kinds of node add nothing to the stream and are no failure.
    default:
      return true;
  }
}

// The order of the cases matters: predefined entities become text, kept ones stay names, and only
// then are attributes and content told apart. An unknown entity in an attribute falls through to
// the unknown mark.
bool CanonicalForm::Reference(const xmlChar* name, xmlDocPtr entities, bool in_attribute,
                              int depth) {
  const xmlEntityPtr entity = KnownEntity(entities, name);
  // Makes "&amp;" in a tree equal to a plain '&' that a parser reports as text.
  if (entity != nullptr && entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    AppendEscaped(*sink_, View(entity->content));
    return true;
  }
  if (entity != nullptr && Kept(entities, name)) {
    sink_->Append(mark::kReference);
    AppendEscaped(*sink_, View(name));
    sink_->Append(mark::kClose);
    return true;
  }
  if (in_attribute && entity != nullptr) {
    std::string replacement;
    if (!AppendAttributeReference(entities, name, budget_, replacement)) return false;
    AppendEscaped(*sink_, replacement);
    return true;
  }
  // What an entity with markup holds is known from the parse of its first use in content.
  if (entity == nullptr || (HoldsMarkup(entity) && entity->children == nullptr)) {
    // A mark of its own keeps this from matching a kept reference of the same name.
    sink_->Append(mark::kUnknownReference);
    AppendEscaped(*sink_, View(name));
    sink_->Append(mark::kClose);
    return true;
  }
  // Checked before anything is expanded. The depth limit ends entities that refer to themselves;
  // the budget limits wide nesting, as each use is charged the size of the entity's content again.
  if (depth >= ExpansionBudget::kMaxDepth || !budget_.Spend(View(entity->content).size())) {
    return false;
  }
  if (!HoldsMarkup(entity)) {
    return WalkPlainReplacement(
        View(entity->content), [this](std::string_view text) { AppendEscaped(*sink_, text); },
        [&](const xmlChar* inner) { return Reference(inner, entities, false, depth + 1); });
  }
  // The entity's nodes go in without a mark around them, as if they had been written in place of
  // the reference.
  for (xmlNodePtr child = entity->children; child != nullptr; child = child->next) {
    if (!NodeAt(child, entities, depth + 1)) return false;
  }
  return true;
}

// Remembers the answer for each document and name, so the declarations must not change while this
// form is in use.
bool CanonicalForm::Kept(xmlDocPtr entities, const xmlChar* name) {
  auto& known = kept_[entities];
  const std::string key(View(name));
  auto found = known.find(key);
  if (found == known.end()) {
    found = known.emplace(key, SameEntityMeaning(entities, saved_, name)).first;
  }
  return found->second;
}

}  // namespace tavo::xml
