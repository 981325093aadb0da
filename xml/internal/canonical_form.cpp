#include "xml/internal/canonical_form.h"

#include <libxml/entities.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/status.h"
#include "xml/internal/attribute_declarations.h"
#include "xml/internal/libxml_text.h"

namespace tavo::xml {
namespace {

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

bool IsMark(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Where the first mark stands in `text` from `from` on, or its size where none does. Text
// rarely holds one, and a word of eight bytes none of which is below 0x20 holds none: the bytes
// are looked at one by one only in a word that has such a byte (a line end, a tab). The bytes
// after the last whole word are looked at in the word that ends the text.
std::size_t FindMark(std::string_view text, std::size_t from) {
  constexpr std::size_t kWord = sizeof(std::uint64_t);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const auto below_space = [text](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, kWord);
    // Nonzero exactly where some byte is below 0x20.
    return ((word - kOnes * 0x20) & ~word & (kOnes * 0x80)) != 0;
  };
  const auto first_mark = [text](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      if (IsMark(static_cast<unsigned char>(text[i]))) return i;
    }
    return text.size();
  };
  if (text.size() - from < kWord) return first_mark(from, text.size());
  std::size_t at = from;
  for (; at + kWord <= text.size(); at += kWord) {
    if (!below_space(at)) continue;
    const std::size_t found = first_mark(at, at + kWord);
    if (found != text.size()) return found;
  }
  // Those of its bytes before `at` hold no mark.
  if (at < text.size() && below_space(text.size() - kWord)) return first_mark(at, text.size());
  return text.size();
}

void AppendEscaped(CanonicalSink& sink, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = FindMark(text, 0); i < text.size(); i = FindMark(text, start)) {
    sink.Append(text.substr(start, i - start));
    const char escaped[] = {mark::kEscape, static_cast<char>(text[i] + 0x40)};
    sink.Append(std::string_view(escaped, 2));
    start = i + 1;
  }
  sink.Append(text.substr(start));
}

void AppendName(CanonicalSink& sink, std::string_view ns, std::string_view local) {
  AppendEscaped(sink, ns);
  sink.Append(mark::kLocal);
  AppendEscaped(sink, local);
}

}  // namespace

void CanonicalForm::StartElement(std::string_view ns, std::string_view local) {
  // What an element left unfinished, where its meaning could not be told, is not this one's.
  sink_.Capture(nullptr);
  attribute_count_ = 0;
  sink_.Append(mark::kElement);
  AppendName(sink_, ns, local);
}

void CanonicalForm::Attribute(std::string_view ns, std::string_view local,
                              std::string_view prefix) {
  // The strings of the attributes before are written over, so that they keep their room.
  if (attribute_count_ == attributes_.size()) {
    attributes_.emplace_back();
    given_.emplace_back();
  }
  PendingAttribute& attribute = attributes_[attribute_count_];
  std::string& given = given_[attribute_count_];
  ++attribute_count_;
  attribute.form.clear();
  given.clear();
  sink_.Capture(&attribute.form);
  sink_.Append(mark::kAttribute);
  AppendName(sink_, ns, local);
  sink_.Append(mark::kValue);
  attribute.value_begin = attribute.form.size();
  if (!prefix.empty() && local.find(':') == std::string_view::npos) {
    given = prefix;
    given += ':';
  }
  given += local;
}

void CanonicalForm::AttributeText(std::string_view text) { AppendEscaped(sink_, text); }

void CanonicalForm::UnknownAttributeReference(std::string_view name) {
  // Held as an attribute that no declaration names, so that it is ordered with the others.
  Attribute("", "", "");
  PendingAttribute& pending = attributes_[attribute_count_ - 1];
  pending.form.clear();
  sink_.Append(mark::kUnknownReference);
  AppendEscaped(sink_, name);
  sink_.Append(mark::kClose);
  pending.value_begin = pending.form.size();
}

CanonicalForm::PendingAttribute* CanonicalForm::Given(const AttributeDeclaration& declared) {
  const std::string name = declared.QualifiedName();
  const auto given_end = given_.begin() + static_cast<std::ptrdiff_t>(attribute_count_);
  const auto given = std::find(given_.begin(), given_end, name);
  return given != given_end ? &attributes_[given - given_.begin()] : nullptr;
}

bool CanonicalForm::FoldGiven(xmlDocPtr doc, std::string_view prefix, std::string_view local) {
  return ForEachAttributeDeclaration(doc, prefix, local, [&](const AttributeDeclaration& declared) {
    PendingAttribute* given = declared.tokenized ? Given(declared) : nullptr;
    return given == nullptr || Fold(*given);
  });
}

bool CanonicalForm::ApplyDeclarations(xmlDocPtr doc, std::string_view prefix,
                                      std::string_view local, xmlNodePtr own, const Scope& inside) {
  return ForEachAttributeDeclaration(doc, prefix, local, [&](const AttributeDeclaration& declared) {
    if (PendingAttribute* given = Given(declared); given != nullptr) {
      return !declared.tokenized || Fold(*given);
    }
    if (!declared.default_value) return true;
    if (declared.DeclaresNamespace()) {
      // In its own document the parser bound it, on the element or on one around it that
      // declared the same, and the names say so already. From another document it binds the
      // prefix on the element unless the element declares it: that changes nothing where it
      // binds what is bound there already (a prefix to a name, never to none), and cannot be
      // said otherwise.
      const std::string_view bound = declared.prefix.empty() ? "" : declared.local;
      if (own != nullptr && DeclaresPrefix(own, bound)) return true;
      const std::optional<std::string> href =
          ParsedAttributeMeaning(*declared.default_value, doc, budget_);
      if (!href) return false;
      if ((own != nullptr || bound.empty() || !href->empty()) && inside.Lookup(bound) == *href) {
        return true;
      }
      if (own == nullptr) Unsaid(prefix, local, declared, *href, inside);
      return false;
    }
    std::string_view ns;
    if (declared.prefix == "xml") {
      ns = View(XML_XML_NAMESPACE);
    } else if (!declared.prefix.empty()) {
      if (own == nullptr) {
        Unsaid(prefix, local, declared, std::nullopt, inside);
        return false;
      }
      ns = inside.Lookup(declared.prefix);
      if (ns.empty()) return false;
    }
    Attribute(ns, declared.local, declared.prefix);
    const bool walked = WalkParsedAttribute(
        *declared.default_value, [this](std::string_view text) { AttributeText(text); },
        [&](std::string_view reference) {
          const std::string owned(reference);
          return AttributeReference(reinterpret_cast<const xmlChar*>(owned.c_str()), doc);
        });
    return walked && (!declared.tokenized || Fold(attributes_[attribute_count_ - 1]));
  });
}

void CanonicalForm::Unsaid(std::string_view prefix, std::string_view local,
                           const AttributeDeclaration& declared,
                           const std::optional<std::string>& href, const Scope& inside) {
  if (!unsaid_.empty()) return;
  // Where the form reads an element from another document, `doc` is the one it is compared in:
  // the database that it moves into.
  unsaid_ = "has an element '";
  if (!prefix.empty()) {
    unsaid_ += prefix;
    unsaid_ += ':';
  }
  unsaid_ += local;
  unsaid_ += "' to which the database's declarations give ";
  if (!href) {
    unsaid_ += "the prefixed attribute " + declared.QualifiedName() +
               " a default, which a moved element cannot take";
    return;
  }
  unsaid_ += declared.QualifiedName() + "=\"" + Status::OneLine(*href) + "\", binding ";
  const std::string_view bound = declared.prefix.empty() ? "" : declared.local;
  const std::string_view there = inside.Lookup(bound);
  if (!bound.empty() && href->empty()) {
    unsaid_ += "the prefix '" + std::string(bound) + "' to no namespace, which no document may";
    return;
  }
  unsaid_ += bound.empty() ? std::string("the default namespace")
                           : "the prefix '" + std::string(bound) + "'";
  if (there.empty()) {
    unsaid_ += bound.empty() ? ", which is none there" : ", which nothing binds there";
  } else {
    unsaid_ += ", which is '" + Status::OneLine(there) + "' there";
  }
}

bool CanonicalForm::Fold(PendingAttribute& attribute) {
  const std::string_view value = std::string_view(attribute.form).substr(attribute.value_begin);
  // The spaces are folded in the value a reader has, with every reference replaced: one that
  // stood as itself is replaced by its text, which is the same in `saved_` as where it was read.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == mark::kEscape && i + 1 < value.size()) {
      text += static_cast<char>(value[++i] - 0x40);
    } else if (c == mark::kReference.front()) {
      const std::size_t close = value.find(mark::kClose, i);
      if (close == std::string_view::npos) return false;
      const std::string name(value.substr(i + 1, close - i - 1));
      if (!AppendAttributeReference(saved_, reinterpret_cast<const xmlChar*>(name.c_str()), budget_,
                                    text)) {
        return false;
      }
      i = close;
    } else if (IsMark(static_cast<unsigned char>(c))) {
      // A reference whose text is not known has no spaces to fold that can be told.
      return false;
    } else {
      text += c;
    }
  }
  attribute.form.resize(attribute.value_begin);
  CanonicalSink folded;
  folded.Capture(&attribute.form);
  AppendEscaped(folded, FoldSpaces(text));
  return true;
}

void CanonicalForm::Content() {
  sink_.Capture(nullptr);
  const auto end = attributes_.begin() + static_cast<std::ptrdiff_t>(attribute_count_);
  std::sort(attributes_.begin(), end,
            [](const PendingAttribute& a, const PendingAttribute& b) { return a.form < b.form; });
  for (auto attribute = attributes_.begin(); attribute != end; ++attribute) {
    sink_.Append(attribute->form);
  }
  attribute_count_ = 0;
  sink_.Append(mark::kContent);
}

void CanonicalForm::End() { sink_.Append(mark::kEnd); }

void CanonicalForm::Text(std::string_view text) { AppendEscaped(sink_, text); }

void CanonicalForm::Comment(std::string_view text) {
  sink_.Append(mark::kComment);
  AppendEscaped(sink_, text);
  sink_.Append(mark::kClose);
}

void CanonicalForm::Instruction(std::string_view target, std::string_view data) {
  sink_.Append(mark::kInstruction);
  AppendEscaped(sink_, target);
  sink_.Append(mark::kData);
  AppendEscaped(sink_, data);
  sink_.Append(mark::kClose);
}

bool CanonicalForm::Start(xmlNodePtr element, xmlDocPtr entities, const Scope& inside) {
  StartElement(HrefOf(element->ns), View(element->name));
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    Attribute(HrefOf(attr->ns), View(attr->name), PrefixOf(attr->ns));
    for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
      if (part->type == XML_ENTITY_REF_NODE) {
        if (!AttributeReference(part->name, entities)) return false;
      } else {
        AttributeText(View(part->content));
      }
    }
  }
  const std::string_view prefix = PrefixOf(element->ns);
  const std::string_view local = View(element->name);
  if (!ApplyDeclarations(entities, prefix, local, element, inside)) return false;
  if (saved_ != entities && !ApplyDeclarations(saved_, prefix, local, nullptr, inside)) {
    return false;
  }
  Content();
  return true;
}

bool CanonicalForm::Node(xmlNodePtr node, xmlDocPtr entities, const Scope& around) {
  Scope scope = around;
  return walker_.Node(node, entities, scope, 0);
}

bool CanonicalForm::AttributeReference(const xmlChar* name, xmlDocPtr entities) {
  const xmlEntityPtr entity = KnownEntity(entities, name);
  if (AsItself(name, entity, entities)) return true;
  std::string replacement;
  if (!AppendAttributeReference(entities, name, budget_, replacement)) return false;
  AppendEscaped(sink_, replacement);
  return true;
}

NodeOutput::Reference CanonicalForm::OnReference(const xmlChar* name, xmlEntityPtr entity,
                                                 xmlDocPtr entities) {
  return AsItself(name, entity, entities) ? Reference::kWritten : Reference::kReplaced;
}

bool CanonicalForm::AsItself(const xmlChar* name, xmlEntityPtr entity, xmlDocPtr entities) {
  if (entity != nullptr && entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
    AppendEscaped(sink_, View(entity->content));
    return true;
  }
  if (entity != nullptr && !Kept(entities, name)) return false;
  sink_.Append(entity != nullptr ? mark::kReference : mark::kUnknownReference);
  AppendEscaped(sink_, View(name));
  sink_.Append(mark::kClose);
  return true;
}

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
