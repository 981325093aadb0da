#include "xml/internal/entity_content.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/valid.h>

#include <climits>

#include "xml/internal/libxml_text.h"
#include "xml/internal/markup_scanner.h"

namespace tavo::xml {
namespace {

// What a parse of an entity's text knows of where the text came from, and learns of it.
struct Reading {
  xmlDocPtr entities;  // the declarations of the document the entity is declared in
  // The first of the parser's complaints that keeps it from reading where it stands.
  NamespaceFault fault = NamespaceFault::kNone;
};

Reading* ReadingOf(void* ctx) {
  const auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  return ctxt != nullptr ? static_cast<Reading*>(ctxt->_private) : nullptr;
}

// References in the text are looked up among the declarations of the document it came from.
xmlEntityPtr DeclaredWhereRead(void* ctx, const xmlChar* name) {
  const Reading* reading = ReadingOf(ctx);
  if (reading == nullptr) return nullptr;
  const xmlEntityPtr entity = xmlGetDocEntity(reading->entities, name);
  return entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY ? entity : nullptr;
}

// Of the parser's complaints about namespaces, those of a fault mean that the text does not read
// here; the others (a namespace name that is not an absolute URI, say) are the document's own,
// which loaded with them.
void NoteNamespaceFault(void* ctx, xmlErrorPtr error) {
  Reading* reading = ReadingOf(ctx);
  if (reading == nullptr || error == nullptr || reading->fault != NamespaceFault::kNone) return;
  reading->fault = NamespaceFaultOf(*error);
}

// Whether an element in the content of `parent` declares a namespace against the rules, as the
// parser lets attribute defaults do.
bool BindsAgainstTheRules(xmlNodePtr parent) {
  for (xmlNodePtr node = parent->children; node != nullptr && node != parent;) {
    if (node->type == XML_ELEMENT_NODE) {
      for (xmlNsPtr ns = node->nsDef; ns != nullptr; ns = ns->next) {
        if (!BindingAllowed(View(ns->prefix), View(ns->href))) return true;
      }
      if (node->children != nullptr) {
        node = node->children;
        continue;
      }
    }
    while (node != parent && node->next == nullptr) node = node->parent;
    if (node != parent) node = node->next;
  }
  return false;
}

// The attribute declarations of `doc`, as an internal subset of their own: what a reader applies
// to the elements of an entity's text as to all others.
std::string AttributeDeclarations(xmlDocPtr doc) {
  if (doc->intSubset == nullptr || doc->intSubset->attributes == nullptr) return "";
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) return "";
  xmlDumpAttributeTable(buffer, static_cast<xmlAttributeTablePtr>(doc->intSubset->attributes));
  std::string declarations = "<!DOCTYPE w [";
  declarations += View(xmlBufferContent(buffer));
  declarations += "]>";
  xmlBufferFree(buffer);
  return declarations;
}

// The replacement text as the parser must be given it to read it as it stands: a carriage return
// in it came from a reference where the entity was declared, and the parser would make it a line
// feed, as it does with those of a file. In text it is written as a reference again; in a tag,
// where it reads as a space, as a space. Nothing where it stands in a comment, an instruction or
// a CDATA section, which no reference can say.
std::optional<std::string> AsParserInput(std::string_view content) {
  std::string input;
  input.reserve(content.size());
  bool in_tag = false;
  char quote = 0;  // the quote of the attribute value being read in a tag
  for (std::size_t i = 0; i < content.size(); ++i) {
    const char c = content[i];
    if (!in_tag && c == '<') {
      if (const std::optional<std::size_t> end = LiteralSectionEnd(content, i)) {
        const std::string_view section = content.substr(i, *end - i);
        if (section.find('\r') != std::string_view::npos) return std::nullopt;
        input.append(section);
        i = *end - 1;
        continue;
      }
      in_tag = true;
    } else if (in_tag && quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (in_tag && c == quote) {
      quote = 0;
    } else if (in_tag && quote == 0 && c == '>') {
      in_tag = false;
    }
    if (c == '\r') {
      input += in_tag ? " " : "&#13;";
    } else {
      input += c;
    }
  }
  return input;
}

}  // namespace

std::optional<xmlNodePtr> EntityContent::At(xmlEntityPtr entity, xmlDocPtr entities,
                                            const Scope& where) {
  // The text is read as the content of an element that declares every binding in force, under
  // the attribute declarations of its document.
  std::string opening = "<w";
  for (const auto& [prefix, href] : where.InForce()) {
    if (prefix == "xml") continue;
    AppendDeclaration(opening, prefix, href);
  }
  opening += '>';
  auto key = std::make_pair(entity, opening);
  auto found = read_.find(key);
  if (found == read_.end()) {
    Read read;
    DocPtr& tree = read.tree;
    const std::optional<std::string> content = AsParserInput(View(entity->content));
    const std::string text =
        content ? AttributeDeclarations(entities) + opening + *content + "</w>" : "";
    const ParserPtr parser = NewParserContext();
    if (content && parser != nullptr && text.size() <= INT_MAX) {
      xmlParserCtxtPtr ctxt = parser.get();
      Reading reading{entities};
      ctxt->_private = &reading;
      ctxt->sax->getEntity = DeclaredWhereRead;
      ctxt->sax->serror = NoteNamespaceFault;
      tree.reset(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr,
                                   nullptr, kParseOptions | XML_PARSE_IGNORE_ENC));
      ctxt->_private = nullptr;
      if (reading.fault == NamespaceFault::kNone && tree != nullptr &&
          BindsAgainstTheRules(xmlDocGetRootElement(tree.get()))) {
        reading.fault = NamespaceFault::kReservedBinding;
      }
      read.namespace_fault = reading.fault;
      // With a prefix that nothing binds the parser keeps the prefix in the name, and of two
      // attributes of one expanded name it keeps both: no other reader has either. The other
      // faults leave every name as the parser reads it everywhere.
      if (reading.fault == NamespaceFault::kUnboundPrefix ||
          reading.fault == NamespaceFault::kRepeatedAttribute || ctxt->wellFormed == 0) {
        tree.reset();
      }
    }
    found = read_.emplace(std::move(key), std::move(read)).first;
  }
  namespace_fault_ = found->second.namespace_fault;
  if (found->second.tree == nullptr) return std::nullopt;
  return xmlDocGetRootElement(found->second.tree.get())->children;
}

bool EntityWalker::Node(xmlNodePtr node, xmlDocPtr entities, Scope& read, int depth) {
  switch (node->type) {
    case XML_ELEMENT_NODE: {
      const std::size_t mark = read.size();
      read.Declare(node);
      if (!output_.Start(node, entities, read)) return false;
      for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (!Node(child, entities, read, depth)) return false;
      }
      output_.End(node);
      read.Restore(mark);
      return true;
    }
    case XML_TEXT_NODE:
      output_.Text(View(node->content));
      return true;
    case XML_CDATA_SECTION_NODE:
      output_.CData(View(node->content));
      return true;
    case XML_COMMENT_NODE:
      output_.Comment(View(node->content));
      return true;
    case XML_PI_NODE:
      output_.Instruction(View(node->name), View(node->content));
      return true;
    case XML_ENTITY_REF_NODE:
      return Reference(node->name, entities, read, depth);
    default:
      return true;
  }
}

bool EntityWalker::Reference(const xmlChar* name, xmlDocPtr entities, const Scope& read,
                             int depth) {
  const xmlEntityPtr entity = KnownEntity(entities, name);
  switch (output_.OnReference(name, entity, entities)) {
    case NodeOutput::Reference::kWritten:
      return true;
    case NodeOutput::Reference::kRefused:
      return false;
    case NodeOutput::Reference::kReplaced:
      break;
  }
  if (depth >= ExpansionBudget::kMaxDepth || !budget_.Spend(View(entity->content).size())) {
    return output_.Unreplaced(name, ReplacementFault::kTooLarge, NamespaceFault::kNone);
  }
  if (!HoldsMarkup(entity)) {
    return WalkPlainReplacement(
        View(entity->content), [this](std::string_view text) { output_.Text(text); },
        [&](const xmlChar* inner) { return Reference(inner, entities, read, depth + 1); });
  }
  const std::optional<xmlNodePtr> first = content_.At(entity, entities, read);
  if (!first || (reads_for_ == ReadsFor::kEveryReader &&
                 content_.namespace_fault() != NamespaceFault::kNone)) {
    return output_.Unreplaced(name, ReplacementFault::kUnreadable, content_.namespace_fault());
  }
  Scope scope = read;
  for (xmlNodePtr child = *first; child != nullptr; child = child->next) {
    if (!Node(child, entities, scope, depth + 1)) return false;
  }
  return true;
}

}  // namespace tavo::xml
