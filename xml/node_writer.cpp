/*
 * Writes a node as XML text for a new place, so that its names and entity references mean there
 * what they meant where it was read. FreshWriter walks the tree and appends to the caller's
 * string, while a Scope follows which prefixes are bound at the point reached; a missing or
 * different binding is declared on the element that needs it. References stay as they are where
 * the target gives them the same meaning, and are otherwise replaced at the cost of the caller's
 * budget. On failure the string keeps what was written up to then, so the caller must discard it.
 */
#include "xml/node_writer.h"

#include <libxml/entities.h>

#include <string_view>
#include <utility>
#include <vector>

#include "xml/libxml_text.h"
#include "xml/namespaces.h"

namespace tavo::xml {
namespace {

void AppendQualifiedName(std::string& out, xmlNsPtr ns, const xmlChar* local) {
  if (!PrefixOf(ns).empty()) {
    out += PrefixOf(ns);
    out += ':';
  }
  out += View(local);
}

// XML itself binds this prefix, so it needs no declaration.
bool IsXmlPrefix(std::string_view prefix) { return prefix == "xml"; }

bool AnyReferenceDiffers(xmlNodePtr first, xmlDocPtr from, xmlDocPtr to) {
  for (xmlNodePtr n = first; n != nullptr; n = n->next) {
    if (n->type == XML_ENTITY_REF_NODE && !SameEntityMeaning(from, to, n->name)) return true;
  }
  return false;
}

// Holds references to the budget and the output string, which must outlive it. The scope starts
// with what is bound at the new parent and changes as elements open and close.
class FreshWriter {
 public:
  FreshWriter(xmlNodePtr new_parent, xmlDocPtr entities, xmlDocPtr target, ExpansionBudget& budget,
              std::string& out)
      : scope_(new_parent), entities_(entities), target_(target), budget_(budget), out_(out) {}

  bool Node(xmlNodePtr node, int depth) {
    switch (node->type) {
      case XML_ELEMENT_NODE:
        return Element(node, depth);
      case XML_TEXT_NODE:
        AppendEscaped(out_, View(node->content), false);
        return true;
      case XML_CDATA_SECTION_NODE:
        CData(View(node->content));
        return true;
      case XML_COMMENT_NODE:
        out_ += "<!--";
        out_ += View(node->content);
        out_ += "-->";
        return true;
      case XML_PI_NODE:
        out_ += "<?";
        out_ += View(node->name);
        if (!View(node->content).empty()) {
          out_ += ' ';
          out_ += View(node->content);
        }
        out_ += "?>";
        return true;
      case XML_ENTITY_REF_NODE:
        return Reference(node->name, depth);
      default:
        return true;
    }
  }

 private:
  bool Element(xmlNodePtr element, int depth) {
    out_ += '<';
    AppendQualifiedName(out_, element->ns, element->name);
    // Restoring to this size at the end drops the bindings made for this element; a following
    // sibling would otherwise count on a declaration that ended with this one.
    const std::size_t mark = scope_.size();
    for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
      AppendDeclaration(out_, View(ns->prefix), View(ns->href));
    }
    // Comes before the calls of Need, so that a prefix the element declares itself is found in
    // scope and not declared a second time in the same tag.
    scope_.Declare(element);
    // An element without a namespace is checked too, since a default namespace in force at the new
    // place would take it in. An attribute without one is passed over below, as default namespaces
    // do not apply to attributes.
    Need(element->ns);
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
      if (attr->ns != nullptr) Need(attr->ns);
    }
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
      out_ += ' ';
      AppendQualifiedName(out_, attr->ns, attr->name);
      out_ += "=\"";
      for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
        if (part->type != XML_ENTITY_REF_NODE) {
          AppendEscaped(out_, View(part->content), true);
        } else if (KeepsReference(part->name)) {
          AppendReference(part->name);
        } else {
          // The replacement comes back decoded, so it has to be escaped again before it can stand
          // between quotes.
          std::string replacement;
          if (!AppendAttributeReference(entities_, part->name, budget_, replacement)) return false;
          AppendEscaped(out_, replacement, true);
        }
      }
      out_ += '"';
    }
    if (element->children == nullptr) {
      out_ += "/>";
    } else {
      out_ += '>';
      for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
        if (!Node(child, depth)) return false;
      }
      out_ += "</";
      AppendQualifiedName(out_, element->ns, element->name);
      out_ += '>';
    }
    scope_.Restore(mark);
    return true;
  }

  // If prefix p is bound to "urn:a" outside and the name needs "urn:b", the declaration is written
  // into the open start tag. Binding it at once means that a second name with p and "urn:b" adds
  // nothing.
  void Need(xmlNsPtr ns) {
    const std::string_view prefix = PrefixOf(ns);
    if (IsXmlPrefix(prefix) || scope_.Lookup(prefix) == HrefOf(ns)) return;
    AppendDeclaration(out_, prefix, HrefOf(ns));
    scope_.Bind(prefix, HrefOf(ns));
  }

  // A CDATA section cannot hold its own end, which merged sections may bring.
  void CData(std::string_view text) {
    out_ += "<![CDATA[";
    for (std::size_t end = text.find("]]>"); end != std::string_view::npos;
         end = text.find("]]>")) {
      // Splits between the brackets and the angle bracket: for "x]]>y" the first section holds
      // "x]]" and the next one ">y", and together they read as the same text.
      out_.append(text.substr(0, end + 2));
      out_ += "]]><![CDATA[";
      text.remove_prefix(end + 2);
    }
    out_.append(text);
    out_ += "]]>";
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

  // Falls back step by step: keep the name, write a predefined character, expand plain text, write
  // parsed nodes. An entity without known replacement text fails, as there is nothing to put in
  // its place.
  bool Reference(const xmlChar* name, int depth) {
    if (KeepsReference(name)) {
      AppendReference(name);
      return true;
    }
    const xmlEntityPtr entity = KnownEntity(entities_, name);
    if (entity == nullptr) return false;
    if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) {
      AppendEscaped(out_, View(entity->content), false);
      return true;
    }
    // Markup is written from the entity's parsed nodes, because their namespaces must be declared
    // for the new place; the raw text does not tell them.
    if (HoldsMarkup(entity) && entity->children == nullptr) return false;
    if (depth >= ExpansionBudget::kMaxDepth || !budget_.Spend(View(entity->content).size())) {
      return false;
    }
    if (!HoldsMarkup(entity)) {
      return WalkPlainReplacement(
          View(entity->content),
          [this](std::string_view text) { AppendEscaped(out_, text, false); },
          [&](const xmlChar* inner) { return Reference(inner, depth + 1); });
    }
    // Going through Node lets elements inside the entity declare what they need, as any other
    // element does.
    for (xmlNodePtr child = entity->children; child != nullptr; child = child->next) {
      if (!Node(child, depth + 1)) return false;
    }
    return true;
  }

  Scope scope_;
  xmlDocPtr entities_;
  xmlDocPtr target_;
  ExpansionBudget& budget_;
  std::string& out_;
};

}  // namespace

std::optional<std::string> InheritedNamespaceDeclarations(xmlNodePtr element,
                                                          xmlNodePtr new_parent) {
  InheritedUses uses;
  uses.Collect(element);
  if (!uses.uses()) return std::nullopt;
  return DeclarationsFor(*uses.uses(), Scope(new_parent));
}

// Looks at the references that the tree itself holds and stops at the first that differs; nodes
// that can hold none agree. A name declared in neither document counts as different, even when
// both documents are the same one.
bool EntitiesMeanTheSame(xmlNodePtr element, xmlDocPtr from, xmlDocPtr to) {
  if (element->type == XML_ENTITY_REF_NODE) return SameEntityMeaning(from, to, element->name);
  if (element->type != XML_ELEMENT_NODE) return true;
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    if (AnyReferenceDiffers(attr->children, from, to)) return false;
  }
  for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
    if (!EntitiesMeanTheSame(child, from, to)) return false;
  }
  return true;
}

// Each call starts from the scope of the new parent, so nodes written one after another do not
// rely on each other's declarations.
bool WriteNodeAnew(xmlNodePtr node, xmlNodePtr new_parent, xmlDocPtr entities, xmlDocPtr target,
                   ExpansionBudget& budget, std::string& out) {
  return FreshWriter(new_parent, entities, target, budget, out).Node(node, 0);
}

}  // namespace tavo::xml
