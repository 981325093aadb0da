/*
 * Turns the replacement text of an internal entity into nodes, so that callers can walk what a
 * reference to it stands for. At wraps the text in an element carrying the bindings in force,
 * parses it while looking up nested references in the given document, and keeps the tree for later
 * calls.
 */
#include "xml/entity_content.h"

#include <libxml/entities.h>
#include <libxml/parser.h>

#include <climits>

#include "xml/libxml_text.h"

namespace tavo::xml {
namespace {

// References in the text are looked up among the declarations of the document it came from.
xmlEntityPtr DeclaredWhereRead(void* ctx, const xmlChar* name) {
  const auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  const auto entities = static_cast<xmlDocPtr>(ctxt != nullptr ? ctxt->_private : nullptr);
  if (entities == nullptr) return nullptr;
  const xmlEntityPtr entity = xmlGetDocEntity(entities, name);
  return entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY ? entity : nullptr;
}

}  // namespace

std::optional<xmlNodePtr> EntityContent::At(xmlEntityPtr entity, xmlDocPtr entities,
                                            const Scope& where) {
  // The text is read as the content of an element that declares every binding in force.
  std::string opening = "<w";
  for (const auto& [prefix, href] : where.InForce()) {
    if (prefix == "xml") continue;
    AppendDeclaration(opening, prefix, href);
  }
  opening += '>';
  // The same text can mean different names under other bindings, so the opening tag is part of the
  // key.
  auto key = std::make_pair(entity, opening);
  auto found = read_.find(key);
  if (found == read_.end()) {
    DocPtr tree;
    const std::string text = opening + std::string(View(entity->content)) + "</w>";
    const ParserPtr parser = NewParserContext();
    if (parser != nullptr && text.size() <= INT_MAX) {
      xmlParserCtxtPtr ctxt = parser.get();
      ctxt->_private = entities;
      ctxt->sax->getEntity = DeclaredWhereRead;
      tree.reset(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), nullptr,
                                   nullptr, kParseOptions | XML_PARSE_IGNORE_ENC));
      // A prefix bound nowhere still yields a tree, so both flags are checked. The null result is
      // stored too, and a failing text is parsed once per key.
      if (ctxt->nsWellFormed == 0 || ctxt->wellFormed == 0) tree.reset();
    }
    found = read_.emplace(std::move(key), std::move(tree)).first;
  }
  if (found->second == nullptr) return std::nullopt;
  // An empty entity gives a null node inside the optional, unlike the nullopt of a failed parse.
  // The nodes belong to the tree in read_.
  return xmlDocGetRootElement(found->second.get())->children;
}

}  // namespace tavo::xml
