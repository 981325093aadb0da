#include "tests/model/reference_model.h"

#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "tests/model/transcode.h"

namespace tavo::model {
namespace {

// Expat gives a name in a namespace as URI, separator, local name, separator, prefix. No XML
// character is U+0001, so no URI or name can hold it.
constexpr char kSeparator = '\x01';
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";
// A project's name, in UTF-16 units.
constexpr std::size_t kMaxNameLength = 512;
// The element nesting that the tool reads, the root and entity markup counted.
constexpr int kMaxDepth = 2048;
// What a reader expands before it takes a document for an entity bomb: 1 MiB, and ten times the
// files beyond that, and references nested 64 deep.
constexpr std::size_t kExpansionAllowance = 1 << 20;
constexpr std::size_t kExpansionFactor = 10;
constexpr int kMaxNesting = 64;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsWhitespace(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsXmlSpace);
}

// ---------------------------------------------------------------------------------------------
// The bytes of a file as expat takes them.

struct Input {
  std::string decoded;    // the file as UTF-8, where the model decoded it
  std::string_view text;  // what expat reads
  // The encoding expat is told `text` is in, whatever the file declares; none where expat
  // finds it by the byte-order mark.
  std::string told;
  std::string encoding;  // the file's encoding
};

// The encoding named in an XML declaration at the start of `text`; empty if there is none.
std::string DeclaredEncoding(std::string_view text) {
  if (!StartsWith(text, "<?xml") || text.size() < 6 || !IsXmlSpace(text[5])) return "";
  text = text.substr(0, text.find("?>"));
  std::size_t at = text.find("encoding");
  if (at == std::string_view::npos) return "";
  at += 8;
  while (at < text.size() && (IsXmlSpace(text[at]) || text[at] == '=')) ++at;
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return "";
  const std::size_t end = text.find(text[at], at + 1);
  if (end == std::string_view::npos) return "";
  return std::string(text.substr(at + 1, end - at - 1));
}

// Expat reads UTF-8, UTF-16, ISO-8859-1 and US-ASCII itself. Every other encoding is decoded
// here with iconv, and expat is given UTF-8 and told so, which makes it pass over the name in
// the declaration. A file without a mark of UTF-16 is read in the encoding it declares, UTF-8
// if none: expat would otherwise take any zero byte among the first two for UTF-16, where the
// recommendation has UTF-16 begin with its mark.
std::optional<Input> PrepareInput(std::string_view bytes, std::string& why_not) {
  Input input;
  input.text = bytes;
  auto starts = [&](std::string_view mark) { return StartsWith(bytes, mark); };
  using namespace std::string_view_literals;
  if (starts("\xFE\xFF"sv) || starts("\x00<\x00?"sv)) {
    input.encoding = "UTF-16BE";
    return input;
  }
  if (starts("\xFF\xFE"sv) || starts("<\x00?\x00"sv)) {
    input.encoding = "UTF-16LE";
    return input;
  }
  if (bytes.size() >= 2 && (bytes[0] == '\0' || bytes[1] == '\0')) {
    why_not = "a zero byte at the start without a mark of UTF-16";
    return std::nullopt;
  }
  std::string_view payload = bytes;
  std::string declared;
  if (starts("\x4C\x6F\xA7\x94"sv)) {
    // EBCDIC: the declaration is read in the characters that all its code pages share.
    const std::size_t end = bytes.find('\x6E');  // '>'
    const std::optional<std::string> head =
        DecodeToUtf8(bytes.substr(0, end == std::string_view::npos ? 0 : end + 1), "IBM037");
    declared = head ? DeclaredEncoding(*head) : "";
    if (declared.empty()) {
      why_not = "an EBCDIC file without the name of its code page";
      return std::nullopt;
    }
  } else {
    if (starts("\xEF\xBB\xBF"sv)) payload.remove_prefix(3);
    declared = DeclaredEncoding(payload);
  }
  if (StartsWith(declared, "UTF-16") || StartsWith(declared, "utf-16")) {
    input.encoding = declared;
    return input;
  }
  if (declared.empty() || EqualsNoCase(declared, "UTF-8") || EqualsNoCase(declared, "ISO-8859-1") ||
      EqualsNoCase(declared, "US-ASCII")) {
    input.encoding = declared.empty() ? "UTF-8" : declared;
    input.told = input.encoding;
    input.text = payload;
    return input;
  }
  input.encoding = declared;
  if (!EncodeFromUtf8("", declared)) {
    why_not = "an encoding that iconv does not know";
    return std::nullopt;
  }
  std::optional<std::string> decoded = DecodeToUtf8(payload, declared);
  if (!decoded) {
    why_not = "a byte that cannot be decoded";
    return std::nullopt;
  }
  input.decoded = std::move(*decoded);
  input.text = input.decoded;
  input.told = "UTF-8";
  return input;
}

// ---------------------------------------------------------------------------------------------
// A document as expat reads it.

struct Name {
  std::string uri, local, prefix;
  std::string Qualified() const { return prefix.empty() ? local : prefix + ":" + local; }
};

Name SplitName(std::string_view expat_name) {
  Name name;
  const std::size_t first = expat_name.find(kSeparator);
  if (first == std::string_view::npos) {
    name.local = expat_name;
    return name;
  }
  name.uri = expat_name.substr(0, first);
  const std::size_t second = expat_name.find(kSeparator, first + 1);
  name.local = expat_name.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
  if (second != std::string_view::npos) name.prefix = expat_name.substr(second + 1);
  return name;
}

struct Attribute {
  Name name;
  std::string value;
};

struct Node {
  // kRaw: a child of the root that is not namespace-well-formed, as its bytes.
  enum class Kind { kElement, kText, kComment, kPi, kSkipped, kRaw };
  Kind kind = Kind::kText;
  Name name;                          // an element's name
  std::vector<Attribute> attributes;  // an element's, defaults included
  std::vector<std::string> declared;  // the prefixes an element declares ("" the default)
  std::string text;                   // text, comment, PI data, a skipped entity's name
  std::string target;                 // a PI's target
  std::vector<Node> children;

  const Attribute* Find(std::string_view uri, std::string_view local) const {
    for (const Attribute& attribute : attributes) {
      if (attribute.name.uri == uri && attribute.name.local == local) return &attribute;
    }
    return nullptr;
  }
};

// One child of the root: where its first event stands, and whether it comes from an entity
// reference written directly in the root.
struct Item {
  Node node;
  long index = 0;
  bool from_reference = false;
};

// One child node of the root as the tool's tree has it: entity references are not replaced, so
// a reference is a node of its own, and text runs between the other nodes.
struct Slot {
  enum class Kind { kElement, kText, kCData, kComment, kPi, kReference };
  Kind kind = Kind::kText;
  long index = 0;
  bool whitespace = true;  // text of whitespace only
  // An element's name as written and its `name` attribute, read without namespaces: what the
  // walks need also of an element that is not namespace-well-formed.
  std::string element;
  std::optional<std::string> name;
  // The entities it refers to, itself or in its content, and whether its content refers to an
  // external entity, which expat reports without its name.
  std::vector<std::string> refers;
  bool refers_external = false;
  // Whether any of them has text that is not known (undeclared, external, or declared after a
  // parameter entity that was not read): a reader drops such a reference from an attribute
  // value, a name included, and skips it in content.
  bool unknown = false;
  // The values of the attributes declared of type ID, of it and of the elements in it and in
  // the entity text it refers to.
  std::vector<std::string> ids;
};

struct AttributeDeclaration {
  std::string type;
  std::optional<std::string> value;  // the default, if there is one
};

struct Reading {
  std::string encoding;
  // The root children that expat with namespaces refuses and expat without them reads (an
  // element that is not namespace-well-formed, as two attributes of one expanded name or an
  // unbound prefix), by where they start, and what expat says of the first. Each is an item of
  // kind kRaw; where the model cannot set one aside (a reference too short), `items` ends before
  // it and `broken_at` says where.
  std::set<long> broken;
  std::string broken_error;
  long broken_at = -1;
  long root_end = 0;                // where the root's end tag starts
  std::vector<Node> before, after;  // comments and PIs outside the root
  Node root;                        // without its children, which are `items`
  std::vector<Item> items;
  std::vector<Slot> slots;
  // The first declaration of each attribute, by the element's and the attribute's names as
  // written.
  std::map<std::string, std::map<std::string, AttributeDeclaration>> attributes;
  // What keeps the model from telling what the document means, if anything.
  std::string flaw;
  // Of the whole document, also of what is not namespace-well-formed: how deep elements nest,
  // and the bytes of text and attribute values read.
  int depth = 0;
  std::size_t expanded = 0;
  int nesting = 0;  // of entity references in entity text, at the deepest
  // A namespace declaration whose value refers to an entity: libxml2 2.9 takes the reference's
  // text for the namespace name, so the tool refuses to move such an element.
  bool namespace_reference = false;
};

// Parameter entities are read where their text is known, as every reader does; an external one
// is not read, and the external entity handlers say so, which makes expat leave out the entity
// and attribute-list declarations after its reference unless the document is standalone.
struct Parser {
  Parser(const Input& input, bool namespaces)
      : parser(namespaces ? XML_ParserCreateNS(input.told.empty() ? nullptr : input.told.c_str(),
                                               kSeparator)
                          : XML_ParserCreate(input.told.empty() ? nullptr : input.told.c_str())) {
    if (namespaces) XML_SetReturnNSTriplet(parser, 1);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_ALWAYS);
  }
  ~Parser() { XML_ParserFree(parser); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Empty if expat read the whole text as a well-formed document (with namespaces, if asked).
  std::string Run(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return "a file too large to read";
    if (XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK) {
      return "";
    }
    return XML_ErrorString(XML_GetErrorCode(parser));
  }

  XML_Parser parser;
};

// Hands the events of the document's content to `pass`, which has a handler of its own for each.
template <typename Pass>
void ListenToContent(XML_Parser parser, Pass* pass) {
  XML_SetUserData(parser, pass);
  XML_SetElementHandler(parser, Pass::Start, Pass::End);
  XML_SetCharacterDataHandler(parser, Pass::Characters);
  XML_SetCommentHandler(parser, Pass::Comment);
  XML_SetProcessingInstructionHandler(parser, Pass::Pi);
  XML_SetSkippedEntityHandler(parser, Pass::Skipped);
  XML_SetExternalEntityRefHandler(parser, Pass::External);
}

// The names of the general entities that `text` refers to: each `&name;` that is not a
// character reference and stands outside CDATA sections, comments and PIs, where it would be
// read as text. Any `&` in a start tag stands in an attribute value.
void CollectReferences(std::string_view text, std::vector<std::string>& names) {
  static constexpr std::pair<std::string_view, std::string_view> kLiteral[] = {
      {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
  std::size_t at = 0;
  while (at < text.size()) {
    bool skipped = false;
    for (const auto& [open, close] : kLiteral) {
      if (text.substr(at, open.size()) == open) {
        const std::size_t end = text.find(close, at + open.size());
        at = end == std::string_view::npos ? text.size() : end + close.size();
        skipped = true;
        break;
      }
    }
    if (skipped) continue;
    if (text[at] == '&' && at + 1 < text.size() && text[at + 1] != '#') {
      const std::size_t end = text.find(';', at);
      if (end == std::string_view::npos) return;
      names.emplace_back(text.substr(at + 1, end - at - 1));
      at = end;
    }
    ++at;
  }
}

bool IsPredefined(std::string_view name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "apos" || name == "quot";
}

// The first reading, without namespaces and with internal entities left unexpanded (a default
// handler makes expat report them as skipped): it finds the root's child nodes as the tool's tree
// has them, what the walks need of each, the declarations, and the entities each child refers to.
struct FirstPass {
  explicit FirstPass(const Input& input) : parser(input, false) {
    ListenToContent(parser.parser, this);
    XML_SetCdataSectionHandler(parser.parser, StartCData, EndCData);
    XML_SetDefaultHandler(parser.parser, Default);
    XML_SetEntityDeclHandler(parser.parser, EntityDeclaration);
    XML_SetAttlistDeclHandler(parser.parser, AttlistDeclaration);
    XML_SetXmlDeclHandler(parser.parser, XmlDeclaration);
  }

  static FirstPass& Of(void* data) { return *static_cast<FirstPass*>(data); }
  long Index() const { return static_cast<long>(XML_GetCurrentByteIndex(parser.parser)); }

  void Add(Slot::Kind kind) {
    if (depth != 1) return;
    Slot slot;
    slot.kind = kind;
    slot.index = Index();
    slots.push_back(std::move(slot));
  }
  // The root child that the current event belongs to.
  Slot& Current() { return slots[current]; }

  static void Start(void* data, const char* name, const char** attributes) {
    FirstPass& pass = Of(data);
    if (pass.depth == 1) {
      pass.Add(Slot::Kind::kElement);
      pass.current = pass.slots.size() - 1;
      pass.Current().element = name;
      for (int i = 0; attributes[i] != nullptr; i += 2) {
        if (std::string_view(attributes[i]) == "name") pass.Current().name = attributes[i + 1];
      }
    }
    ++pass.depth;
    pass.tag.clear();
    pass.capturing = true;
    XML_DefaultCurrent(pass.parser.parser);
    pass.capturing = false;
    if (DeclaresWithReference(pass.tag)) pass.namespace_reference = true;
    if (pass.depth < 2) return;
    CollectReferences(pass.tag, pass.Current().refers);
  }
  // Whether the start tag `tag` declares a namespace with a reference to an entity.
  static bool DeclaresWithReference(std::string_view tag) {
    for (std::size_t at = tag.find("xmlns"); at != std::string_view::npos;
         at = tag.find("xmlns", at + 1)) {
      const std::size_t equals = tag.find('=', at);
      if (equals == std::string_view::npos) return false;
      const std::size_t open = tag.find_first_of("'\"", equals);
      if (open == std::string_view::npos) return false;
      const std::size_t close = tag.find(tag[open], open + 1);
      std::vector<std::string> names;
      CollectReferences(tag.substr(open + 1, close - open - 1), names);
      for (const std::string& name : names) {
        if (!IsPredefined(name)) return true;
      }
    }
    return false;
  }
  static void End(void* data, const char*) {
    FirstPass& pass = Of(data);
    if (--pass.depth == 0) pass.root_end = pass.Index();
  }
  static void Characters(void* data, const char* text, int length) {
    FirstPass& pass = Of(data);
    if (pass.depth != 1 || pass.in_cdata) return;
    if (pass.slots.empty() || pass.slots.back().kind != Slot::Kind::kText) {
      pass.Add(Slot::Kind::kText);
    }
    if (!IsWhitespace(std::string_view(text, length))) pass.slots.back().whitespace = false;
  }
  static void StartCData(void* data) {
    Of(data).Add(Slot::Kind::kCData);
    Of(data).in_cdata = true;
  }
  static void EndCData(void* data) { Of(data).in_cdata = false; }
  static void Comment(void* data, const char*) { Of(data).Add(Slot::Kind::kComment); }
  static void Pi(void* data, const char*, const char*) { Of(data).Add(Slot::Kind::kPi); }
  // A general entity in content; a parameter entity that nothing declares is not read.
  static void Skipped(void* data, const char* name, int parameter) {
    FirstPass& pass = Of(data);
    // libxml2 refuses the file, where the recommendation has it read on.
    if (parameter != 0) pass.undeclared_parameter = true;
    if (parameter != 0 || pass.depth == 0) return;
    if (pass.depth == 1) {
      pass.Add(Slot::Kind::kReference);
      pass.current = pass.slots.size() - 1;
    }
    pass.Current().refers.emplace_back(name);
  }
  // An external entity, never read: in the prolog the external subset or a parameter entity, in
  // content a general entity.
  static int External(XML_Parser parser, const char*, const char*, const char*, const char*) {
    FirstPass& pass = Of(XML_GetUserData(parser));
    if (pass.depth == 0) return XML_STATUS_OK;
    if (pass.depth == 1) {
      pass.Add(Slot::Kind::kReference);
      pass.current = pass.slots.size() - 1;
    }
    pass.Current().refers_external = true;
    return XML_STATUS_OK;
  }
  static void Default(void* data, const char* text, int length) {
    FirstPass& pass = Of(data);
    if (pass.capturing) pass.tag.append(text, length);
  }
  // Expat reports only the declarations it processes: none of those after a parameter entity it
  // did not read, unless the document is standalone.
  static void EntityDeclaration(void* data, const char* name, int parameter, const char* value,
                                int length, const char*, const char* system_id, const char*,
                                const char*) {
    FirstPass& pass = Of(data);
    if (system_id != nullptr) pass.SystemIdentifier(parameter != 0, system_id);
    if (parameter != 0) return;
    if (!pass.declared.insert(name).second) return;
    if (value == nullptr) return;
    pass.with_text.insert(name);
    CollectReferences(std::string_view(value, length), pass.refers[name]);
  }
  // Expat takes any version, where the recommendation has 1.x and libxml2 refuses the rest.
  static void XmlDeclaration(void* data, const char* version, const char*, int standalone) {
    if (version != nullptr && std::string_view(version) != "1.0") Of(data).other_version = true;
    Of(data).standalone = standalone == 1;
  }
  // libxml2 refuses a system identifier with a fragment, and declares no parameter entity whose
  // system identifier is not a URI, which makes a reference to it a fault in a standalone
  // document; the recommendation has both read.
  void SystemIdentifier(bool parameter, std::string_view id) {
    if (id.find('#') != std::string_view::npos || (parameter && standalone && !IsUri(id))) {
      refused_system_id = true;
    }
  }
  static bool IsUri(std::string_view id) {
    constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=";
    for (std::size_t i = 0; i < id.size(); ++i) {
      const auto c = static_cast<unsigned char>(id[i]);
      if (c == '%') {
        if (i + 2 >= id.size() || !std::isxdigit(static_cast<unsigned char>(id[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(id[i + 2]))) {
          return false;
        }
        i += 2;
      } else if (c >= 0x80 || (!std::isalnum(c) &&
                               kMarks.find(static_cast<char>(c)) == std::string_view::npos)) {
        return false;
      }
    }
    return true;
  }
  static void AttlistDeclaration(void* data, const char* element, const char* attribute,
                                 const char* type, const char* value, int) {
    FirstPass& pass = Of(data);
    AttributeDeclaration declaration{type, std::nullopt};
    if (value != nullptr) declaration.value = value;
    pass.attributes[element].emplace(attribute, std::move(declaration));
  }

  // Whether the text of entity `name` is not known, itself or through one it refers to.
  bool Unknown(const std::string& name) {
    if (IsPredefined(name)) return false;
    if (with_text.count(name) == 0) return true;
    const auto [entry, fresh] = unknown.emplace(name, false);
    if (!fresh) return entry->second;
    bool found = false;
    for (const std::string& inner : refers[name]) found = found || Unknown(inner);
    return unknown[name] = found;
  }
  bool AnyUnknown(const std::vector<std::string>& names) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return Unknown(name); });
  }

  Parser parser;
  int depth = 0;
  long root_end = 0;
  std::size_t current = 0;
  bool in_cdata = false;
  bool capturing = false;
  std::string tag;
  bool namespace_reference = false;
  bool other_version = false;
  bool undeclared_parameter = false;
  bool standalone = false;
  bool refused_system_id = false;
  std::vector<Slot> slots;
  std::set<std::string> declared, with_text;
  // What each internal entity's text refers to; the first declaration binds.
  std::map<std::string, std::vector<std::string>> refers;
  std::map<std::string, bool> unknown;
  std::map<std::string, std::map<std::string, AttributeDeclaration>> attributes;
};

// How deep references nest from `name` down, counting `name`; a cycle counts as too deep.
int NestingOf(const std::string& name,
              const std::map<std::string, std::vector<std::string>>& refers,
              std::map<std::string, int>& known) {
  const auto found = refers.find(name);
  if (found == refers.end()) return 1;
  const auto [entry, fresh] = known.emplace(name, kMaxNesting + 1);
  if (!fresh) return entry->second;
  int deepest = 0;
  for (const std::string& inner : found->second) {
    deepest = std::max(deepest, NestingOf(inner, refers, known));
  }
  return known[name] = std::min(1 + deepest, kMaxNesting + 1);
}

// The second reading, without namespaces and with entities expanded, of what every reader takes
// in whole, also a root child that is not namespace-well-formed, which the third reading sets
// aside: how deep elements nest, how much text they expand to, and the IDs of each root child.
struct SecondPass {
  SecondPass(const Input& input, Reading& reading_in) : parser(input, false), reading(reading_in) {
    ListenToContent(parser.parser, this);
  }

  static SecondPass& Of(void* data) { return *static_cast<SecondPass*>(data); }

  static void Start(void* data, const char* name, const char** attributes) {
    SecondPass& pass = Of(data);
    Reading& reading = pass.reading;
    if (pass.depth == 1) {
      // Events in an entity's text stand where the reference does.
      const long index = static_cast<long>(XML_GetCurrentByteIndex(pass.parser.parser));
      const auto after =
          std::upper_bound(reading.slots.begin(), reading.slots.end(), index,
                           [](long at, const Slot& candidate) { return at < candidate.index; });
      pass.slot = after == reading.slots.begin() ? nullptr : &*std::prev(after);
    }
    reading.depth = std::max(reading.depth, ++pass.depth);
    const auto declarations = reading.attributes.find(name);
    for (int i = 0; attributes[i] != nullptr; i += 2) {
      const std::string_view attribute = attributes[i];
      // Namespace declarations, which the tree does not hold as attributes.
      if (attribute == "xmlns" || StartsWith(attribute, "xmlns:")) continue;
      reading.expanded += std::string_view(attributes[i + 1]).size();
      if (pass.depth == 1 || pass.slot == nullptr || declarations == reading.attributes.end()) {
        continue;
      }
      const auto declaration = declarations->second.find(attributes[i]);
      if (declaration != declarations->second.end() && declaration->second.type == "ID") {
        pass.slot->ids.emplace_back(attributes[i + 1]);
      }
    }
  }
  static void End(void* data, const char*) { --Of(data).depth; }
  static void Characters(void* data, const char*, int length) {
    Of(data).reading.expanded += static_cast<std::size_t>(length);
  }
  static void Comment(void*, const char*) {}
  static void Pi(void*, const char*, const char*) {}
  static void Skipped(void*, const char*, int) {}
  static int External(XML_Parser, const char*, const char*, const char*, const char*) {
    return XML_STATUS_OK;
  }

  Parser parser;
  Reading& reading;
  int depth = 0;  // elements open, the root included
  Slot* slot = nullptr;
};

// The third reading, with entities expanded: the tree. Events inside an internal entity's
// expansion report the position of the reference that stands in the document, however deep the
// nesting (measured with expat 2.5), which tells the children of the root that come from a
// reference written in it.
struct ThirdPass {
  ThirdPass(const Input& input, Reading& reading_in) : parser(input, true), reading(reading_in) {
    ListenToContent(parser.parser, this);
    XML_SetStartNamespaceDeclHandler(parser.parser, Declaration);
    XML_SetDoctypeDeclHandler(parser.parser, StartDoctype, EndDoctype);
    for (const Slot& slot : reading.slots) {
      if (slot.kind == Slot::Kind::kReference) references.insert(slot.index);
    }
  }

  static ThirdPass& Of(void* data) { return *static_cast<ThirdPass*>(data); }

  // Where a new node goes: into the open element, or among the root's children or beside it.
  Node& Place(Node node) {
    if (open.size() > 1) {
      open.back()->children.push_back(std::move(node));
      return open.back()->children.back();
    }
    if (open.size() == 1) {
      const long index = static_cast<long>(XML_GetCurrentByteIndex(parser.parser));
      reading.items.push_back(Item{std::move(node), index, references.count(index) != 0});
      return reading.items.back().node;
    }
    std::vector<Node>& outside = root_seen ? reading.after : reading.before;
    outside.push_back(std::move(node));
    return outside.back();
  }

  static void Start(void* data, const char* name, const char** attributes) {
    ThirdPass& pass = Of(data);
    Node element;
    element.kind = Node::Kind::kElement;
    element.name = SplitName(name);
    element.declared = std::move(pass.declarations);
    pass.declarations.clear();
    for (int i = 0; attributes[i] != nullptr; i += 2) {
      element.attributes.push_back(Attribute{SplitName(attributes[i]), attributes[i + 1]});
    }
    if (pass.open.empty()) {
      pass.reading.root = std::move(element);
      pass.root_seen = true;
      pass.open.push_back(&pass.reading.root);
    } else {
      pass.open.push_back(&pass.Place(std::move(element)));
    }
  }
  static void End(void* data, const char*) { Of(data).open.pop_back(); }
  static void Characters(void* data, const char* text, int length) {
    ThirdPass& pass = Of(data);
    if (pass.open.size() > 1 && !pass.open.back()->children.empty() &&
        pass.open.back()->children.back().kind == Node::Kind::kText) {
      pass.open.back()->children.back().text.append(text, length);
      return;
    }
    Node node;
    node.text.assign(text, length);
    pass.Place(std::move(node));
  }
  static void Comment(void* data, const char* text) {
    if (Of(data).in_doctype) return;
    Node node;
    node.kind = Node::Kind::kComment;
    node.text = text;
    Of(data).Place(std::move(node));
  }
  static void Pi(void* data, const char* target, const char* text) {
    if (Of(data).in_doctype) return;
    Node node;
    node.kind = Node::Kind::kPi;
    node.target = target;
    node.text = text;
    Of(data).Place(std::move(node));
  }
  // An entity whose text is not known stands as its name; in an attribute value a reader drops
  // it. The first pass tells which root children hold one.
  static void Skipped(void* data, const char* name, int parameter) {
    if (parameter != 0) return;
    Node node;
    node.kind = Node::Kind::kSkipped;
    node.text = name;
    Of(data).Place(std::move(node));
  }
  static int External(XML_Parser, const char*, const char*, const char*, const char*) {
    return XML_STATUS_OK;
  }
  // Comments and PIs of the internal subset belong to the DOCTYPE, which is not compared.
  static void StartDoctype(void* data, const char*, const char*, const char*, int) {
    Of(data).in_doctype = true;
  }
  static void EndDoctype(void* data) { Of(data).in_doctype = false; }
  static void Declaration(void* data, const char* prefix, const char*) {
    Of(data).declarations.emplace_back(prefix != nullptr ? prefix : "");
  }

  Parser parser;
  Reading& reading;
  std::set<long> references;
  std::vector<Node*> open;
  std::vector<std::string> declarations;  // for the element that starts next
  bool root_seen = false;
  bool in_doctype = false;
};

std::optional<Reading> Read(std::string_view bytes, std::string& why_not) {
  const std::optional<Input> input = PrepareInput(bytes, why_not);
  if (!input) return std::nullopt;
  Reading reading;
  reading.encoding = input->encoding;
  {
    FirstPass first(*input);
    const std::string error = first.parser.Run(input->text);
    if (!error.empty()) {
      why_not = "expat refuses it: " + error;
      return std::nullopt;
    }
    for (Slot& slot : first.slots) {
      slot.unknown = slot.refers_external || first.AnyUnknown(slot.refers);
    }
    reading.slots = std::move(first.slots);
    reading.root_end = first.root_end;
    reading.namespace_reference = first.namespace_reference;
    reading.attributes = std::move(first.attributes);
    if (first.other_version) reading.flaw = "an XML declaration of a version other than 1.0";
    if (first.undeclared_parameter) reading.flaw = "a parameter entity that nothing declares";
    if (first.refused_system_id) reading.flaw = "a system identifier that libxml2 refuses";
    std::map<std::string, int> known;
    for (const auto& [name, refers] : first.refers) {
      reading.nesting = std::max(reading.nesting, NestingOf(name, first.refers, known));
    }
  }
  {
    SecondPass second(*input, reading);
    const std::string error = second.parser.Run(input->text);
    if (!error.empty()) {
      why_not = "expat refuses it: " + error;
      return std::nullopt;
    }
  }
  // What expat refuses with namespaces and reads without them is a namespace error, at the
  // start tag that holds it or the reference whose text does. Such a root child is read as a
  // processing instruction of its length, which joins no text around it, and kept as its text;
  // where it is too short for one, the model reads up to it.
  std::string text(input->text);
  const bool utf16 = input->told.empty();  // expat reads UTF-16 itself, two bytes a character
  const std::string instruction_start = utf16 ? *EncodeFromUtf8("<?x", input->encoding) : "<?x";
  const std::string instruction_end = utf16 ? *EncodeFromUtf8("?>", input->encoding) : "?>";
  const std::string space = utf16 ? *EncodeFromUtf8(" ", input->encoding) : " ";
  for (;;) {
    Reading attempt = reading;
    ThirdPass third(*input, attempt);
    const std::string error = third.parser.Run(text);
    if (error.empty()) {
      reading = std::move(attempt);
      break;
    }
    const long at = static_cast<long>(XML_GetCurrentByteIndex(third.parser.parser));
    const auto slot = std::find_if(reading.slots.rbegin(), reading.slots.rend(),
                                   [&](const Slot& candidate) { return candidate.index <= at; });
    if (!third.root_seen || slot == reading.slots.rend() ||
        (slot->kind != Slot::Kind::kElement && slot->kind != Slot::Kind::kReference) ||
        !reading.broken.insert(slot->index).second) {
      why_not = "expat refuses it: " + error;
      return std::nullopt;
    }
    if (reading.broken_error.empty()) reading.broken_error = error;
    const long start = slot->index;
    const auto next = slot.base();
    const long end = next == reading.slots.end() ? reading.root_end : next->index;
    const long length = static_cast<long>(instruction_start.size() + instruction_end.size());
    if (end - start < length) {
      attempt.broken = std::move(reading.broken);
      attempt.broken_error = std::move(reading.broken_error);
      attempt.broken_at = start;
      std::erase_if(attempt.items, [&](const Item& item) { return item.index >= start; });
      return attempt;
    }
    std::string filler = instruction_start;
    while (static_cast<long>(filler.size() + instruction_end.size()) < end - start) filler += space;
    text.replace(start, end - start, filler + instruction_end);
  }
  for (auto slot = reading.slots.begin(); slot != reading.slots.end(); ++slot) {
    if (reading.broken.count(slot->index) == 0) continue;
    const auto next = std::next(slot);
    const long end = next == reading.slots.end() ? reading.root_end : next->index;
    std::erase_if(reading.items,
                  [&](const Item& item) { return item.index >= slot->index && item.index < end; });
    Item raw;
    raw.index = slot->index;
    raw.node.kind = Node::Kind::kRaw;
    const std::string_view span = input->text.substr(slot->index, end - slot->index);
    raw.node.text =
        utf16 ? DecodeToUtf8(span, input->encoding).value_or(std::string(span)) : std::string(span);
    reading.items.insert(std::find_if(reading.items.begin(), reading.items.end(),
                                      [&](const Item& item) { return item.index > raw.index; }),
                         std::move(raw));
  }
  return reading;
}

// ---------------------------------------------------------------------------------------------
// The canonical form: names as namespace and local name, attributes in order of their names
// with defaults included, text with CDATA sections merged into it, comments and PIs; the layout
// among the root's children and the DOCTYPE are left out.

std::string Escape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    if (c == '%' || c == '<' || c == '>' || c == '=' || c == '|' || c == ' ' || c == '&' ||
        c == '[' || c == ']' || c == '{' || c == '}') {
      out += '%';
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string NameOf(const Name& name) { return Escape(name.uri) + "|" + Escape(name.local); }

std::string StartOf(const Node& element) {
  std::vector<std::string> attributes;
  for (const Attribute& attribute : element.attributes) {
    attributes.push_back(NameOf(attribute.name) + "=" + Escape(attribute.value));
  }
  std::sort(attributes.begin(), attributes.end());
  std::string out = "<" + NameOf(element.name);
  for (const std::string& attribute : attributes) out += " " + attribute;
  return out + ">";
}

void Canonical(const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::kElement:
      out += StartOf(node);
      for (const Node& child : node.children) Canonical(child, out);
      out += "</>";
      break;
    case Node::Kind::kText:
      out += Escape(node.text);
      break;
    case Node::Kind::kComment:
      out += "<!--" + Escape(node.text) + "-->";
      break;
    case Node::Kind::kPi:
      out += "<?" + Escape(node.target) + " " + Escape(node.text) + "?>";
      break;
    case Node::Kind::kSkipped:
      out += "&?" + Escape(node.text) + ";";
      break;
    case Node::Kind::kRaw:
      out += "<!" + Escape(node.text) + "!>";
      break;
  }
}

std::string Trim(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// One child of the target root after the walk, with the key a later source project can find it
// by.
struct Entry {
  Node node;
  std::optional<std::string> key;
  bool moved = false;  // in by this run
  // A moved project that no bytes of the target can say (one that is not namespace-well-formed,
  // or refers to an entity whose text is not known): a save that would write it is refused.
  bool unsayable = false;
  // The IDs of a child kept as its bytes, which `node` does not hold.
  std::vector<std::string> ids = {};
};

// Layout is not compared: each run of text among the root's children is taken without the
// whitespace around it; a run that is not whitespace only goes whole into `root_text`.
std::string CanonicalOfDocument(const Reading& reading, const std::vector<Entry>& entries,
                                std::vector<std::string>& root_text) {
  std::string out;
  if (!reading.flaw.empty()) out += "{" + Escape(reading.flaw) + "}";
  for (const Node& node : reading.before) Canonical(node, out);
  out += StartOf(reading.root);
  std::string text;
  auto flush = [&] {
    const std::string trimmed = Trim(text);
    if (!trimmed.empty()) {
      out += "[" + Escape(trimmed) + "]";
      root_text.push_back(text);
    }
    text.clear();
  };
  for (const Entry& entry : entries) {
    if (entry.node.kind == Node::Kind::kText) {
      text += entry.node.text;
    } else {
      flush();
      Canonical(entry.node, out);
    }
  }
  flush();
  out += "</>";
  for (const Node& node : reading.after) Canonical(node, out);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The walks.

std::optional<std::string> NameAttribute(const Node& element) {
  for (const Attribute& attribute : element.attributes) {
    if (attribute.name.uri.empty() && attribute.name.prefix.empty() &&
        attribute.name.local == "name") {
      return attribute.value;
    }
  }
  return std::nullopt;
}

// Projects are found by their name as written: Project without a prefix, in whatever namespace
// the default gives it.
std::optional<std::string> KeyOf(const Node& node) {
  if (node.kind != Node::Kind::kElement || !node.name.prefix.empty() ||
      node.name.local != "Project") {
    return std::nullopt;
  }
  return NameAttribute(node);
}

// The same of a root child as written, for one that is not namespace-well-formed.
std::optional<std::string> KeyOf(const Slot& slot) {
  if (slot.kind != Slot::Kind::kElement || slot.element != "Project") return std::nullopt;
  return slot.name;
}

std::size_t Utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// A value read as an attribute of a type other than CDATA: runs of spaces become one, and none
// stands at either end.
std::string TokenizedValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The namespace `prefix` (empty: the default) stands for at `element`, where its own name or an
// attribute's shows it.
std::optional<std::string> BindingShownAt(const Node& element, std::string_view prefix) {
  if (element.name.prefix == prefix) return element.name.uri;
  for (const Attribute& attribute : element.attributes) {
    if (!prefix.empty() && attribute.name.prefix == prefix) return attribute.name.uri;
  }
  return std::nullopt;
}

// What the target's own declarations make of a moved element and its content, as a reader of
// the saved target applies them: the defaults of attributes it lacks, and the reading of
// attributes declared of another type than CDATA. A default that declares a namespace changes
// nothing where it binds the prefix as it is bound there already; binding it otherwise, the
// project cannot be said in the target (`unsayable`). False, with the reason, where the model
// cannot tell.
bool ApplyTargetDeclarations(Node& element, const Reading& target, bool& unsayable,
                             std::string& why_not) {
  if (element.kind != Node::Kind::kElement) return true;
  const auto declarations = target.attributes.find(element.name.Qualified());
  if (declarations != target.attributes.end()) {
    for (const auto& [qualified, declaration] : declarations->second) {
      if (!declaration.value && declaration.type == "CDATA") continue;
      Name attribute_name;
      const std::size_t colon = qualified.find(':');
      if (qualified == "xmlns" || StartsWith(qualified, "xmlns:")) {
        const std::string_view bound = colon == std::string::npos
                                           ? std::string_view()
                                           : std::string_view(qualified).substr(colon + 1);
        const std::optional<std::string> shown = BindingShownAt(element, bound);
        if (!shown || !declaration.value) {
          why_not =
              "the target: a default that declares a namespace, on an element a project brings "
              "that does not show what it binds";
          return false;
        }
        if (*shown != *declaration.value) unsayable = true;
        continue;
      }
      if (colon == std::string::npos) {
        attribute_name.local = qualified;
      } else if (qualified.substr(0, colon) == "xml") {
        attribute_name.uri = kXmlNamespace;
        attribute_name.local = qualified.substr(colon + 1);
        attribute_name.prefix = "xml";
      } else {
        why_not = "the target: a default of a prefixed attribute, on an element a project brings";
        return false;
      }
      auto present = std::find_if(element.attributes.begin(), element.attributes.end(),
                                  [&](const Attribute& attribute) {
                                    return attribute.name.uri == attribute_name.uri &&
                                           attribute.name.local == attribute_name.local;
                                  });
      if (present == element.attributes.end()) {
        if (declaration.value) {
          element.attributes.push_back(Attribute{attribute_name, *declaration.value});
        }
      } else if (declaration.type != "CDATA") {
        present->value = TokenizedValue(present->value);
      }
    }
  }
  for (Node& child : element.children) {
    if (!ApplyTargetDeclarations(child, target, unsayable, why_not)) return false;
  }
  return true;
}

// Whether every name, comment and PI of a moved subtree can be written in `encoding`: text and
// attribute values can always be written as character references, these cannot.
bool EncodingHolds(const Node& node, const std::string& encoding) {
  switch (node.kind) {
    case Node::Kind::kElement:
      if (!CanHold(node.name.Qualified(), encoding)) return false;
      for (const Attribute& attribute : node.attributes) {
        if (!CanHold(attribute.name.Qualified(), encoding)) return false;
      }
      for (const std::string& prefix : node.declared) {
        if (!CanHold(prefix, encoding)) return false;
      }
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](const Node& child) { return EncodingHolds(child, encoding); });
    case Node::Kind::kComment:
      return CanHold(node.text, encoding);
    case Node::Kind::kPi:
      return CanHold(node.target + node.text, encoding);
    case Node::Kind::kText:
    case Node::Kind::kSkipped:
    case Node::Kind::kRaw:
      return true;
  }
  return true;
}

// Whether the target after the walk holds one value of an attribute it declares of type ID on two
// elements, one of them in a moved project at least: a reader that checks IDs refuses such a
// file, so the run must not write it. Values the target held twice before are its own.
bool MovesInADuplicateId(const Reading& target, const std::vector<Entry>& entries) {
  std::map<std::string, std::pair<int, bool>> held;  // each value: how often, and moved in
  auto visit = [&](const Node& node, bool moved, auto& self) -> void {
    if (node.kind != Node::Kind::kElement) return;
    const auto declarations = target.attributes.find(node.name.Qualified());
    if (declarations != target.attributes.end()) {
      for (const Attribute& attribute : node.attributes) {
        const auto declaration = declarations->second.find(attribute.name.Qualified());
        if (declaration == declarations->second.end() || declaration->second.type != "ID") {
          continue;
        }
        auto& [count, in_moved] = held[attribute.value];
        ++count;
        in_moved = in_moved || moved;
      }
    }
    for (const Node& child : node.children) self(child, moved, self);
  };
  visit(target.root, false, visit);
  for (const Entry& entry : entries) {
    for (const std::string& id : entry.ids) ++held[id].first;
    visit(entry.node, entry.moved, visit);
  }
  return std::any_of(held.begin(), held.end(), [](const auto& value) {
    return value.second.first > 1 && value.second.second;
  });
}

// Why the model cannot tell what `reading` means, if anything stands in the way.
std::string Obstacle(const Reading& reading) {
  if (!reading.flaw.empty()) return reading.flaw;
  if (reading.depth > kMaxDepth) return "elements nested deeper than 2,048 levels";
  if (reading.nesting > kMaxNesting) return "entity references nested deeper than 64";
  return "";
}

bool IsPreserve(const Node& root) {
  const Attribute* space = root.Find(kXmlNamespace, "space");
  return space != nullptr && space->value == "preserve";
}

}  // namespace

Outlook Predict(std::string_view target, std::string_view source, Mode mode) {
  Outlook outlook;
  std::string why_not;
  const std::optional<Reading> target_read = Read(target, why_not);
  if (!target_read) {
    outlook.reason = "the target: " + why_not;
    return outlook;
  }
  const std::optional<Reading> source_read = Read(source, why_not);
  if (!source_read) {
    outlook.reason = "the source: " + why_not;
    return outlook;
  }
  if (target_read->broken_at >= 0) {
    outlook.reason =
        "the target: a reference at the root to markup that is not namespace-well-formed";
    return outlook;
  }
  outlook.both_read = true;
  if (const std::string obstacle = Obstacle(*target_read); !obstacle.empty()) {
    outlook.reason = "the target: " + obstacle;
    return outlook;
  }
  if (const std::string obstacle = Obstacle(*source_read); !obstacle.empty()) {
    outlook.reason = "the source: " + obstacle;
    return outlook;
  }
  if (target_read->expanded + source_read->expanded >
      kExpansionAllowance + kExpansionFactor * (target.size() + source.size())) {
    outlook.reason = "text that expands past 1 MiB and ten times the files";
    return outlook;
  }

  Prediction prediction;
  std::vector<Entry> entries;
  // A name is what a reader takes it for: a reference to an entity whose text is not known is
  // left out of it, as expat and the tool read it.
  // One that is not namespace-well-formed is found by its name as written.
  for (const Item& item : target_read->items) {
    Entry entry{item.node, item.from_reference ? std::nullopt : KeyOf(item.node)};
    if (item.node.kind == Node::Kind::kRaw) {
      const Slot& slot =
          *std::find_if(target_read->slots.begin(), target_read->slots.end(),
                        [&](const Slot& candidate) { return candidate.index == item.index; });
      entry.key = KeyOf(slot);
      entry.ids = slot.ids;
    }
    entries.push_back(std::move(entry));
  }
  const bool preserve = IsPreserve(source_read->root);
  bool changed = false;
  for (const Slot& slot : source_read->slots) {
    if (slot.kind == Slot::Kind::kText && slot.whitespace && !preserve) continue;
    if (slot.kind != Slot::Kind::kElement) break;
    const bool whole = source_read->broken.count(slot.index) == 0 &&
                       (source_read->broken_at < 0 || slot.index < source_read->broken_at);
    const auto item = std::find_if(
        source_read->items.begin(), source_read->items.end(), [&](const Item& candidate) {
          return candidate.index == slot.index && !candidate.from_reference &&
                 candidate.node.kind == Node::Kind::kElement;
        });
    if (whole && item == source_read->items.end()) {
      outlook.reason = "the model lost a source project";
      return outlook;
    }
    const std::optional<std::string> name = whole ? NameAttribute(item->node) : slot.name;
    if (!name || name->empty()) {
      prediction.result = Prediction::Result::kNameEmpty;
      outlook.prediction = prediction;
      return outlook;
    }
    if (Utf16Units(*name) > kMaxNameLength) {
      prediction.result = Prediction::Result::kNameTooLong;
      outlook.prediction = prediction;
      return outlook;
    }
    const auto match = std::find_if(entries.begin(), entries.end(),
                                    [&](const Entry& entry) { return entry.key == name; });
    if (match != entries.end()) {
      entries.erase(match);
      changed = true;
    }
    if (mode == Mode::kAdd) {
      // It moves as any other, and a later namesake from the source takes it out again: only one
      // that stays to the end is written, and refused.
      if (!whole || slot.unknown) {
        entries.push_back(Entry{whole ? item->node : Node{},
                                whole ? KeyOf(item->node) : KeyOf(slot), true, true});
        changed = true;
        continue;
      }
      Entry moved{item->node, KeyOf(item->node), true};
      if (!ApplyTargetDeclarations(moved.node, *target_read, moved.unsayable, why_not)) {
        outlook.reason = why_not;
        return outlook;
      }
      if (!EncodingHolds(moved.node, target_read->encoding) || source_read->namespace_reference) {
        prediction.may_refuse = true;
      }
      entries.push_back(std::move(moved));
      changed = true;
    }
  }
  // Once every project's name has passed its checks.
  if (std::any_of(entries.begin(), entries.end(),
                  [](const Entry& entry) { return entry.unsayable; }) ||
      MovesInADuplicateId(*target_read, entries)) {
    prediction.result = Prediction::Result::kRefused;
    outlook.prediction = prediction;
    return outlook;
  }
  if (changed && IsStatefulName(target_read->encoding)) prediction.may_refuse = true;
  prediction.no_change = !changed;
  prediction.canonical = CanonicalOfDocument(*target_read, entries, prediction.root_text);
  outlook.prediction = std::move(prediction);
  return outlook;
}

SavedReading CanonicalOfSaved(std::string_view saved) {
  SavedReading result;
  const std::optional<Reading> reading = Read(saved, result.error);
  if (!reading) return result;
  if (reading->broken_at >= 0) {
    result.error = "expat refuses it: " + reading->broken_error;
    return result;
  }
  std::vector<Entry> entries;
  for (const Item& item : reading->items) entries.push_back(Entry{item.node, std::nullopt});
  result.canonical = CanonicalOfDocument(*reading, entries, result.root_text);
  return result;
}

std::string RootTextFault(const Prediction& prediction, const SavedReading& saved) {
  for (std::size_t i = 0; i < prediction.root_text.size(); ++i) {
    const std::string& expected = prediction.root_text[i];
    const std::string_view got =
        i < saved.root_text.size() ? std::string_view(saved.root_text[i]) : std::string_view();
    const std::size_t at = got.find(expected);
    if (at == std::string_view::npos || !IsWhitespace(got.substr(0, at)) ||
        !IsWhitespace(got.substr(at + expected.size()))) {
      return "root-level text " + std::to_string(i + 1) + ": expected [" + Escape(expected) +
             "], saved [" + Escape(got) + "]";
    }
  }
  return "";
}

}  // namespace tavo::model
