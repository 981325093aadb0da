#include "xml/internal/document_reader.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <cstring>
#include <map>
#include <optional>

#include "xml/internal/attribute_declarations.h"
#include "xml/internal/canonical_form.h"
#include "xml/internal/entities.h"
#include "xml/internal/layout.h"
#include "xml/internal/libxml_text.h"
#include "xml/internal/parse_limits.h"
#include "xml/internal/parser_position.h"
#include "xml/internal/root_nodes.h"
#include "xml/internal/text_codec.h"

namespace tavo::xml {
namespace {

// The parser's account of why a text is not well-formed: FILE:LINE:COLUMN: message.
std::string ParserError(const xmlError& error) {
  if (error.code == 0 || error.message == nullptr) return "not well-formed XML";
  std::string message = LimitCauseOf(error);
  if (message.empty()) message = error.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return std::string(error.file != nullptr ? error.file : "") + ":" + std::to_string(error.line) +
         ":" + std::to_string(error.int2) + ": " + message;
}

// The parser's way into an input.
int ReadFrom(void* context, char* buffer, int length) {
  return static_cast<ReadInput*>(context)->Read(buffer, length);
}

// The encoding the parser reads its input in, by the decoder it chose; empty for UTF-8.
std::string EncodingRead(xmlParserCtxtPtr ctxt) {
  const char* encoding = nullptr;
  if (ctxt->input != nullptr && ctxt->input->buf != nullptr &&
      ctxt->input->buf->encoder != nullptr) {
    encoding = ctxt->input->buf->encoder->name;
  }
  return encoding == nullptr || IsUtf8Name(encoding) ? "" : encoding;
}

// Where the document starts, the declaration is read and the decoder chosen: the encoding is
// known, and the read goes no further.
void EncodingKnown(void* ctx) {
  const auto ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  *static_cast<std::optional<std::string>*>(ctxt->_private) = EncodingRead(ctxt);
  xmlStopParser(ctxt);
}

// Handles the parser's events for the document itself and hands on what they tell of the nodes
// directly inside the root; the content of an entity, which the parser reads with a context of
// its own on the entity's first use, goes to the tree builder, so that the entity's nodes are
// known from then on. Only the root itself is built.
class Reader {
 public:
  Reader(ReadResult& out, std::size_t input_bytes)
      : out_(out), input_bytes_(input_bytes), entity_limits_(input_bytes) {}

  bool Run(ReadInput& input, const char* name, bool utf8_text) {
    if (input_bytes_ > INT_MAX) {
      out_.error = std::strerror(EFBIG);
      return false;
    }
    const ParserPtr parser = NewEventParser(
        this, {StartElement, EndElement, Characters, CData, Comment, Instruction, Reference},
        out_.dictionary);
    xmlParserCtxtPtr ctxt = parser.get();
    if (ctxt == nullptr) return false;
    ctxt_ = ctxt;
    position_.emplace(ctxt);
    nodes_.emplace(out_, *position_, input_bytes_);
    xmlSAXHandler* sax = ctxt->sax;
    sax->serror = KeepFirstError;
    get_entity_ = sax->getEntity;
    get_parameter_entity_ = sax->getParameterEntity;
    sax->getEntity = GetEntity;
    sax->getParameterEntity = GetParameterEntity;
    name_ = name;
    const int options = kParseOptions | (utf8_text ? XML_PARSE_IGNORE_ENC : 0);
    {
      const ConversionErrors conversion(this);
      out_.skeleton.reset(xmlCtxtReadIO(ctxt, ReadFrom, nullptr, &input, name, nullptr, options));
    }
    out_.encoding = EncodingRead(ctxt);
    if (!limit_.empty()) {
      out_.error = limit_;
      out_.skeleton.reset();
      return false;
    }
    if (out_.skeleton == nullptr) {
      out_.error = first_error_.empty() ? ParserError(ctxt->lastError) : first_error_;
      return false;
    }
    if (xmlDocGetRootElement(out_.skeleton.get()) == nullptr || nodes_->failed()) {
      out_.error = nodes_->failed() ? "too large to read" : "no root element";
      out_.skeleton.reset();
      return false;
    }
    return true;
  }

 private:
  // The reader of an event of the document itself; null for one of an entity's content.
  static Reader* Of(void* ctx) {
    auto* reader = ctx != nullptr
                       ? static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)
                       : nullptr;
    return reader != nullptr && reader->ctxt_ == ctx ? reader : nullptr;
  }

  // The reader of a parser's events, of the document itself or of an entity's content, which the
  // parser reads with a context of its own that it gives the document's `_private`.
  static Reader* Owner(void* ctx) {
    return ctx != nullptr ? static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private)
                          : nullptr;
  }

  // Stops the read at the first of the tool's limits that it meets, where the parser stands in
  // the file.
  void MeetLimit(void* ctx, const std::string& why) {
    if (limit_.empty()) {
      const xmlParserInputPtr input = ctxt_->input;
      limit_ = std::string(name_ != nullptr ? name_ : "") + ":" +
               std::to_string(input != nullptr ? input->line : 0) + ":" +
               std::to_string(input != nullptr ? input->col : 0) + ": " + why;
    }
    if (ctx != ctxt_) xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
    xmlStopParser(ctxt_);
  }

  // A text, CDATA, comment or instruction of `bytes` more; adjacent text and CDATA count as one.
  void Value(void* ctx, std::size_t bytes, std::string_view what, bool runs_on) {
    value_bytes_ = runs_on ? value_bytes_ + bytes : bytes;
    if (value_bytes_ > Limits::kMaxValueBytes) MeetLimit(ctx, ValueCause(what));
    if (!runs_on) value_bytes_ = 0;
  }

  // What stands for an entity that the read refuses, so that the parser, which may look the
  // entity up again on its own, replaces nothing before it stops.
  xmlEntityPtr Refused(void* ctx, const std::string& why) {
    MeetLimit(ctx, why);
    refused_.type = XML_ENTITY_DECL;
    refused_.etype = XML_INTERNAL_GENERAL_ENTITY;
    refused_.name = BAD_CAST "";
    refused_.content = BAD_CAST "";
    refused_.checked = 2;
    return &refused_;
  }

  // The parser also looks an entity up right after its declaration, to keep its value as
  // written in `orig`: that is no reference.
  static xmlEntityPtr GetEntity(void* ctx, const xmlChar* name) {
    Reader* reader = Owner(ctx);
    const xmlEntityPtr entity = reader->get_entity_(ctx, name);
    std::string why;
    if (entity != nullptr && entity->orig != nullptr &&
        !reader->entity_limits_.Referred(entity, reader->depth_, why)) {
      return reader->Refused(ctx, why);
    }
    return entity;
  }

  static xmlEntityPtr GetParameterEntity(void* ctx, const xmlChar* name) {
    Reader* reader = Owner(ctx);
    const xmlEntityPtr entity = reader->get_parameter_entity_(ctx, name);
    std::string why;
    if (entity != nullptr && entity->orig != nullptr &&
        !reader->entity_limits_.ReferredParameter(entity, why)) {
      return reader->Refused(ctx, why);
    }
    return entity;
  }

  // The decoder tells of bytes it cannot decode apart from the parser, through the thread's
  // handler, and stops there: the parser then meets the end of what was decoded, and what it
  // finds wrong there is only that the rest is missing. While a read runs, the decoder's word is
  // kept for it.
  class ConversionErrors {
   public:
    explicit ConversionErrors(Reader* reader)
        : handler_(xmlStructuredError), context_(xmlStructuredErrorContext) {
      xmlSetStructuredErrorFunc(reader, KeepConversionError);
    }
    ~ConversionErrors() { xmlSetStructuredErrorFunc(context_, handler_); }
    ConversionErrors(const ConversionErrors&) = delete;
    ConversionErrors& operator=(const ConversionErrors&) = delete;

   private:
    xmlStructuredErrorFunc handler_;
    void* context_;
  };

  static void KeepConversionError(void* ctx, xmlErrorPtr error) {
    auto* reader = static_cast<Reader*>(ctx);
    if (error == nullptr || error->domain != XML_FROM_I18N || error->message == nullptr ||
        !reader->conversion_error_.empty()) {
      return;
    }
    reader->conversion_error_ = error->message;
    while (!reader->conversion_error_.empty() && reader->conversion_error_.back() == '\n') {
      reader->conversion_error_.pop_back();
    }
  }

  static void KeepFirstError(void* ctx, xmlErrorPtr error) {
    Reader* reader = Of(ctx);
    if (reader == nullptr || error == nullptr) return;
    if (reader->first_error_.empty() && error->level >= XML_ERR_ERROR) {
      reader->first_error_ = ParserError(*error);
      // Where the parser stands at the end of what was decoded before the decoder stopped, the
      // bytes it could not decode are what is wrong, at the place the parser names.
      const xmlParserInputPtr in = reader->ctxt_->input;
      if (!reader->conversion_error_.empty() && in != nullptr && in->cur >= in->end) {
        xmlError at = *error;
        at.message = reader->conversion_error_.data();
        reader->first_error_ = ParserError(at);
      }
    }
    reader->NamespaceComplaint(NamespaceFaultOf(*error));
  }

  // The parser's complaints about namespaces come as it reads a start tag, before the element
  // starts, or an instruction, before it is reported: one inside a child of the root is that
  // child's; one in the root's content is of the start tag of the child that starts next, but
  // for an instruction's, which stays where it is. Those of the root and the DTD are the
  // document's own, which every save keeps.
  void NamespaceComplaint(NamespaceFault fault) {
    if (fault == NamespaceFault::kNone) return;
    if (depth_ > 1) {
      Fault(nodes_->Current(), fault);
    } else if (depth_ == 1 && fault != NamespaceFault::kColonInTarget &&
               pending_fault_ == NamespaceFault::kNone) {
      pending_fault_ = fault;
    }
  }

  static void Fault(ReadNode& node, NamespaceFault fault) {
    if (node.namespace_fault == NamespaceFault::kNone) node.namespace_fault = fault;
  }

  static void StartElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                           const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                           int attribute_count, int defaulted, const xmlChar** attributes) {
    if (Reader* owner = Owner(ctx); owner != nullptr) {
      // Inside an entity's content, as deep as its context counts, below where it is first used.
      const std::size_t depth =
          owner->depth_ + 1 +
          (ctx != owner->ctxt_
               ? static_cast<std::size_t>(static_cast<xmlParserCtxtPtr>(ctx)->nodeNr)
               : 0);
      if (depth > Limits::kMaxDepth) return owner->MeetLimit(ctx, DepthCause());
      for (int i = 0; i < attribute_count; ++i) {
        if (static_cast<std::size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]) >
            Limits::kMaxValueBytes) {
          return owner->MeetLimit(ctx, ValueCause("an attribute value"));
        }
      }
      owner->value_bytes_ = 0;
    }
    Reader* reader = Of(ctx);
    if (reader == nullptr || reader->depth_ == 0) {
      xmlSAX2StartElementNs(ctx, local, prefix, uri, namespace_count, namespaces, attribute_count,
                            defaulted, attributes);
      if (reader != nullptr) reader->RootStarted();
    } else {
      // The attributes that the declarations default are the element's as much as the others.
      reader->Started(local, prefix, uri, namespace_count, namespaces, attribute_count, attributes);
    }
    if (reader != nullptr) reader->position_->EventEnded();
  }

  static void EndElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                         const xmlChar* uri) {
    if (Reader* owner = Owner(ctx); owner != nullptr) owner->value_bytes_ = 0;
    Reader* reader = Of(ctx);
    if (reader == nullptr || reader->depth_ <= 1) {
      if (reader != nullptr) {
        reader->nodes_->RootEnded();
        reader->depth_ = 0;
      }
      xmlSAX2EndElementNs(ctx, local, prefix, uri);
      return;
    }
    reader->Ended();
    reader->position_->EventEnded();
  }

  static void Characters(void* ctx, const xmlChar* text, int length) {
    if (Reader* owner = Owner(ctx); owner != nullptr) {
      owner->Value(ctx, static_cast<std::size_t>(length), "a text", true);
    }
    Reader* reader = Of(ctx);
    if (reader == nullptr) return xmlSAX2Characters(ctx, text, length);
    reader->Text(MarkupKind::kText, Chars(text, length));
  }

  static void CData(void* ctx, const xmlChar* text, int length) {
    if (Reader* owner = Owner(ctx); owner != nullptr) {
      owner->Value(ctx, static_cast<std::size_t>(length), "a text", true);
    }
    Reader* reader = Of(ctx);
    if (reader == nullptr) return xmlSAX2CDataBlock(ctx, text, length);
    reader->Text(MarkupKind::kCData, Chars(text, length));
  }

  static void Comment(void* ctx, const xmlChar* text) {
    if (Reader* owner = Owner(ctx); owner != nullptr) {
      owner->Value(ctx, View(text).size(), "a comment", false);
    }
    Reader* reader = Of(ctx);
    if (reader == nullptr) return xmlSAX2Comment(ctx, text);
    reader->Leaf(MarkupKind::kComment, [&](CanonicalForm& form) {
      form.Comment(View(text));
      return true;
    });
  }

  static void Instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    if (Reader* owner = Owner(ctx); owner != nullptr) {
      owner->Value(ctx, View(data).size(), "a processing instruction", false);
    }
    Reader* reader = Of(ctx);
    if (reader == nullptr) return xmlSAX2ProcessingInstruction(ctx, target, data);
    reader->Leaf(MarkupKind::kProcessingInstruction, [&](CanonicalForm& form) {
      form.Instruction(View(target), View(data));
      return true;
    });
  }

  static void Reference(void* ctx, const xmlChar* name) {
    Reader* reader = Of(ctx);
    if (reader == nullptr) return xmlSAX2Reference(ctx, name);
    // The parser reports a reference to an entity it does not know also from an attribute
    // value, before the element: that one belongs to the element's start tag, whose value the
    // parser hands over without it, and stands in its meaning as a reference not known.
    // Outside the root there are no references but in its tag.
    if (reader->depth_ == 0 || reader->position_->InStartTag()) {
      if (reader->depth_ == 1) {
        reader->hidden_references_ = true;
      } else if (reader->depth_ > 1) {
        reader->nodes_->Current().has_references = true;
      }
      if (reader->depth_ > 0) reader->hidden_.emplace_back(View(name));
      return;
    }
    reader->Leaf(MarkupKind::kEntityReference, [&](CanonicalForm& form) {
      return form.ContentReference(name, reader->ctxt_->myDoc, reader->scope_);
    });
  }

  // Whether the start tag `tag` declares a namespace with a reference to an entity other than a
  // predefined one.
  static bool DeclaresWithReference(std::string_view tag) {
    for (std::size_t at = tag.find("xmlns"); at != std::string_view::npos;
         at = tag.find("xmlns", at + 1)) {
      // "xmlns" is a declaration where it starts an attribute's name, after a space.
      if (at == 0 || !IsXmlSpace(tag[at - 1])) continue;
      const std::size_t equals = tag.find('=', at);
      const std::size_t open = tag.find_first_of("'\"", equals);
      if (equals == std::string_view::npos || open == std::string_view::npos) return false;
      const std::size_t close = tag.find(tag[open], open + 1);
      const std::string_view value = tag.substr(open + 1, close - open - 1);
      for (std::size_t amp = value.find('&'); amp != std::string_view::npos;
           amp = value.find('&', amp + 1)) {
        const std::optional<WrittenReference> reference = ReferenceAt(value, amp);
        if (!reference || !reference->stands_for_a_character()) return true;
      }
      at = close == std::string_view::npos ? tag.size() : close;
    }
    return false;
  }

  static std::string_view Chars(const xmlChar* text, int length) {
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }

  void RootStarted() {
    scope_ = Scope(ctxt_->node);
    nodes_->RootStarted(ctxt_->node, ctxt_->myDoc, scope_);
    depth_ = 1;
  }

  void Text(MarkupKind kind, std::string_view text) {
    if (depth_ == 1) {
      nodes_->Text(kind, text);
    } else if (depth_ > 1 && nodes_->form() != nullptr) {
      nodes_->form()->Text(text);
    }
    position_->EventEnded();
  }

  // A comment, an instruction or a reference: a node of its own directly inside the root, or a
  // part of the element being read. Those before or after the root are kept as bytes.
  template <typename Write>
  void Leaf(MarkupKind kind, Write write) {
    if (depth_ == 1) {
      nodes_->Leaf(kind, write);
    } else if (depth_ > 1) {
      if (kind == MarkupKind::kEntityReference) nodes_->Current().has_references = true;
      CanonicalForm* form = nodes_->form();
      if (form != nullptr && !write(*form)) nodes_->MeaningUnknown();
    }
    position_->EventEnded();
  }

  void Started(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int namespace_count,
               const xmlChar** namespaces, int attribute_count, const xmlChar** attributes) {
    const bool top = depth_ == 1;
    if (top) {
      nodes_->ElementStarted(hidden_references_);
      hidden_references_ = false;
      if (pending_fault_ != NamespaceFault::kNone) Fault(nodes_->Current(), pending_fault_);
      pending_fault_ = NamespaceFault::kNone;
      uses_.Reset();
    }
    ReadNode& node = nodes_->Current();
    if (namespace_count > 0 && DeclaresWithReference(position_->SinceEvent())) {
      node.namespace_references = true;
    }
    Declare(node, namespace_count, namespaces);
    const xmlDocPtr doc = ctxt_->myDoc;
    const bool declared = doc->intSubset != nullptr && doc->intSubset->attributes != nullptr &&
                          HasAttributeDeclarations(doc, View(prefix), View(local));
    if (declared) node.declared_attributes = true;
    // A prefix bound to nothing stays part of the name, as the tree builder keeps it.
    uses_.Use(uri != nullptr ? View(prefix) : "", View(uri));
    CanonicalForm* form = nodes_->form();
    if (form != nullptr) {
      form->StartElement(View(uri), QualifiedLocal(local, prefix, uri));
      for (const std::string& name : hidden_) form->UnknownAttributeReference(name);
    }
    hidden_.clear();
    for (int i = 0; i < attribute_count; ++i) {
      const bool key = top && attributes[5 * i + 1] == nullptr && View(attributes[5 * i]) == "name";
      if (key) {
        nodes_->Key(AttributeValue(attributes + 5 * i), doc, position_->SinceEvent(),
                    declared && IsTokenized(doc, View(prefix), View(local), "name"));
      }
      Attribute(node, form, attributes, i);
    }
    if (form != nullptr) {
      if (declared && !form->FoldGiven(doc, View(prefix), View(local))) {
        nodes_->MeaningUnknown();
      }
      if (out_.compared_with != nullptr &&
          !form->ApplyDeclarations(out_.compared_with, View(prefix), View(local), nullptr,
                                   scope_)) {
        nodes_->MeaningUnknown();
      }
      form->Content();
    }
    ++depth_;
  }

  // The namespaces that an element started declares are in scope until it ends.
  // Those of attribute defaults come unchecked: a child of the root that they bind against the
  // rules does not read elsewhere.
  void Declare(ReadNode& node, int count, const xmlChar** namespaces) {
    uses_.Open();
    scope_marks_.push_back(scope_.size());
    for (int i = 0; i < count; ++i) {
      const std::string_view prefix = View(namespaces[2 * i]);
      const std::string_view href = View(namespaces[2 * i + 1]);
      uses_.Declare(prefix);
      scope_.Bind(prefix, href);
      if (!BindingAllowed(prefix, href)) Fault(node, NamespaceFault::kReservedBinding);
    }
  }

  static std::string_view AttributeValue(const xmlChar** attribute) {
    return std::string_view(reinterpret_cast<const char*>(attribute[3]),
                            static_cast<std::size_t>(attribute[4] - attribute[3]));
  }

  // The attribute `i` of the parser's list for an element started in `node`: what it tells of the
  // node, and its part of the canonical form where one is made.
  void Attribute(ReadNode& node, CanonicalForm* form, const xmlChar** attributes, int i) {
    const xmlChar** attribute = attributes + 5 * i;
    const xmlChar* attr_local = attribute[0];
    const xmlChar* attr_prefix = attribute[1];
    const xmlChar* attr_uri = attribute[2];
    const std::string_view value = AttributeValue(attribute);
    if (attr_uri != nullptr) uses_.Use(View(attr_prefix), View(attr_uri));
    if (form == nullptr) {
      if (value.find('&') != std::string_view::npos) {
        WalkParsedAttribute(
            value, [](std::string_view) {},
            [&node](std::string_view) { return node.has_references = true; });
      }
      return;
    }
    form->Attribute(View(attr_uri), QualifiedLocal(attr_local, attr_prefix, attr_uri),
                    View(attr_prefix));
    // Most values refer to nothing: they are their own text.
    if (value.find('&') == std::string_view::npos) {
      form->AttributeText(value);
      return;
    }
    const xmlDocPtr doc = ctxt_->myDoc;
    const bool walked = WalkParsedAttribute(
        value, [form](std::string_view text) { form->AttributeText(text); },
        [&](std::string_view name) {
          node.has_references = true;
          const std::string owned(name);
          return form->AttributeReference(reinterpret_cast<const xmlChar*>(owned.c_str()), doc);
        });
    if (!walked) nodes_->MeaningUnknown();
  }

  std::string_view QualifiedLocal(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    if (prefix == nullptr || uri != nullptr) return View(local);
    qualified_ = View(prefix);
    qualified_ += ':';
    qualified_ += View(local);
    return qualified_;
  }

  void Ended() {
    if (nodes_->form() != nullptr) nodes_->form()->End();
    uses_.Close();
    scope_.Restore(scope_marks_.back());
    scope_marks_.pop_back();
    if (--depth_ == 1) nodes_->ElementEnded(uses_);
  }

  ReadResult& out_;
  const std::size_t input_bytes_;
  const char* name_ = nullptr;
  xmlParserCtxtPtr ctxt_ = nullptr;
  // The tool's limits: what entities cost, the size of the value being read, the first met.
  EntityLimits entity_limits_;
  std::size_t value_bytes_ = 0;
  std::string limit_;
  xmlEntity refused_{};
  getEntitySAXFunc get_entity_ = nullptr;
  getParameterEntitySAXFunc get_parameter_entity_ = nullptr;
  std::optional<ParserPosition> position_;
  std::optional<RootNodes> nodes_;
  std::string conversion_error_;  // the decoder's first complaint
  std::string first_error_;
  InheritedUses uses_;    // what the element directly inside the root takes from its scope
  Scope scope_{nullptr};  // the namespace bindings in force where the parser stands
  std::vector<std::size_t> scope_marks_;
  std::string qualified_;
  int depth_ = 0;  // elements open, the root included
  // The start tag being read refers to entities that the parser does not hand over.
  bool hidden_references_ = false;
  // What the parser found against namespaces in it, for a child of the root.
  NamespaceFault pending_fault_ = NamespaceFault::kNone;
  std::vector<std::string> hidden_;  // the names of those, in the start tag being read
};

// The internal subset as every reader takes it.
//
// A processor that does not read an external parameter entity must not process the entity and
// attribute-list declarations that follow a reference to it, unless the document is standalone.
// Nothing external is ever read, so a reference to a parameter entity that is external, or that
// nothing declares, ends what the subset declares: the declarations after it are not taken into
// the document. The parser keeps the defaults and types of attributes that it applies itself
// apart from the document, and only on its SAX2 path: that is off for the rest of the subset,
// which is how these handlers know that it ended, and on again where the subset is done, before
// the root. Every parser made here is a SAX2 one.
//
// A document whose subset refers to a parameter entity may refer to general entities that it
// does not declare (they may be declared where nothing is read), as one with an external DTD
// may: the parser is told so before it looks the parameter entity up.
namespace subset {

bool Ended(void* ctx) {
  const auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  return ctxt->inSubset == 1 && ctxt->sax2 == 0;
}

xmlEntityPtr GetParameterEntity(void* ctx, const xmlChar* name) {
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  if (ctxt->inSubset == 1) ctxt->hasPErefs = 1;
  const xmlEntityPtr entity = xmlSAX2GetParameterEntity(ctx, name);
  if (ctxt->inSubset == 1 && ctxt->standalone != 1 &&
      (entity == nullptr || entity->etype == XML_EXTERNAL_PARAMETER_ENTITY)) {
    ctxt->sax2 = 0;
  }
  return entity;
}

void EntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* public_id,
                const xmlChar* system_id, xmlChar* content) {
  if (!Ended(ctx)) xmlSAX2EntityDecl(ctx, name, type, public_id, system_id, content);
}

void UnparsedEntityDecl(void* ctx, const xmlChar* name, const xmlChar* public_id,
                        const xmlChar* system_id, const xmlChar* notation) {
  if (!Ended(ctx)) xmlSAX2UnparsedEntityDecl(ctx, name, public_id, system_id, notation);
}

// The parser applies a default that its checks of the declared type find invalid (a reference
// in the default of an NMTOKEN) although the document's table leaves it out: it goes back in,
// so that the table says what the parser and every other reader apply.
void AttributeDecl(void* ctx, const xmlChar* element, const xmlChar* name, int type, int def,
                   const xmlChar* default_value, xmlEnumerationPtr tree) {
  if (Ended(ctx)) {
    xmlFreeEnumeration(tree);
    return;
  }
  auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
  const xmlDtdPtr dtd = ctxt->myDoc != nullptr ? ctxt->myDoc->intSubset : nullptr;
  xmlChar* prefix = nullptr;
  xmlChar* split = xmlSplitQName2(name, &prefix);
  const xmlChar* local = split != nullptr ? split : name;
  const bool known = dtd != nullptr && xmlGetDtdQAttrDesc(dtd, element, local, prefix) != nullptr;
  xmlSAX2AttributeDecl(ctx, element, name, type, def, default_value, tree);
  const xmlAttributePtr declared =
      dtd != nullptr && !known ? xmlGetDtdQAttrDesc(dtd, element, local, prefix) : nullptr;
  if (declared != nullptr && declared->defaultValue == nullptr && default_value != nullptr &&
      def != XML_ATTRIBUTE_IMPLIED && def != XML_ATTRIBUTE_REQUIRED) {
    declared->defaultValue = dtd->doc->dict != nullptr
                                 ? xmlDictLookup(dtd->doc->dict, default_value, -1)
                                 : xmlStrdup(default_value);
  }
  xmlFree(split);
  xmlFree(prefix);
}

void ExternalSubset(void* ctx, const xmlChar* name, const xmlChar* external_id,
                    const xmlChar* system_id) {
  static_cast<xmlParserCtxtPtr>(ctx)->sax2 = 1;
  xmlSAX2ExternalSubset(ctx, name, external_id, system_id);
}

}  // namespace subset

}  // namespace

ParserPtr NewParserContext(xmlDictPtr dictionary) {
  ParserPtr owned(xmlNewParserCtxt());
  xmlParserCtxtPtr ctxt = owned.get();
  if (ctxt == nullptr) return owned;
  xmlSAXHandler* sax = ctxt->sax;
  sax->getParameterEntity = subset::GetParameterEntity;
  sax->entityDecl = subset::EntityDecl;
  sax->unparsedEntityDecl = subset::UnparsedEntityDecl;
  sax->attributeDecl = subset::AttributeDecl;
  sax->externalSubset = subset::ExternalSubset;
  if (dictionary == nullptr) return owned;
  xmlDictFree(ctxt->dict);
  ctxt->dict = dictionary;
  xmlDictReference(ctxt->dict);
  ctxt->str_xml = xmlDictLookup(ctxt->dict, BAD_CAST "xml", 3);
  ctxt->str_xmlns = xmlDictLookup(ctxt->dict, BAD_CAST "xmlns", 5);
  ctxt->str_xml_ns = xmlDictLookup(ctxt->dict, XML_XML_NAMESPACE, 36);
  return owned;
}

ParserPtr NewEventParser(void* owner, const EventHandlers& handlers, xmlDictPtr dictionary) {
  ParserPtr parser = NewParserContext(dictionary);
  if (parser == nullptr) return parser;
  parser->_private = owner;
  xmlSAXHandler* sax = parser->sax;
  sax->startElementNs = handlers.start_element;
  sax->endElementNs = handlers.end_element;
  sax->characters = handlers.characters;
  sax->ignorableWhitespace = handlers.characters;
  sax->cdataBlock = handlers.cdata;
  sax->comment = handlers.comment;
  sax->processingInstruction = handlers.instruction;
  sax->reference = handlers.reference;
  return parser;
}

PieceInput::PieceInput(std::span<const std::string_view> pieces,
                       std::optional<std::size_t> measured)
    : pieces_(pieces) {
  for (const std::string_view piece : pieces) size_ += piece.size();
  if (measured) size_ = *measured;
}

int PieceInput::Read(char* buffer, int length) {
  std::size_t given = 0;
  const auto wanted = static_cast<std::size_t>(length);
  while (given < wanted && index_ < pieces_.size()) {
    const std::string_view piece = pieces_[index_].substr(offset_);
    const std::size_t n = std::min(piece.size(), wanted - given);
    std::memcpy(buffer + given, piece.data(), n);
    given += n;
    offset_ += n;
    if (offset_ == pieces_[index_].size()) {
      ++index_;
      offset_ = 0;
    }
  }
  return static_cast<int>(given);
}

std::optional<std::string> EncodingOf(std::string_view beginning) {
  std::optional<std::string> encoding;
  const ParserPtr parser = NewParserContext();
  if (parser == nullptr) return encoding;
  parser->_private = &encoding;
  parser->sax->startDocument = EncodingKnown;
  PieceInput input({&beginning, 1});
  const DocPtr none(
      xmlCtxtReadIO(parser.get(), ReadFrom, nullptr, &input, nullptr, nullptr, kParseOptions));
  return encoding;
}

bool ReadDocument(ReadInput& input, const char* name, bool utf8_text, ReadResult& out) {
  return Reader(out, input.size()).Run(input, name, utf8_text);
}

bool ReadDocument(std::span<const std::string_view> pieces, const char* name, bool utf8_text,
                  ReadResult& out) {
  PieceInput input(pieces);
  return ReadDocument(input, name, utf8_text, out);
}

bool ReadDocument(std::string_view bytes, const char* name, bool utf8_text, ReadResult& out) {
  return ReadDocument({&bytes, 1}, name, utf8_text, out);
}

DocPtr ParseTree(std::string_view text, xmlDictPtr dictionary) {
  const ParserPtr parser = NewParserContext(dictionary);
  if (parser == nullptr) return nullptr;
  return ParseWith(parser.get(), text);
}

DocPtr ParseWith(xmlParserCtxtPtr ctxt, std::string_view text) {
  if (text.size() > INT_MAX) return nullptr;
  PieceInput input({&text, 1});
  return DocPtr(xmlCtxtReadIO(ctxt, ReadFrom, nullptr, &input, nullptr, nullptr,
                              kParseOptions | XML_PARSE_IGNORE_ENC));
}

}  // namespace tavo::xml
