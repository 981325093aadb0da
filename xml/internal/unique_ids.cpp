#include "xml/internal/unique_ids.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/valid.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "xml/internal/attribute_declarations.h"
#include "xml/internal/document_reader.h"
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
// stands, also through a reference in an entity's text; one whose markup cannot be read there
// counts nothing, and those after it still count.
class IdReader final : public NodeOutput {
 public:
  IdReader(xmlDocPtr saved, std::size_t input_bytes)
      : saved_(saved), declared_(IdAttributes(saved)), budget_(input_bytes) {}

  bool any() const { return !declared_.empty(); }

  // The IDs of `node` and all it holds, read with the declarations of `entities` within `scope`.
  void Collect(xmlNodePtr node, xmlDocPtr entities, Scope& scope, std::vector<std::string>& out) {
    out_ = &out;
    walker_.Node(node, entities, scope, 0);
  }

  // The IDs of elements in the markup that the entity `name` stands for within `scope`.
  void Referred(const xmlChar* name, xmlDocPtr entities, const Scope& scope,
                std::vector<std::string>& out) {
    out_ = &out;
    walker_.Reference(name, entities, scope, 0);
  }

  // The IDs of an element named `name` as written, of the document `saved_`, whose attributes
  // the parser hands over as it does to its handlers (defaults included).
  void Reported(std::string_view name, int count, const xmlChar** attributes,
                std::vector<std::string>& out) {
    for (const IdAttribute& id : declared_) {
      if (id.element != name) continue;
      for (const xmlChar** attribute = attributes; attribute != attributes + 5 * count;
           attribute += 5) {
        if (View(attribute[1]) != id.prefix || View(attribute[0]) != id.local) continue;
        const std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                                     static_cast<std::size_t>(attribute[4] - attribute[3]));
        const std::optional<std::string> meaning = ParsedAttributeMeaning(value, saved_, budget_);
        if (meaning) out.push_back(FoldSpaces(*meaning));
      }
    }
  }

  bool Start(xmlNodePtr element, xmlDocPtr entities, const Scope&) override {
    Own(element, entities, *out_);
    return true;
  }
  void End(xmlNodePtr) override {}
  void Text(std::string_view) override {}
  void CData(std::string_view) override {}
  void Comment(std::string_view) override {}
  void Instruction(std::string_view, std::string_view) override {}
  Reference OnReference(const xmlChar*, xmlEntityPtr entity, xmlDocPtr) override {
    return entity != nullptr && entity->etype == XML_INTERNAL_GENERAL_ENTITY ? Reference::kReplaced
                                                                             : Reference::kWritten;
  }
  bool Unreplaced(const xmlChar*, ReplacementFault, NamespaceFault) override { return true; }

 private:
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
  EntityWalker walker_{*this, budget_, EntityWalker::ReadsFor::kTheParserHere};
  std::vector<std::string>* out_ = nullptr;
};

// The IDs of a document's own elements, from one pass of the parser over its text without a
// tree: the root's, and those of each node directly inside it that `stayed` holds, by its place
// among those read. The content of an entity, which the parser reads with a context of its own
// on the entity's first use, goes to the tree builder, as in every read.
class StayedIds {
 public:
  StayedIds(IdReader& reader, const Document& document, std::vector<std::string>& out)
      : reader_(reader), document_(document), out_(out), scope_(nullptr) {}

  bool Read(const std::unordered_set<const RootChild*>& stayed) {
    stayed_ = &stayed;
    const ParserPtr parser =
        NewEventParser(this, {Start, End, Characters, CData, Comment, Instruction, Reference});
    if (parser == nullptr) return false;
    ctxt_ = parser.get();
    return ParseWith(ctxt_, document_.text()) != nullptr;
  }

 private:
  static StayedIds* Of(void* ctx) {
    auto* self = static_cast<StayedIds*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    return self != nullptr && self->ctxt_ == ctx ? self : nullptr;
  }

  static void Start(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                    int namespace_count, const xmlChar** namespaces, int attribute_count,
                    int defaulted, const xmlChar** attributes) {
    StayedIds* self = Of(ctx);
    if (self == nullptr) {
      return xmlSAX2StartElementNs(ctx, local, prefix, uri, namespace_count, namespaces,
                                   attribute_count, defaulted, attributes);
    }
    if (self->depth_ == 1) self->Next(MarkupKind::kElement);
    self->marks_.push_back(self->scope_.size());
    for (int i = 0; i < namespace_count; ++i) {
      self->scope_.Bind(View(namespaces[2 * i]), View(namespaces[2 * i + 1]));
    }
    if (self->depth_++ == 0 || self->counting_) {
      std::string name(View(prefix));
      if (!name.empty()) name += ':';
      name += View(local);
      self->reader_.Reported(name, attribute_count, attributes, self->out_);
    }
  }

  static void End(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    StayedIds* self = Of(ctx);
    if (self == nullptr) return xmlSAX2EndElementNs(ctx, local, prefix, uri);
    --self->depth_;
    self->scope_.Restore(self->marks_.back());
    self->marks_.pop_back();
  }

  static void Reference(void* ctx, const xmlChar* name) {
    StayedIds* self = Of(ctx);
    if (self == nullptr) return xmlSAX2Reference(ctx, name);
    if (self->depth_ == 1) self->Next(MarkupKind::kEntityReference);
    if (self->counting_) {
      self->reader_.Referred(name, self->document_.skeleton(), self->scope_, self->out_);
    }
  }

  static void Characters(void* ctx, const xmlChar* text, int length) {
    if (Of(ctx) == nullptr) xmlSAX2Characters(ctx, text, length);
  }
  static void CData(void* ctx, const xmlChar* text, int length) {
    if (Of(ctx) == nullptr) xmlSAX2CDataBlock(ctx, text, length);
  }
  static void Comment(void* ctx, const xmlChar* text) {
    if (Of(ctx) == nullptr) xmlSAX2Comment(ctx, text);
  }
  static void Instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    if (Of(ctx) == nullptr) xmlSAX2ProcessingInstruction(ctx, target, data);
  }

  // A node of `kind` directly inside the root begins: the next of that kind that was read.
  void Next(MarkupKind kind) {
    const std::vector<RootChild>& loaded = document_.loaded();
    std::size_t& at = kind == MarkupKind::kElement ? next_element_ : next_reference_;
    while (at < loaded.size() && loaded[at].kind != kind) ++at;
    counting_ = at < loaded.size() && stayed_->contains(&loaded[at]);
    ++at;
  }

  IdReader& reader_;
  const Document& document_;
  std::vector<std::string>& out_;
  const std::unordered_set<const RootChild*>* stayed_ = nullptr;
  xmlParserCtxtPtr ctxt_ = nullptr;
  Scope scope_;
  std::vector<std::size_t> marks_;
  int depth_ = 0;  // elements open, the root included
  bool counting_ = false;
  std::size_t next_element_ = 0;
  std::size_t next_reference_ = 0;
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
    DocPtr owned;
    const xmlNodePtr tree = TreeFor(record, owned);
    if (tree == nullptr) continue;
    std::vector<std::string> ids;
    Scope scope(record->origin->RootNode());
    reader.Collect(tree, record->origin->skeleton(), scope, ids);
    if (!ids.empty()) brought.emplace_back(record, std::move(ids));
  }
  if (brought.empty()) return Status::Ok();
  // The IDs of what stayed: the root, and the nodes of its content that are still there.
  std::unordered_set<const RootChild*> stayed;
  for (const RootChild* record = document.first(); record != nullptr; record = record->next) {
    if (record->origin == &document && !record->made) stayed.insert(record);
  }
  std::vector<std::string> taken;
  if (!StayedIds(reader, document, taken).Read(stayed)) {
    return Status::Refused("the database could not be read again for its IDs");
  }
  std::unordered_set<std::string> ids(taken.begin(), taken.end());
  for (const auto& [record, values] : brought) {
    for (const std::string& id : values) {
      if (ids.insert(id).second) continue;
      const std::string name =
          record->key != ReadNode::kNoKey ? std::string(record->origin->Key(*record)) : "";
      return Status::Refused("the moved project '" + Status::OneLine(name) + "' has the ID '" +
                             Status::OneLine(id) +
                             "', which another element of the database has already");
    }
  }
  return Status::Ok();
}

}  // namespace tavo::xml
