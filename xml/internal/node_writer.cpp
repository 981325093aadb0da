/*
 * Writes a node of a libxml2 tree out again as text that keeps its meaning under a new parent,
 * perhaps in another document. EntityWalker goes through the node and calls back into FreshWriter,
 * which appends to one output string. Two scopes are in play: the one the node was read in, used
 * to resolve attribute defaults, and scope_, which follows what has been written and shows which
 * declarations are still needed. If the entity document and the target are the same, references
 * are kept and defaults are left unsaid. A refusal records its cause and travels back as false.
 */
#include "xml/internal/node_writer.h"

#include <libxml/entities.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/internal/attribute_declarations.h"
#include "xml/internal/entity_content.h"
#include "xml/internal/libxml_text.h"
#include "xml/internal/namespaces.h"

namespace tavo::xml {
namespace {

void AppendQualifiedName(std::string& out, xmlNsPtr ns, const xmlChar* local) {
  if (!PrefixOf(ns).empty()) {
    out += PrefixOf(ns);
    out += ':';
  }
  out += View(local);
}

bool IsXmlPrefix(std::string_view prefix) { return prefix == "xml"; }

// Looks along one sibling list without descending, which is enough for an attribute: libxml2 holds
// its value as a flat run of text and reference nodes.
bool AnyReferenceDiffers(xmlNodePtr first, xmlDocPtr from, xmlDocPtr to) {
  for (xmlNodePtr n = first; n != nullptr; n = n->next) {
    if (n->type == XML_ENTITY_REF_NODE && !SameEntityMeaning(from, to, n->name)) return true;
  }
  return false;
}

// Why a node cannot be written, as phrases that follow the node they tell of.
std::string UnknownEntity(const xmlChar* name) { return UnknownEntityPhrase(View(name)); }
constexpr const char* kTooLarge = "has entity references that would expand beyond the limit";
constexpr const char* kUnsaidDefault = "has an attribute default that its new place cannot say";

// The output the walker writes to. It keeps references to the budget, the output and the cause,
// which must outlive it. Output is appended piece by piece and not taken back on a refusal, so
// after a false result `out` may end in the middle of a tag.
class FreshWriter final : public NodeOutput {
 public:
  FreshWriter(xmlNodePtr new_parent, xmlDocPtr entities, xmlDocPtr target, ExpansionBudget& budget,
              std::string& out, std::string& why)
      : scope_(new_parent),
        entities_(entities),
        target_(target),
        budget_(budget),
        out_(out),
        why_(why) {}

  bool Write(xmlNodePtr node, const Scope& read_within) {
    Scope read = read_within;
    return walker_.Node(node, entities_, read, 0);
  }

 private:
  bool Start(xmlNodePtr element, xmlDocPtr, const Scope& read) override {
    out_ += '<';
    AppendQualifiedName(out_, element->ns, element->name);
    // Marked before the element's own declarations and those Need adds, so that End drops both and
    // siblings do not take them for being in force.
    marks_.push_back(scope_.size());
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
      AppendDeclaration(out_, View(ns->prefix), View(ns->href));
    }
    scope_.Declare(element);
    // Comes after the element's own declarations are in scope_, so that only bindings they do not
    // already give are added to the tag.
    Need(element->ns);
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
      // An attribute without a namespace needs nothing, since the default namespace does not apply
      // to attributes.
      if (attr->ns != nullptr) Need(attr->ns);
    }
    // Where it goes, the declarations where it was read no longer apply: what they say is
    // written out.
    const bool elsewhere = entities_ != target_;
    const std::vector<std::string> tokenized =
        elsewhere ? TokenizedAttributes(element) : std::vector<std::string>();
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
      if (!WriteAttribute(attr, tokenized)) return false;
    }
    if (elsewhere && !WriteDefaults(element, read)) return false;
    // End tests the same condition: an element closed here gets no end tag there.
    out_ += element->children == nullptr ? "/>" : ">";
    return true;
  }

  void End(xmlNodePtr element) override {
    if (element->children != nullptr) {
      out_ += "</";
      AppendQualifiedName(out_, element->ns, element->name);
      out_ += '>';
    }
    scope_.Restore(marks_.back());
    marks_.pop_back();
  }

  void Text(std::string_view text) override { AppendEscaped(out_, text, false); }

  // A CDATA section cannot hold its own end, which merged sections may bring.
  void CData(std::string_view text) override {
    out_ += "<![CDATA[";
    // The end mark is split between two sections: "a]]>b" becomes one section holding "a]]" and
    // another holding ">b", which read back as the same text.
    for (std::size_t end = text.find("]]>"); end != std::string_view::npos;
         end = text.find("]]>")) {
      out_.append(text.substr(0, end + 2));
      out_ += "]]><![CDATA[";
      text.remove_prefix(end + 2);
    }
    out_.append(text);
    out_ += "]]>";
  }

  void Comment(std::string_view text) override {
    out_ += "<!--";
    out_ += text;
    out_ += "-->";
  }

  void Instruction(std::string_view target, std::string_view data) override {
    out_ += "<?";
    out_ += target;
    if (!data.empty()) {
      out_ += ' ';
      out_ += data;
    }
    out_ += "?>";
  }

  Reference OnReference(const xmlChar* name, xmlEntityPtr entity, xmlDocPtr) override {
    // Asked before the entity is looked at, so that within one document a reference to an entity
    // that was never read is kept and not refused.
    if (KeepsReference(name)) {
      AppendReference(name);
      return Reference::kWritten;
    }
    if (entity == nullptr) {
      Refuse(UnknownEntity(name));
      return Reference::kRefused;
    }
    // Other entities write nothing here; kReplaced hands them back to the walker. A predefined one
    // stands for a character, which is escaped again so that it is not read as markup.
    if (entity->etype != XML_INTERNAL_PREDEFINED_ENTITY) return Reference::kReplaced;
    AppendEscaped(out_, View(entity->content), false);
    return Reference::kWritten;
  }

  bool Unreplaced(const xmlChar* name, ReplacementFault fault,
                  NamespaceFault namespace_fault) override {
    if (fault == ReplacementFault::kTooLarge) return Refuse(kTooLarge);
    // With kUnboundPrefix and the entity e the cause reads "refers to the entity 'e', whose markup
    // uses a namespace prefix that nothing declares where the reference stands". Without a
    // namespace fault the phrase is empty and "does not read" takes its place.
    const std::string_view phrase = NamespaceFaultPhrase(namespace_fault);
    return Refuse("refers to the entity '" + std::string(View(name)) + "', whose markup " +
                  std::string(phrase.empty() ? "does not read" : phrase) +
                  " where the reference stands");
  }

  // The qualified names of the attributes of `element` that the declarations where it was read
  // give a tokenized type.
  std::vector<std::string> TokenizedAttributes(xmlNodePtr element) const {
    std::vector<std::string> tokenized;
    ForEachAttributeDeclaration(entities_, PrefixOf(element->ns), View(element->name),
                                [&](const AttributeDeclaration& declared) {
                                  if (declared.tokenized) {
                                    tokenized.push_back(declared.QualifiedName());
                                  }
                                  return true;
                                });
    return tokenized;
  }

  // An attribute as it is given, its value folded where `tokenized` names it.
  bool WriteAttribute(xmlAttrPtr attr, const std::vector<std::string>& tokenized) {
    out_ += ' ';
    const std::size_t name_begin = out_.size();
    AppendQualifiedName(out_, attr->ns, attr->name);
    // Compares the name just as it was written to the output, prefix included, because attribute
    // declarations go by the qualified name and know nothing of namespaces. Within one document
    // `tokenized` is empty and no value is folded.
    const bool fold =
        std::find(tokenized.begin(), tokenized.end(), out_.substr(name_begin)) != tokenized.end();
    out_ += "=\"";
    const bool written = WriteValue(fold, [attr](const auto& text, const auto& reference) {
      for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
        if (part->type != XML_ENTITY_REF_NODE) {
          text(View(part->content));
        } else if (!reference(part->name)) {
          return false;
        }
      }
      return true;
    });
    if (written) out_ += '"';
    return written;
  }

  // The defaults that the declarations where the element was read give it, which those where
  // it goes may not.
  bool WriteDefaults(xmlNodePtr element, const Scope& read) {
    return ForEachAttributeDeclaration(
        entities_, PrefixOf(element->ns), View(element->name), [&](const AttributeDeclaration& d) {
          // In this callback true means that the declaration is dealt with, also where nothing is
          // written, and false refuses the element.
          if (!d.default_value) return true;
          if (d.DeclaresNamespace()) {
            // The tree holds it as a declaration: the element's own, which its start tag may
            // also have given, or one of an element around it that declared the same.
            const std::string_view bound = d.prefix.empty() ? "" : d.local;
            if (DeclaresPrefix(element, bound)) return true;
            const std::optional<std::string> href =
                ParsedAttributeMeaning(*d.default_value, entities_, budget_);
            // Where the binding read there agrees with the default, nothing is written: names that
            // use the prefix get their declaration from Need.
            return (href && read.Lookup(bound) == *href) || Refuse(kUnsaidDefault);
          }
          for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
            // The element already has this attribute, and Start has written it; a second one of
            // the same name would make the tag ill-formed.
            if (PrefixOf(attr->ns) == d.prefix && View(attr->name) == d.local) return true;
          }
          // A default such as p:a means something only through the binding of p where it was read.
          // Need may write a declaration into the tag, so it has to run before the attribute is
          // begun. The xml prefix needs none.
          if (!d.prefix.empty() && !IsXmlPrefix(d.prefix)) {
            const std::string_view href = read.Lookup(d.prefix);
            if (href.empty()) return Refuse(kUnsaidDefault);
            Need(d.prefix, href);
          }
          out_ += ' ';
          out_ += d.QualifiedName();
          out_ += "=\"";
          const bool written =
              WriteValue(d.tokenized, [&d](const auto& text, const auto& reference) {
                return WalkParsedAttribute(*d.default_value, text, [&](std::string_view name) {
                  // The name is a view that need not end in a null character, which the callback's
                  // pointer relies on.
                  const std::string owned(name);
                  return reference(reinterpret_cast<const xmlChar*>(owned.c_str()));
                });
              });
          out_ += '"';
          return written;
        });
  }

  // Writes a value that `walk` gives as text and references: each reference kept where it means
  // the same in `target`; a value of a tokenized type as a reader has it, its spaces folded.
  template <typename Walk>
  bool WriteValue(bool fold, const Walk& walk) {
    if (!fold) {
      return walk([this](std::string_view text) { AppendEscaped(out_, text, true); },
                  [this](const xmlChar* name) { return AttributeReference(name); });
    }
    // Folding needs the whole value first, because spaces may meet across pieces: "a " followed by
    // a reference that stands for " b" has two in a row. References are therefore replaced here,
    // even those that could be kept.
    std::string value;
    const bool read = walk(
        [&value](std::string_view text) { value.append(text); },
        [this, &value](const xmlChar* name) {
          if (AppendAttributeReference(entities_, name, budget_, value)) {
            return true;
          }
          // The failed call does not say why, so the cause is told apart afterwards: an entity
          // that is not known was never read, and any other failure is put down to the limit.
          return Refuse(KnownEntity(entities_, name) == nullptr ? UnknownEntity(name) : kTooLarge);
        });
    if (read) AppendEscaped(out_, FoldSpaces(value), true);
    return read;
  }

  bool AttributeReference(const xmlChar* name) {
    if (KeepsReference(name)) {
      AppendReference(name);
      return true;
    }
    // Gathered apart from the output so that it can be escaped as a whole: a quote in the
    // replacement would otherwise end the attribute value.
    std::string replacement;
    if (!AppendAttributeReference(entities_, name, budget_, replacement)) {
      return Refuse(KnownEntity(entities_, name) == nullptr ? UnknownEntity(name) : kTooLarge);
    }
    AppendEscaped(out_, replacement, true);
    return true;
  }

  bool Refuse(std::string_view why) {
    // The first cause stands, as it is the nearest to the trouble. `why` must be empty when
    // writing starts, or the old text would remain.
    if (why_.empty()) why_ = why;
    return false;
  }

  void Need(xmlNsPtr ns) { Need(PrefixOf(ns), HrefOf(ns)); }
  void Need(std::string_view prefix, std::string_view href) {
    // Binding what was just declared keeps a second attribute with the same prefix from declaring
    // it twice in one tag. With an empty prefix and href under a default of urn:d, an empty xmlns
    // is written to undo that default.
    if (IsXmlPrefix(prefix) || scope_.Lookup(prefix) == href) return;
    AppendDeclaration(out_, prefix, href);
    scope_.Bind(prefix, href);
  }

  // Within one document every reference keeps its meaning, also one whose replacement was never
  // read; across two, one whose declaration says the same in both.
  bool KeepsReference(const xmlChar* name) const {
    return entities_ == target_ || SameEntityMeaning(entities_, target_, name);
  }

  void AppendReference(const xmlChar* name) {
    out_ += '&';
    out_ += View(name);
    out_ += ';';
  }

  Scope scope_;                     // where the node is written
  std::vector<std::size_t> marks_;  // its size outside each element being written
  // The document whose declarations the node is read with; it equals target_ when the node stays
  // in its document.
  xmlDocPtr entities_;
  xmlDocPtr target_;
  ExpansionBudget& budget_;
  std::string& out_;
  std::string& why_;
  // Stands after budget_ because members are initialized in the order of declaration and this one
  // uses it.
  EntityWalker walker_{*this, budget_, EntityWalker::ReadsFor::kEveryReader};
};

}  // namespace

std::string UnknownEntityPhrase(std::string_view name) {
  return "refers to the entity '" + std::string(name) + "', whose content is never read";
}

bool EntitiesMeanTheSame(xmlNodePtr element, xmlDocPtr from, xmlDocPtr to) {
  // A reference is judged by its name and not entered: in libxml2 its children lead to the
  // entity's declaration, not to content of this element.
  if (element->type == XML_ENTITY_REF_NODE) return SameEntityMeaning(from, to, element->name);
  if (element->type != XML_ELEMENT_NODE) return true;
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    if (AnyReferenceDiffers(attr->children, from, to)) return false;
  }
  for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
    // Recurses once per level of elements, so the stack used grows with how deep they nest.
    if (!EntitiesMeanTheSame(child, from, to)) return false;
  }
  return true;
}

bool WriteNodeAnew(xmlNodePtr node, const Scope& read_within, xmlNodePtr new_parent,
                   xmlDocPtr entities, xmlDocPtr target, ExpansionBudget& budget, std::string& out,
                   std::string& why) {
  return FreshWriter(new_parent, entities, target, budget, out, why).Write(node, read_within);
}

}  // namespace tavo::xml
