#include "tests/model/reference_model.h"

#include <libxml/encoding.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <strings.h>

#include <climits>
#include <memory>
#include <vector>

namespace tavo::model {
namespace {

xmlParserInputPtr RefuseEverything(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Whether every byte of `text` is text in `encoding`: the parser may stop decoding after the
// root's end without a word, and a file whose bytes are not all text is taken as unreadable.
bool DecodesWhole(std::string_view text, const std::string& encoding) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.c_str());
  if (handler == nullptr) return false;
  xmlBufferPtr in = xmlBufferCreate();
  xmlBufferPtr out = xmlBufferCreate();
  bool ok = xmlBufferAdd(in, reinterpret_cast<const xmlChar*>(text.data()),
                         static_cast<int>(text.size())) == 0;
  while (ok && xmlBufferLength(in) > 0) {
    const int before = xmlBufferLength(in);
    const int result = xmlCharEncInFunc(handler, out, in);
    xmlBufferEmpty(out);
    if ((result < 0 && result != -3) || xmlBufferLength(in) == before) ok = false;
  }
  xmlBufferFree(in);
  xmlBufferFree(out);
  xmlCharEncCloseFunc(handler);
  return ok;
}

struct FreeDoc {
  void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};

struct Read {
  std::unique_ptr<xmlDoc, FreeDoc> doc;
  bool namespaces_well_formed = true;
  std::string encoding;  // as the parser names it; empty for UTF-8
};

std::optional<Read> ReadText(std::string_view text, bool replace_entities) {
  if (text.size() > INT_MAX) return std::nullopt;
  xmlSetExternalEntityLoader(RefuseEverything);
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return std::nullopt;
  Read read;
  read.doc.reset(xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), "model.xml",
                                   nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                       (replace_entities ? XML_PARSE_NOENT : 0)));
  read.namespaces_well_formed = ctxt->nsWellFormed != 0;
  if (ctxt->input != nullptr && ctxt->input->buf != nullptr &&
      ctxt->input->buf->encoder != nullptr &&
      strcasecmp(ctxt->input->buf->encoder->name, "UTF-8") != 0) {
    read.encoding = ctxt->input->buf->encoder->name;
  }
  xmlFreeParserCtxt(ctxt);
  if (read.doc == nullptr || xmlDocGetRootElement(read.doc.get()) == nullptr) return std::nullopt;
  if (!read.encoding.empty() && !DecodesWhole(text, read.encoding)) return std::nullopt;
  return read;
}

std::string Str(const xmlChar* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '<' || c == '>' || c == '=' || c == '|' || c == ' ' || c == '&') {
      out += '%';
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string NameOf(xmlNsPtr ns, const xmlChar* local) {
  return Escape(ns != nullptr ? Str(ns->href) : "") + "|" + Escape(Str(local));
}

// An attribute's value in a tree whose entities were replaced; an unknown reference stays.
std::string ValueOf(xmlAttrPtr attr) {
  std::string value;
  for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
    if (part->type == XML_ENTITY_REF_NODE) {
      value += "&?" + Str(part->name) + ";";
    } else {
      value += Str(part->content);
    }
  }
  return value;
}

bool HasReference(xmlAttrPtr attr) {
  for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
    if (part->type == XML_ENTITY_REF_NODE) return true;
  }
  return false;
}

std::string StartOf(xmlNodePtr element) {
  std::string out = "<" + NameOf(element->ns, element->name);
  for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
    out += " " + NameOf(attr->ns, attr->name) + "=" + Escape(ValueOf(attr));
  }
  return out + ">";
}

void Canonical(xmlNodePtr node, std::string& out) {
  switch (node->type) {
    case XML_ELEMENT_NODE:
      out += StartOf(node);
      for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        Canonical(child, out);
      }
      out += "</>";
      break;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
      out += Escape(Str(node->content));
      break;
    case XML_COMMENT_NODE:
      out += "<!--" + Escape(Str(node->content)) + "-->";
      break;
    case XML_PI_NODE:
      out += "<?" + Escape(Str(node->name)) + " " + Escape(Str(node->content)) + "?>";
      break;
    case XML_ENTITY_REF_NODE:
      out += "&?" + Escape(Str(node->name)) + ";";
      break;
    default:
      break;
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string Trim(const std::string& text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool IsWhitespaceText(xmlNodePtr node) {
  if (node->type != XML_TEXT_NODE) return false;
  for (const char c : Str(node->content)) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// One child of a root: text (merged with its neighbours when compared), or anything else.
struct Item {
  bool text = false;
  std::string content;             // raw text, or the canonical form
  std::optional<std::string> key;  // for a Project with a known name
};

Item ItemOf(xmlNodePtr node) {
  Item item;
  if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
    item.text = true;
    item.content = Str(node->content);
    return item;
  }
  Canonical(node, item.content);
  // Projects are found by their name as written: Project without a prefix, in whatever
  // namespace the default gives it.
  const bool project = node->type == XML_ELEMENT_NODE &&
                       (node->ns == nullptr || node->ns->prefix == nullptr) &&
                       Str(node->name) == "Project";
  if (project) {
    xmlAttrPtr name = xmlHasNsProp(node, BAD_CAST "name", nullptr);
    if (name != nullptr && !HasReference(name)) item.key = ValueOf(name);
  }
  return item;
}

// Layout is not compared: each run of text at the root is taken without the whitespace around it.
std::string CanonicalOfDocument(xmlDocPtr doc, const std::vector<Item>& items) {
  std::string out;
  for (xmlNodePtr top = doc->children; top != nullptr; top = top->next) {
    if (top->type == XML_DTD_NODE) continue;
    if (top->type != XML_ELEMENT_NODE) {
      Canonical(top, out);
      continue;
    }
    out += StartOf(top);
    std::string text;
    auto flush = [&] {
      const std::string trimmed = Trim(text);
      if (!trimmed.empty()) out += "[" + Escape(trimmed) + "]";
      text.clear();
    };
    for (const Item& item : items) {
      if (item.text) {
        text += item.content;
      } else {
        flush();
        out += item.content;
      }
    }
    flush();
    out += "</>";
  }
  return out;
}

std::vector<Item> ItemsOf(xmlNodePtr root) {
  std::vector<Item> items;
  for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
    items.push_back(ItemOf(child));
  }
  return items;
}

bool HasRootReference(xmlDocPtr doc) {
  for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
    if (n->type == XML_ENTITY_REF_NODE) return true;
  }
  return false;
}

// Whether a subtree of a tree read without replacing entities refers to an entity whose content
// is never read, also through the content of the internal entities it refers to.
bool RefersToUnreadEntity(xmlNodePtr node, xmlDocPtr doc, int depth = 0) {
  if (depth > 40) return true;
  if (node->type == XML_ENTITY_REF_NODE) {
    xmlEntityPtr entity = xmlGetDocEntity(doc, node->name);
    if (entity == nullptr) return true;
    if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return false;
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return true;
    for (xmlNodePtr child = entity->children; child != nullptr; child = child->next) {
      if (RefersToUnreadEntity(child, doc, depth + 1)) return true;
    }
    return false;
  }
  if (node->type != XML_ELEMENT_NODE) return false;
  for (xmlAttrPtr attr = node->properties; attr != nullptr; attr = attr->next) {
    for (xmlNodePtr part = attr->children; part != nullptr; part = part->next) {
      if (RefersToUnreadEntity(part, doc, depth + 1)) return true;
    }
  }
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (RefersToUnreadEntity(child, doc, depth)) return true;
  }
  return false;
}

bool IsPlainUnicode(const std::string& encoding) {
  return encoding.empty() || strncasecmp(encoding.c_str(), "UTF-16", 6) == 0 ||
         strncasecmp(encoding.c_str(), "UCS", 3) == 0;
}

std::size_t Utf16Units(const std::string& utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool Visits(xmlNodePtr node, bool preserve) {
  return node->type == XML_ELEMENT_NODE || (!preserve && IsWhitespaceText(node));
}

}  // namespace

std::optional<Prediction> Predict(std::string_view target, std::string_view source, Mode mode) {
  const std::optional<Read> target_plain = ReadText(target, false);
  const std::optional<Read> source_plain = ReadText(source, false);
  if (!target_plain || !source_plain) return std::nullopt;
  if (HasRootReference(target_plain->doc.get()) || HasRootReference(source_plain->doc.get())) {
    return std::nullopt;
  }
  const std::optional<Read> target_read = ReadText(target, true);
  const std::optional<Read> source_read = ReadText(source, true);
  if (!target_read || !source_read) return std::nullopt;

  Prediction prediction;
  prediction.may_refuse = !IsPlainUnicode(target_plain->encoding);
  std::vector<Item> items = ItemsOf(xmlDocGetRootElement(target_read->doc.get()));
  const xmlNodePtr source_root = xmlDocGetRootElement(source_read->doc.get());
  const bool preserve = xmlNodeGetSpacePreserve(source_root) == 1;
  // The plain tree walks alongside, to see references whose content is never read.
  xmlNodePtr plain = xmlDocGetRootElement(source_plain->doc.get())->children;
  bool changed = false;
  for (xmlNodePtr node = source_root->children; node != nullptr && Visits(node, preserve);
       node = node->next, plain = plain != nullptr ? plain->next : nullptr) {
    if (node->type != XML_ELEMENT_NODE) continue;
    xmlAttrPtr name_attr = xmlHasNsProp(node, BAD_CAST "name", nullptr);
    const std::string name =
        name_attr != nullptr && !HasReference(name_attr) ? ValueOf(name_attr) : "";
    if (name.empty()) {
      prediction.result = Prediction::Result::kNameEmpty;
      return prediction;
    }
    if (Utf16Units(name) > 512) {
      prediction.result = Prediction::Result::kNameTooLong;
      return prediction;
    }
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->key == name) {
        items.erase(it);
        changed = true;
        break;
      }
    }
    if (mode == Mode::kAdd) {
      items.push_back(ItemOf(node));
      changed = true;
      if (!source_read->namespaces_well_formed ||
          (plain != nullptr && RefersToUnreadEntity(plain, source_plain->doc.get()))) {
        prediction.may_refuse = true;
      }
    }
  }
  if (mode == Mode::kAdd && !source_read->namespaces_well_formed) prediction.may_refuse = true;
  prediction.no_change = !changed;
  prediction.canonical = CanonicalOfDocument(target_read->doc.get(), items);
  return prediction;
}

std::optional<std::string> CanonicalOfSaved(std::string_view saved) {
  if (!ReadText(saved, false)) return std::nullopt;
  const std::optional<Read> read = ReadText(saved, true);
  if (!read) return std::nullopt;
  return CanonicalOfDocument(read->doc.get(), ItemsOf(xmlDocGetRootElement(read->doc.get())));
}

}  // namespace tavo::model
