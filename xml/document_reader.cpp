#include "xml/document_reader.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstring>
#include <map>
#include <optional>

#include "xml/attribute_defaults.h"
#include "xml/canonical_form.h"
#include "xml/entities.h"
#include "xml/libxml_text.h"
#include "xml/text_codec.h"

namespace tavo::xml {
namespace {

xmlDictPtr shared_dictionary = nullptr;

xmlDictPtr SharedDictionary() {
  if (shared_dictionary == nullptr) shared_dictionary = xmlDictCreate();
  return shared_dictionary;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWhitespace(std::string_view text) {
  for (const char c : text) {
    if (!IsXmlSpace(c)) return false;
  }
  return true;
}

// The parser's account of why a text is not well-formed: FILE:LINE:COLUMN: message.
std::string ParserError(const xmlError& error) {
  if (error.code == 0 || error.message == nullptr) return "not well-formed XML";
  std::string message = error.message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return std::string(error.file != nullptr ? error.file : "") + ":" + std::to_string(error.line) +
         ":" + std::to_string(error.int2) + ": " + message;
}

// The bytes of a document handed to the parser a piece at a time, as from a file.
struct PieceInput {
  std::span<const std::string_view> pieces;
  std::size_t index = 0;
  std::size_t offset = 0;

  static int Read(void* context, char* buffer, int length) {
    auto* in = static_cast<PieceInput*>(context);
    std::size_t given = 0;
    const auto wanted = static_cast<std::size_t>(length);
    while (given < wanted && in->index < in->pieces.size()) {
      const std::string_view piece = in->pieces[in->index].substr(in->offset);
      const std::size_t n = std::min(piece.size(), wanted - given);
      std::memcpy(buffer + given, piece.data(), n);
      given += n;
      in->offset += n;
      if (in->offset == in->pieces[in->index].size()) {
        ++in->index;
        in->offset = 0;
      }
    }
    return static_cast<int>(given);
  }
};

// Handles the parser's events for the document itself; the content of an entity, which the
// parser reads with a context of its own on the entity's first use, goes to the tree builder, so
// that the entity's nodes are known from then on. Only the root itself is built.
class Reader {
 public:
  Reader(ReadResult& out, std::size_t input_bytes)
      : out_(out), input_bytes_(input_bytes), budget_(input_bytes), key_budget_(input_bytes) {}

  bool Run(std::span<const std::string_view> pieces, const char* name, bool utf8_text) {
    if (input_bytes_ > INT_MAX) {
      out_.error = std::strerror(EFBIG);
      return false;
    }
    const ParserPtr parser = NewParserContext();
    xmlParserCtxtPtr ctxt = parser.get();
    if (ctxt == nullptr) return false;
    ctxt_ = ctxt;
    ctxt->_private = this;
    xmlSAXHandler* sax = ctxt->sax;
    sax->startElementNs = StartElement;
    sax->endElementNs = EndElement;
    sax->characters = Characters;
    sax->ignorableWhitespace = Characters;
    sax->cdataBlock = CData;
    sax->comment = Comment;
    sax->processingInstruction = Instruction;
    sax->reference = Reference;
    sax->serror = KeepFirstError;
    const int options = kParseOptions | (utf8_text ? XML_PARSE_IGNORE_ENC : 0);
    PieceInput input{pieces};
    out_.skeleton.reset(
        xmlCtxtReadIO(ctxt, PieceInput::Read, nullptr, &input, name, nullptr, options));
    const char* encoding = nullptr;
    if (ctxt->input != nullptr && ctxt->input->buf != nullptr &&
        ctxt->input->buf->encoder != nullptr) {
      encoding = ctxt->input->buf->encoder->name;
    }
    out_.encoding = encoding == nullptr || IsUtf8Name(encoding) ? "" : encoding;
    if (out_.skeleton == nullptr) {
      out_.error = first_error_.empty() ? ParserError(ctxt->lastError) : first_error_;
      return false;
    }
    if (xmlDocGetRootElement(out_.skeleton.get()) == nullptr || failed_) {
      out_.error = failed_ ? "too large to read" : "no root element";
      out_.skeleton.reset();
      return false;
    }
    return true;
  }

 private:
  static Reader* Of(void* ctx) {
    return static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  }

  static void KeepFirstError(void* ctx, xmlErrorPtr error) {
    Reader* reader = ctx != nullptr ? Of(ctx) : nullptr;
    if (reader != nullptr && reader->ctxt_ == ctx && reader->first_error_.empty() &&
        error != nullptr && error->level >= XML_ERR_ERROR) {
      reader->first_error_ = ParserError(*error);
    }
  }

  static void StartElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                           const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                           int attribute_count, int defaulted, const xmlChar** attributes) {
    Reader* reader = Of(ctx);
    if (reader->ctxt_ != ctx || reader->depth_ == 0) {
      xmlSAX2StartElementNs(ctx, local, prefix, uri, namespace_count, namespaces, attribute_count,
                            defaulted, attributes);
      if (reader->ctxt_ == ctx) {
        reader->RootStarted();
        reader->Mark();
      }
      return;
    }
    // The attributes that the declarations default are the element's as much as the others.
    reader->Started(local, prefix, uri, namespace_count, namespaces, attribute_count, attributes);
    reader->Mark();
  }

  static void EndElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                         const xmlChar* uri) {
    Reader* reader = Of(ctx);
    if (reader->ctxt_ != ctx || reader->depth_ <= 1) {
      if (reader->ctxt_ == ctx) reader->RootEnded();
      xmlSAX2EndElementNs(ctx, local, prefix, uri);
      return;
    }
    reader->Ended();
    reader->Mark();
  }

  static void Characters(void* ctx, const xmlChar* text, int length) {
    Reader* reader = Of(ctx);
    if (reader->ctxt_ != ctx) return xmlSAX2Characters(ctx, text, length);
    reader->Text(MarkupKind::kText, Chars(text, length));
    reader->Mark();
  }

  static void CData(void* ctx, const xmlChar* text, int length) {
    Reader* reader = Of(ctx);
    if (reader->ctxt_ != ctx) return xmlSAX2CDataBlock(ctx, text, length);
    reader->Text(MarkupKind::kCData, Chars(text, length));
    reader->Mark();
  }

  static void Comment(void* ctx, const xmlChar* text) {
    Reader* reader = Of(ctx);
    if (reader->ctxt_ != ctx) return xmlSAX2Comment(ctx, text);
    if (reader->depth_ == 0) return;  // before or after the root: kept as bytes
    reader->Leaf(MarkupKind::kComment, [&](CanonicalForm& form) {
      form.Comment(View(text));
      return true;
    });
    reader->Mark();
  }

  static void Instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    Reader* reader = Of(ctx);
    if (reader->ctxt_ != ctx) return xmlSAX2ProcessingInstruction(ctx, target, data);
    if (reader->depth_ == 0) return;
    reader->Leaf(MarkupKind::kProcessingInstruction, [&](CanonicalForm& form) {
      form.Instruction(View(target), View(data));
      return true;
    });
    reader->Mark();
  }

  static void Reference(void* ctx, const xmlChar* name) {
    Reader* reader = Of(ctx);
    if (reader->ctxt_ != ctx) return xmlSAX2Reference(ctx, name);
    // The parser reports a reference to an entity it does not know also from an attribute
    // value, before the element: that one belongs to the element's start tag, whose value the
    // parser hands over without it. Outside the root there are no references but in its tag.
    if (reader->depth_ == 0 || reader->InStartTag()) {
      if (reader->depth_ == 1) {
        reader->pending_references_ = true;
      } else if (reader->depth_ > 1) {
        reader->Current().has_references = true;
        reader->item_ok_ = false;
      }
      return;
    }
    reader->Leaf(MarkupKind::kEntityReference, [&](CanonicalForm& form) {
      return form.ContentReference(name, reader->ctxt_->myDoc, reader->scope_);
    });
    reader->Mark();
  }

  static std::string_view Chars(const xmlChar* text, int length) {
    return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(length));
  }

  ReadNode& Current() { return out_.nodes.back(); }

  // Where the parser stands in the document's bytes, for bytes it reads unconverted.
  std::uint32_t Position() const {
    const xmlParserInputPtr input = ctxt_->input;
    if (input->buf != nullptr && input->buf->encoder != nullptr) return 0;
    return static_cast<std::uint32_t>(input->consumed +
                                      static_cast<unsigned long>(input->cur - input->base));
  }

  void RootStarted() {
    const xmlParserInputPtr input = ctxt_->input;
    out_.positions_known = input->buf == nullptr || input->buf->encoder == nullptr;
    if (out_.positions_known) out_.root_tag_at = Position();
    scope_ = Scope(ctxt_->node);
    if (out_.want_meaning) {
      form_.emplace(ctxt_->myDoc, budget_, sink_);
      sink_.Restart();
      if (!form_->Start(ctxt_->node, ctxt_->myDoc, scope_)) out_.meaning_complete = false;
      out_.root_start = sink_.digest();
    }
    depth_ = 1;
  }

  // Where the parser stands in the text it reads (after any conversion): what it has let go of
  // and how far it is into what it holds.
  std::size_t Offset() const {
    const xmlParserInputPtr input = ctxt_->input;
    return input->consumed + static_cast<std::size_t>(input->cur - input->base);
  }

  // An event of the document is over: what follows it begins here.
  void Mark() {
    mark_ = Offset();
    mark_input_ = ctxt_->input;
  }

  void RootEnded() {
    if (out_.positions_known) out_.root_end = Position();
    EndRun();
    depth_ = 0;
  }

  // Whether the parser stands inside a start tag: a '<' has come since the last event, and
  // text holds none. A tag's '<' is still held when its attributes are read.
  bool InStartTag() const {
    const xmlParserInputPtr input = ctxt_->input;
    if (input != mark_input_ || input->base == nullptr) return false;
    const std::size_t held_from = input->consumed;
    const xmlChar* from = input->base + (mark_ > held_from ? mark_ - held_from : 0);
    for (const xmlChar* c = from; c < input->cur; ++c) {
      if (*c == '<') return true;
    }
    return false;
  }

  void Begin(MarkupKind kind) {
    EndRun();
    out_.nodes.push_back(ReadNode{.kind = kind, .whitespace_only = false});
    Current().has_references = pending_references_;
    pending_references_ = false;
    sink_.Restart();
    item_ok_ = true;
  }

  void Finish() {
    if (out_.positions_known) Current().parsed_end = Position();
    if (!out_.want_meaning) return;
    const std::uint64_t digest = sink_.digest();
    Current().digest = digest;
    Current().digest_known = item_ok_;
    out_.meaning.push_back(digest);
    if (!item_ok_) out_.meaning_complete = false;
  }

  // A comment, an instruction or a reference: a node of its own directly inside the root, or a
  // part of the element being read.
  template <typename Write>
  void Leaf(MarkupKind kind, Write write) {
    const bool top = depth_ == 1;
    if (top) Begin(kind);
    if (kind == MarkupKind::kEntityReference) Current().has_references = true;
    if (form_ && !write(*form_)) item_ok_ = false;
    if (top) {
      Finish();
      Done();
    }
  }

  void Text(MarkupKind kind, std::string_view text) {
    if (depth_ == 0) return;
    if (depth_ > 1) {
      if (form_) form_->Text(text);
      return;
    }
    if (!in_run_) {
      in_run_ = true;
      run_first_ = out_.nodes.size();
      sink_.Restart();
    }
    if (out_.nodes.size() == run_first_ || Current().kind != kind) {
      out_.nodes.push_back(ReadNode{.kind = kind});
    }
    if (Current().whitespace_only) Current().whitespace_only = IsWhitespace(text);
    if (kind == MarkupKind::kCData && out_.positions_known) Current().parsed_end = Position();
    if (form_) form_->Text(text);
  }

  // A run of text and CDATA directly inside the root ends.
  void EndRun() {
    if (!in_run_) return;
    in_run_ = false;
    if (out_.want_meaning) {
      const std::uint64_t digest = sink_.digest();
      out_.meaning.push_back(digest);
      if (out_.nodes.size() - run_first_ == 1) {
        Current().digest = digest;
        Current().digest_known = true;
      }
    }
    Done();
  }

  // A node directly inside the root is complete.
  void Done() {
    if (!out_.keep_nodes) out_.nodes.clear();
  }

  void Started(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri, int namespace_count,
               const xmlChar** namespaces, int attribute_count, const xmlChar** attributes) {
    const bool top = depth_ == 1;
    if (top) {
      Begin(MarkupKind::kElement);
      uses_.Reset();
    }
    uses_.Open();
    scope_marks_.push_back(scope_.size());
    for (int i = 0; i < namespace_count; ++i) {
      uses_.Declare(View(namespaces[2 * i]));
      scope_.Bind(View(namespaces[2 * i]), View(namespaces[2 * i + 1]));
    }
    const xmlDocPtr doc = ctxt_->myDoc;
    if (doc->intSubset != nullptr && doc->intSubset->attributes != nullptr &&
        HasAttributeDefaults(doc, View(prefix), View(local))) {
      Current().has_defaults = true;
    }
    // A prefix bound to nothing stays part of the name, as the tree builder keeps it.
    uses_.Use(uri != nullptr ? View(prefix) : "", View(uri));
    if (form_) form_->StartElement(View(uri), QualifiedLocal(local, prefix, uri));
    for (int i = 0; i < attribute_count; ++i) {
      const xmlChar** attribute = attributes + 5 * i;
      const xmlChar* attr_local = attribute[0];
      const xmlChar* attr_prefix = attribute[1];
      const xmlChar* attr_uri = attribute[2];
      const std::string_view value(reinterpret_cast<const char*>(attribute[3]),
                                   static_cast<std::size_t>(attribute[4] - attribute[3]));
      if (top && out_.keep_nodes && attr_prefix == nullptr && View(attr_local) == "name") {
        Key(value);
      }
      if (attr_uri != nullptr) uses_.Use(View(attr_prefix), View(attr_uri));
      if (!form_) {
        // A '&' in a value the parser hands over opens "&#38;" or a reference.
        for (std::size_t amp = value.find('&'); amp != std::string_view::npos;
             amp = value.find('&', amp + 1)) {
          if (value.substr(amp + 1, 1) != "#") Current().has_references = true;
        }
        continue;
      }
      form_->Attribute(View(attr_uri), QualifiedLocal(attr_local, attr_prefix, attr_uri),
                       View(attr_prefix));
      const bool walked = WalkParsedAttribute(
          value, [this](std::string_view text) { form_->AttributeText(text); },
          [&](std::string_view name) {
            Current().has_references = true;
            const std::string owned(name);
            return form_->AttributeReference(reinterpret_cast<const xmlChar*>(owned.c_str()), doc);
          });
      if (!walked) item_ok_ = false;
    }
    if (form_) {
      if (out_.defaults_also != nullptr &&
          !form_->Defaults(out_.defaults_also, View(prefix), View(local), nullptr, scope_)) {
        item_ok_ = false;
      }
      form_->Content();
    }
    if (top && out_.positions_known) Current().parsed_tag_end = Position();
    ++depth_;
  }

  std::string_view QualifiedLocal(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    if (prefix == nullptr || uri != nullptr) return View(local);
    qualified_ = View(prefix);
    qualified_ += ':';
    qualified_ += View(local);
    return qualified_;
  }

  void Ended() {
    if (form_) form_->End();
    uses_.Close();
    scope_.Restore(scope_marks_.back());
    scope_marks_.pop_back();
    if (--depth_ > 1) return;
    Finish();
    ReadNode& node = Current();
    if (!out_.keep_nodes) {
      Done();
    } else if (!uses_.uses()) {
      node.uses = ReadNode::kConflictingUses;
    } else if (!out_.uses.empty() && out_.uses[last_uses_] == *uses_.uses()) {
      node.uses = last_uses_;
    } else {
      auto [found, added] =
          uses_index_.emplace(*uses_.uses(), static_cast<std::uint32_t>(out_.uses.size()));
      if (added) out_.uses.push_back(*uses_.uses());
      node.uses = last_uses_ = found->second;
    }
    Done();
  }

  // The `name` attribute of an element directly inside the root, as a lookup sees it.
  void Key(std::string_view value) {
    std::optional<std::string> expanded;
    if (value.find('&') != std::string_view::npos) {
      expanded = ParsedAttributeMeaning(value, ctxt_->myDoc, key_budget_);
      if (!expanded) return;
      value = *expanded;
    }
    if (out_.keys.size() + value.size() > UINT32_MAX) {
      failed_ = true;
      return;
    }
    ReadNode& node = Current();
    node.has_key = true;
    node.key_begin = static_cast<std::uint32_t>(out_.keys.size());
    node.key_length = static_cast<std::uint32_t>(value.size());
    out_.keys.append(value);
  }

  ReadResult& out_;
  const std::size_t input_bytes_;
  xmlParserCtxtPtr ctxt_ = nullptr;
  std::string first_error_;
  ExpansionBudget budget_;
  ExpansionBudget key_budget_;
  CanonicalSink sink_;
  std::optional<CanonicalForm> form_;
  InheritedUses uses_;
  std::map<InheritedUses::Uses, std::uint32_t> uses_index_;
  std::uint32_t last_uses_ = 0;
  std::string qualified_;
  int depth_ = 0;  // elements open, the root included
  bool in_run_ = false;
  std::size_t run_first_ = 0;
  bool item_ok_ = true;
  bool failed_ = false;
  Scope scope_{nullptr};  // the namespace bindings in force where the parser stands
  std::vector<std::size_t> scope_marks_;
  std::size_t mark_ = 0;  // the Offset where the last event ended
  xmlParserInputPtr mark_input_ = nullptr;
  bool pending_references_ = false;
};

}  // namespace

ParserPtr NewParserContext() {
  ParserPtr owned(xmlNewParserCtxt());
  xmlParserCtxtPtr ctxt = owned.get();
  if (ctxt == nullptr) return nullptr;
  xmlDictFree(ctxt->dict);
  ctxt->dict = SharedDictionary();
  xmlDictReference(ctxt->dict);
  ctxt->str_xml = xmlDictLookup(ctxt->dict, BAD_CAST "xml", 3);
  ctxt->str_xmlns = xmlDictLookup(ctxt->dict, BAD_CAST "xmlns", 5);
  ctxt->str_xml_ns = xmlDictLookup(ctxt->dict, XML_XML_NAMESPACE, 36);
  return owned;
}

bool ReadDocument(std::span<const std::string_view> pieces, const char* name, bool utf8_text,
                  ReadResult& out) {
  std::size_t total = 0;
  for (const std::string_view piece : pieces) total += piece.size();
  return Reader(out, total).Run(pieces, name, utf8_text);
}

bool ReadDocument(std::string_view bytes, const char* name, bool utf8_text, ReadResult& out) {
  return ReadDocument({&bytes, 1}, name, utf8_text, out);
}

DocPtr ParseTree(std::string_view text) {
  if (text.size() > INT_MAX) return nullptr;
  const ParserPtr parser = NewParserContext();
  if (parser == nullptr) return nullptr;
  return DocPtr(xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()), nullptr,
                                  nullptr, kParseOptions | XML_PARSE_IGNORE_ENC));
}

void ReleaseSharedDictionary() {
  if (shared_dictionary != nullptr) xmlDictFree(shared_dictionary);
  shared_dictionary = nullptr;
}

}  // namespace tavo::xml
