#include "xml/internal/unique_ids.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/valid.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "xml/internal/attribute_declarations.h"
#include "xml/internal/entities.h"
#include "xml/internal/entity_content.h"
#include "xml/internal/libxml_text.h"
#include "xml/internal/namespaces.h"

namespace tavo::xml {
namespace {

// An attribute of type ID: of the elements named `element` as written, `prefix:local` as written.
struct IdAttribute {
  std::string element;
  std::string prefix;
  std::string local;
};

std::vector<IdAttribute> IdAttributes(xmlDocPtr doc) {
  std::vector<IdAttribute> ids;
  if (doc->intSubset == nullptr || doc->intSubset->attributes == nullptr) return ids;
  xmlHashScan(
      static_cast<xmlHashTablePtr>(doc->intSubset->attributes),
      [](void* payload, void* data, const xmlChar*) {
        const auto* attribute = static_cast<xmlAttributePtr>(payload);
        if (attribute->atype != XML_ATTRIBUTE_ID) return;
        static_cast<std::vector<IdAttribute>*>(data)->push_back(
            {std::string(View(attribute->elem)), std::string(View(attribute->prefix)),
             std::string(View(attribute->name))});
      },
      &ids);
  return ids;
}

// The IDs that elements have as a reader of the saved file takes them: the value written, or
// else the default that the declarations where the element was read write out, or else the
// saved file's own; spaces folded. Elements in an entity's markup count where the reference
// stands.
class IdReader {
 public:
  IdReader(xmlDocPtr saved, std::size_t input_bytes)
      : saved_(saved), declared_(IdAttributes(saved)), budget_(input_bytes) {}

  bool any() const { return !declared_.empty(); }

  void Collect(xmlNodePtr node, xmlDocPtr entities, Scope& scope, int depth,
               std::vector<std::string>& out) {
    if (node->type == XML_ENTITY_REF_NODE) {
      const xmlEntityPtr entity = KnownEntity(entities, node->name);
      if (entity == nullptr || !HoldsMarkup(entity) || depth >= ExpansionBudget::kMaxDepth ||
          !budget_.Spend(View(entity->content).size())) {
        return;
      }
      const std::optional<xmlNodePtr> first = content_.At(entity, entities, scope);
      for (xmlNodePtr n = first ? *first : nullptr; n != nullptr; n = n->next) {
        Collect(n, entities, scope, depth + 1, out);
      }
      return;
    }
    if (node->type != XML_ELEMENT_NODE) return;
    const std::size_t mark = scope.size();
    scope.Declare(node);
    Own(node, entities, out);
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
      Collect(child, entities, scope, depth, out);
    }
    scope.Restore(mark);
  }

  // The IDs of `element` itself.
  void Own(xmlNodePtr element, xmlDocPtr entities, std::vector<std::string>& out) {
    const std::string name = QualifiedName(element);
    for (const IdAttribute& id : declared_) {
      if (id.element != name) continue;
      std::optional<std::string> value;
      for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
        if (PrefixOf(attr->ns) == id.prefix && View(attr->name) == id.local) {
          value = AttributeMeaning(attr, entities, budget_);
          break;
        }
      }
      if (!value && entities != saved_) value = Default(entities, id);
      if (!value) value = Default(saved_, id);
      if (value) out.push_back(FoldSpaces(*value));
    }
  }

 private:
  std::optional<std::string> Default(xmlDocPtr doc, const IdAttribute& id) {
    if (doc->intSubset == nullptr) return std::nullopt;
    const std::string_view prefix = id.prefix;
    const xmlAttributePtr declared =
        xmlGetDtdQAttrDesc(doc->intSubset, BAD_CAST id.element.c_str(), BAD_CAST id.local.c_str(),
                           prefix.empty() ? nullptr : BAD_CAST id.prefix.c_str());
    if (declared == nullptr || declared->defaultValue == nullptr ||
        declared->def == XML_ATTRIBUTE_IMPLIED || declared->def == XML_ATTRIBUTE_REQUIRED) {
      return std::nullopt;
    }
    return ParsedAttributeMeaning(View(declared->defaultValue), doc, budget_);
  }

  xmlDocPtr saved_;
  std::vector<IdAttribute> declared_;
  ExpansionBudget budget_;
  EntityContent content_;
};

bool IsMoved(const Document& document, const RootChild* record) {
  return record->kind == MarkupKind::kElement && !record->made && record->origin != &document;
}

}  // namespace

Status CheckMovedIds(Document& document) {
  IdReader reader(document.skeleton(), document.set()->TextBytes());
  if (!reader.any()) return Status::Ok();
  // The IDs that moved projects bring, by project; most bring none, and then nothing is read.
  std::vector<std::pair<const RootChild*, std::vector<std::string>>> brought;
  for (const RootChild* record = document.first(); record != nullptr; record = record->next) {
    if (!IsMoved(document, record)) continue;
    const xmlNodePtr tree = TreeOf(record);
    if (tree == nullptr) continue;
    std::vector<std::string> ids;
    Scope scope(record->origin->RootNode());
    reader.Collect(tree, record->origin->skeleton(), scope, 0, ids);
    if (!ids.empty()) brought.emplace_back(record, std::move(ids));
  }
  if (brought.empty()) return Status::Ok();
  // The IDs of what stayed: the root, and the elements of its content that are still there,
  // read in one tree of the whole text, whose elements of the root are those that were read.
  std::unordered_set<const RootChild*> stayed;
  for (const RootChild* record = document.first(); record != nullptr; record = record->next) {
    if (record->origin == &document && !record->made) stayed.insert(record);
  }
  std::vector<std::string> taken;
  const DocPtr whole = ParseTree(document.text());
  if (whole == nullptr) return Status::Refused("the database could not be read again");
  const xmlNodePtr root = xmlDocGetRootElement(whole.get());
  reader.Own(root, document.skeleton(), taken);
  const std::vector<RootChild>& loaded = document.loaded();
  std::size_t index = 0;
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    while (index < loaded.size() && loaded[index].kind != MarkupKind::kElement) ++index;
    if (index == loaded.size()) break;
    if (stayed.contains(&loaded[index++])) {
      Scope scope(root);
      reader.Collect(child, document.skeleton(), scope, 0, taken);
    }
  }
  std::unordered_set<std::string> ids(taken.begin(), taken.end());
  for (const auto& [record, values] : brought) {
    for (const std::string& id : values) {
      if (ids.insert(id).second) continue;
      const std::string name =
          record->key != ReadNode::kNoKey ? std::string(record->origin->Key(*record)) : "";
      return Status::Refused("the moved project '" + name + "' has the ID '" + id +
                             "', which another element of the database has already");
    }
  }
  return Status::Ok();
}

}  // namespace tavo::xml
