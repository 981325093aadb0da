#include "tests/model/pair_builder.h"

#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "tests/model/transcode.h"

namespace tavo::model {
namespace {

// Letters beyond ASCII, in UTF-8.
constexpr std::string_view kEAcute = "\xC3\xA9";
constexpr std::string_view kOmega = "\xCE\xA9";
constexpr std::string_view kEuro = "\xE2\x82\xAC";
constexpr std::string_view kNihon = "\xE6\x97\xA5\xE6\x9C\xAC";
constexpr std::string_view kGrin = "\xF0\x9F\x98\x80";  // beyond the BMP: two UTF-16 units
constexpr std::string_view kZhe = "\xD0\x96";
constexpr std::string_view kYa = "\xD1\x8F";
constexpr std::string_view kUUmlaut = "\xC3\xBC";
constexpr std::string_view kSharpS = "\xC3\x9F";
constexpr std::string_view kTimes = "\xC3\x97";
constexpr std::string_view kOe = "\xC5\x93";
constexpr std::string_view kQuotes = "\xE2\x80\x9Cq\xE2\x80\x9D";
constexpr std::string_view kKatakanaA = "\xE3\x82\xA2";
constexpr std::string_view kKanji = "\xE6\xBC\xA2\xE5\xAD\x97";
constexpr std::string_view kNot = "\xC2\xAC";
constexpr std::string_view kYo = "\xD0\x81";

using Letters = std::vector<std::string_view>;

struct Encoding {
  std::string iconv;     // empty: UTF-8
  const char* declared;  // the name in the XML declaration; none if null
  std::string_view mark;
  int weight;
  Letters letters;       // what it holds beyond ASCII
  Letters name_letters;  // those of them that a name may hold, in every edition of XML 1.0
};

const std::vector<Encoding>& Encodings() {
  using namespace std::string_view_literals;
  static const Letters unicode = {kEAcute, kOmega, kEuro, kNihon, kGrin, kZhe, kQuotes};
  static const Letters unicode_names = {kEAcute, kOmega, kNihon, kZhe};
  static const Letters latin1 = {kEAcute, kUUmlaut, kSharpS, kTimes};
  static const Letters latin1_names = {kEAcute, kUUmlaut, kSharpS};
  static const std::vector<Encoding> all = {
      {"", nullptr, "", 24, unicode, unicode_names},
      {"", "UTF-8", "", 8, unicode, unicode_names},
      {"", nullptr, "\xEF\xBB\xBF", 4, unicode, unicode_names},
      {"", "utf-8", "\xEF\xBB\xBF", 3, unicode, unicode_names},
      {"UTF-16LE", "UTF-16", "\xFF\xFE", 7, unicode, unicode_names},
      {"UTF-16BE", nullptr, "\xFE\xFF", 4, unicode, unicode_names},
      {"UTF-16LE", "UTF-16LE", "", 3, unicode, unicode_names},
      {"UTF-16BE", "UTF-16BE", "", 3, unicode, unicode_names},
      {"ISO-8859-1", "ISO-8859-1", "", 8, latin1, latin1_names},
      {"WINDOWS-1252", "windows-1252", "", 5, {kEAcute, kEuro, kQuotes, kOe}, {kEAcute, kOe}},
      {"SHIFT_JIS", "Shift_JIS", "", 4, {kNihon, kKatakanaA, kKanji}, {kNihon, kKatakanaA}},
      {"EUC-JP", "EUC-JP", "", 4, {kNihon, kKatakanaA, kKanji}, {kNihon, kKanji}},
      {"KOI8-R", "KOI8-R", "", 4, {kZhe, kYa, kYo}, {kZhe, kYa}},
      {"IBM037", "IBM037", "", 3, {kEAcute, kUUmlaut, kNot}, {kEAcute, kUUmlaut}},
      {"US-ASCII", "US-ASCII", "", 2, {}, {}},
      {"UTF-7", "UTF-7", "", 1, unicode, unicode_names},
  };
  return all;
}

// An entity value that the builder may declare: whether its text holds markup (so that no
// attribute value may refer to it), whether it uses the prefix p without binding it, and which
// entities it refers to, all declared before it.
struct EntityValue {
  const char* text;
  bool markup = false;
  bool uses_p = false;
  std::vector<const char*> needs = {};
};

struct EntityChoice {
  const char* name;
  std::vector<EntityValue> values;
};

const std::vector<EntityChoice>& Entities() {
  static const std::vector<EntityChoice> all = {
      {"e",
       {{"alpha"},
        {"same"},
        {"other"},
        {"x&#38;amp;y"},
        {" x\ny "},
        {"caf&#233;"},
        {"R&#38;#38;D"},
        {"it's"},
        {"cr&#13;lf"},
        {"a&#38;#9;b"},
        {"a&#38;#10;b"},
        {" a&#38;#32; b "}}},
      {"w", {{""}, {"  "}, {"&#10;"}, {"&#32;&#32;"}}},
      {"f",
       {{"beta &e;", false, false, {"e"}},
        {"&e;&e;", false, false, {"e"}},
        {"&w;x&w;", false, false, {"w"}},
        {"plain"}}},
      {"m",
       {{"<b>x</b>", true},
        {"<sub/>", true},
        {"<c/>", true},
        {"&#60;b/>", true},
        {"<b xmlns:q='urn:q'><q:i q:k='1'>m</q:i></b>", true},
        {"<b xmlns=''>n</b>", true},
        {"<![CDATA[<raw>]]>", true},
        {"<!-- in entity -->", true},
        {"<?pi in entity?>", true},
        {"<b>&e;</b>", true, false, {"e"}},
        {"<Project name='inner'/>", true},
        {"<sub a='&e;'/>", true, false, {"e"}},
        {"t<b/>t", true},
        {"<c k='own'/>", true},
        // Not namespace-well-formed wherever it stands.
        {"<?p:i in entity?>", true},
        {"<b xmlns:q=''/>", true},
        {"<b :k='1'/>", true}}},
      {"n",
       {{"<d>&m;</d>", true, false, {"m"}},
        {"&m;&f;", true, false, {"m", "f"}},
        {"&#60;![CDATA[&m;]]&#62;", true},
        {"<d xmlns='urn:d'>&m;</d>", true, false, {"m"}}}},
      {"q",
       {{"<p:b p:k='1'>y</p:b>", true, true},
        {"<p:b/>", true, true},
        {"<b p:k='2'/>", true, true},
        {"<p:b xmlns:p='urn:own'>own</p:b>", true}}},
  };
  return all;
}

// Both files draw names from one pool, so that the walks find namesakes.
struct NameChoice {
  const char* single;  // as written between single quotes
  const char* double_;
};

const std::vector<NameChoice>& Names() {
  static const std::vector<NameChoice> all = {
      {"A", "A"},
      {"B", "B"},
      {"C", "C"},
      {"A", "&#65;"},
      {"a\"b", "a&quot;b"},
      {"it&apos;s", "it's"},
      {"R&amp;D", "R&#38;D"},
      {"caf&#233;", "caf&#xE9;"},
      {" A", " A"},
      {"x&#x1F600;", "x&#x1F600;"},
      {"a&#10;b", "a&#xA;b"},
      {"a&#9;b", "a&#9;b"},
      {"a b", "a b"},
  };
  return all;
}

// The attribute declarations the builder may put in an internal subset; ROOT stands for the
// root's name.
struct AttlistChoice {
  const char* text;
  const char* needs = nullptr;  // an entity it refers to, declared before it
  bool p = false;               // names the prefix p, which the root must bind
};

const std::vector<AttlistChoice>& Attlists() {
  static const std::vector<AttlistChoice> all = {
      {"<!ATTLIST Project ver CDATA '2'>"},
      {"<!ATTLIST Project ver CDATA #FIXED '2'>"},
      {"<!ATTLIST Project ver CDATA '3'>"},
      {"<!ATTLIST c k CDATA 'v'>"},
      {"<!ATTLIST sub a CDATA 'd' z CDATA #IMPLIED>"},
      {"<!ATTLIST Project name CDATA 'dflt'>"},
      {"<!ATTLIST Other tag NMTOKENS #IMPLIED>"},
      {"<!ATTLIST Project kind NMTOKEN 'a'>"},
      {"<!ATTLIST Project xml:space (default|preserve) 'preserve'>"},
      {"<!ATTLIST ROOT xml:space (default|preserve) 'preserve'>"},
      {"<!ATTLIST b e CDATA '&e;'>", "e"},
      {"<!ELEMENT ROOT ANY>"},
      {"<!ATTLIST Project v NMTOKEN #IMPLIED>"},
      {"<!ATTLIST Project v (alpha|same|other|x) #IMPLIED>"},
      {"<!ATTLIST Project v IDREFS #IMPLIED>"},
      {"<!ATTLIST sub a NMTOKENS #IMPLIED>"},
      {"<!ATTLIST Project d NMTOKEN '&e;'>", "e"},
      {"<!ATTLIST Project d NMTOKENS ' &e;  x '>", "e"},
      {"<!ATTLIST Project name NMTOKEN #IMPLIED>"},
      {"<!ATTLIST Project name ID #IMPLIED>"},
      {"<!ATTLIST Project name CDATA '&e;'>", "e"},
      {"<!NOTATION nb SYSTEM 'nb'><!ATTLIST Project v NOTATION (nb|alpha) #IMPLIED>"},
      {"<!ATTLIST Project v ENTITY #IMPLIED>"},
      {"<!ATTLIST Project id ID #IMPLIED>"},
      {"<!ATTLIST Project id ID #IMPLIED>"},
      {"<!ATTLIST sub id ID #IMPLIED>"},
      {"<!ATTLIST Other id ID #IMPLIED>"},
  };
  return all;
}

// Declarations that bind a namespace by default or name a prefix: rare, as the model can say
// what they do to a project moved into a target that declares them only where the element
// shows the binding (`b`, `p:sub`), and binding it as it is bound there changes nothing.
const std::vector<AttlistChoice>& RareAttlists() {
  static const std::vector<AttlistChoice> all = {
      {"<!ATTLIST Project p:k CDATA '1'>", nullptr, true},
      {"<!ATTLIST sub xmlns:z CDATA 'urn:z'>"},
      {"<!ATTLIST b xmlns CDATA 'urn:d'>"},
      {"<!ATTLIST b xmlns CDATA ''>"},
      {"<!ATTLIST p:sub xmlns:p CDATA 'urn:p'>"},
      {"<!ATTLIST c xmlns:z CDATA ''>"},
  };
  return all;
}

class DocumentBuilder {
 public:
  DocumentBuilder(Chooser& choose, bool target) : choose_(choose), target_(target) {}

  std::string Build() {
    PickEncoding();
    const char* roots[] = {"db", "s", "r"};
    root_ = roots[Pick(3)];
    root_namespaces_ = Pick(6);
    root_binds_p_ = root_namespaces_ == 2 || root_namespaces_ == 3 || root_namespaces_ == 5;
    // The DOCTYPE is chosen first: a document with a parameter entity may say it is standalone.
    const std::string doctype = Doctype();
    // Standalone only where every entity it refers to is declared in the internal subset itself.
    const bool standalone = unread_parameter_entity_ && !undeclared_ && OneIn(3);
    std::string text;
    if (encoding_->declared != nullptr || standalone) {
      text += "<?xml version='1.0'";
      if (encoding_->declared != nullptr) {
        text += std::string(" encoding='") + encoding_->declared + "'";
      }
      text += standalone ? " standalone='yes'?>" : "?>";
      text += Pick(2) ? "\n" : "";
    }
    if (OneIn(30)) text += "<!-- before -->\n";
    text += doctype;
    if (OneIn(30)) text += "<?before root?>";
    text += Root();
    text += Pick(3) ? "\n" : "";
    if (OneIn(30)) text += "<!-- after -->";
    if (encoding_->iconv.empty()) return std::string(encoding_->mark) + text;
    if (encoding_->iconv == "UTF-7") return Utf7(text);
    return std::string(encoding_->mark) + EncodeFromUtf8(text, encoding_->iconv).value_or(text);
  }

 private:
  int Pick(int n) { return choose_.Pick(n); }
  bool OneIn(int n) { return choose_.OneIn(n); }
  template <typename T>
  const T& PickOf(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(Pick(static_cast<int>(items.size())))];
  }

  void PickEncoding() {
    int total = 0;
    for (const Encoding& encoding : Encodings()) total += encoding.weight;
    int pick = Pick(total);
    for (const Encoding& encoding : Encodings()) {
      encoding_ = &encoding;
      if (pick < encoding.weight) break;
      pick -= encoding.weight;
    }
  }

  // A letter the file's encoding holds; now and then one it does not.
  std::string Letter(bool in_name = false) {
    const Letters& letters = in_name ? encoding_->name_letters : encoding_->letters;
    if (OneIn(300)) return std::string(in_name || Pick(2) ? kNihon : kGrin);
    if (letters.empty()) return in_name ? "n" : "&#233;";
    return std::string(PickOf(letters));
  }

  std::string Doctype() {
    external_ = OneIn(25);
    const bool internal = external_ ? Pick(2) == 0 : Pick(5) != 0;
    if (!external_ && !internal) return "";
    std::string doctype = "<!DOCTYPE " + root_;
    if (external_) {
      doctype += " SYSTEM 'x.dtd'";
      undeclared_ = OneIn(4);
    }
    if (internal) {
      doctype += " [";
      // A parameter entity: an internal one is read and its declarations apply; an external one
      // is not read, and the entity and attribute-list declarations after its reference are not
      // processed, unless the document is standalone. (One that nothing declares libxml2
      // refuses.)
      const int parameter = Pick(14);
      unread_parameter_entity_ = parameter < 3;
      if (parameter == 0) doctype += "<!ENTITY % x SYSTEM 'x.dtd'>%x;";
      if (parameter == 3) {
        doctype += "<!ENTITY % d \"<!ENTITY g 'pe&#38;#9;'>\">%d;";
        entities_["g"] = Entity{false, false};
      }
      for (const EntityChoice& choice : Entities()) {
        if (Pick(5) < 2) continue;
        std::vector<const EntityValue*> usable;
        for (const EntityValue& value : choice.values) {
          bool ready = true;
          for (const char* need : value.needs) ready = ready && entities_.count(need) != 0;
          if (ready) usable.push_back(&value);
        }
        if (usable.empty()) continue;
        const EntityValue& value = *PickOf(usable);
        doctype += std::string("<!ENTITY ") + choice.name + " \"" + value.text + "\">";
        entities_[choice.name] = Entity{value.markup, value.uses_p};
        if (Pick(4) == 0) doctype += "\n";
      }
      if (OneIn(40)) {
        doctype += "<!ENTITY x SYSTEM 'x.xml'>";
        external_entity_ = true;
      }
      if (parameter == 1) doctype += "\n<!ENTITY % x SYSTEM 'x.dtd'>\n%x;\n";
      if (parameter == 2) {
        doctype += "<!ENTITY % x SYSTEM 'x.dtd'>%x;<!ATTLIST Project ver CDATA 'x'>";
      }
      if (parameter == 4) doctype += "<!ENTITY % a \"<!ATTLIST Project ver CDATA 'pe'>\"> %a;";
      if (parameter == 5) doctype += "<!ENTITY % i '<!ATTLIST Project id ID #IMPLIED>'>%i;";
      if (!target_ && OneIn(40)) doctype += "<!ATTLIST Project b:x CDATA '2'>";
      const int attlists = Pick(4);
      for (int i = 0; i < attlists; ++i) {
        const AttlistChoice& choice = PickOf(Attlists());
        if (choice.needs == nullptr || entities_.count(choice.needs) != 0) {
          doctype += Replace(choice.text, "ROOT", root_);
        }
      }
      if (OneIn(100)) {
        const AttlistChoice& choice = PickOf(RareAttlists());
        if (!choice.p || root_binds_p_) doctype += choice.text;
      }
      doctype += "]";
    }
    return doctype + ">\n";
  }

  // UTF-7 as a reader finds its declaration: iconv would encode '<' and the other characters
  // that UTF-7 may leave as they are, which no reader takes for markup.
  static std::string Utf7(std::string_view text) {
    std::string out;
    while (!text.empty()) {
      if (static_cast<unsigned char>(text.front()) < 0x80) {
        out += text.front() == '+' ? "+-" : std::string(1, text.front());
        text.remove_prefix(1);
        continue;
      }
      std::size_t run = 0;
      while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x80) ++run;
      out += EncodeFromUtf8(text.substr(0, run), "UTF-7").value_or("");
      text.remove_prefix(run);
    }
    return out;
  }

  static std::string Replace(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
    return text;
  }

  std::string Layout() {
    const char* layouts[] = {"", "\n  ", "\n  ", "\n\t", " ", "\r\n  ", "&#32;", "\n"};
    return layouts[Pick(8)];
  }

  // A reference to an entity that fits where it stands: in an attribute value only text, and
  // the prefix p only where it is bound. Empty if none fits.
  std::string Reference(bool in_attribute, bool p_bound) {
    std::vector<std::string> fitting = {"&amp;", "&lt;", "&#233;", "&#x20AC;"};
    for (const auto& [name, entity] : entities_) {
      if ((in_attribute && entity.markup) || (entity.uses_p && !p_bound)) continue;
      fitting.push_back("&" + name + ";");
      fitting.push_back("&" + name + ";");
    }
    if (undeclared_ && OneIn(3)) return "&u;";
    if (external_entity_ && !in_attribute && OneIn(3)) return "&x;";
    return PickOf(fitting);
  }

  std::string Quoted(const std::string& value, char quote) {
    return std::string(1, quote) + value + quote;
  }

  std::string NameAttribute() {
    const int kind = Pick(40);
    if (kind == 0) return "";  // no name at all
    if (kind == 1) return " name=''";
    if (kind == 2) return " name='" + std::string(Pick(2) ? 512 : 513, 'n') + "'";
    if (kind == 3) {
      std::string name;
      for (int i = 0; i < 256; ++i) name += "&#x1F600;";
      return " name='" + name + (Pick(2) ? "" : "x") + "'";
    }
    if (kind < 7 && !entities_.empty()) {
      const std::string reference = Reference(true, false);
      return " name='" + reference + "'";
    }
    if (kind < 9) return " name=\"" + Letter(false) + "\"";
    const NameChoice& name = PickOf(Names());
    return Pick(2) ? " name='" + std::string(name.single) + "'"
                   : " name=\"" + std::string(name.double_) + "\"";
  }

  // The attributes of an element besides its name, and the namespace declarations it needs.
  std::string Attributes(bool& p_bound, bool project, std::set<std::string> used) {
    std::string out;
    const int count = Pick(project ? 4 : 3);
    for (int i = 0; i < count; ++i) {
      std::string name;
      std::string value;
      switch (Pick(13)) {
        case 0:
        case 1:
          name = "v";
          value = Reference(true, p_bound);
          break;
        case 2:
          name = "v";
          value = Pick(2) ? "x" : Letter();
          break;
        case 3:
          name = "xml:space";
          value = Pick(3) ? "preserve" : "default";
          break;
        case 4:
          if (!p_bound) continue;
          name = "p:k";
          value = "1";
          break;
        case 5:
          name = "xmlns";
          value = Pick(2) ? "urn:inner" : "";
          break;
        case 6:
          name = "xmlns:p";
          value = "urn:p2";
          p_bound = true;
          break;
        case 7:
          name = "ver";
          value = "9";
          break;
        case 8:
          name = "tag";
          value = "  a  b ";
          break;
        case 9:
          name = Letter(true) + "x";
          value = "1";
          break;
        case 10:
          if (!undeclared_) continue;
          name = "v";
          value = "&u;";
          break;
        case 11: {
          // Few values, so that IDs meet.
          const char* ids[] = {"i1", "i2", " i1 ", "i3"};
          name = "id";
          value = ids[Pick(4)];
          break;
        }
        default:
          name = "k";
          value = "mine";
          break;
      }
      if (!used.insert(name).second) continue;
      out += " " + name + "=" + Quoted(value, Pick(2) ? '\'' : '"');
    }
    return out;
  }

  std::string Content(bool p_bound, int depth) {
    std::string content;
    const int parts = Pick(depth > 2 ? 3 : 5);
    for (int i = 0; i < parts; ++i) {
      switch (Pick(depth > 3 ? 9 : 15)) {
        case 0:
          content += "text ";
          break;
        case 1:
          content += Letter();
          break;
        case 2:
        case 3:
          content += Reference(false, p_bound);
          break;
        case 4:
          content += Pick(4) ? "<![CDATA[<raw> & " + Letter() + "]]>" : "<![CDATA[]]>";
          break;
        case 5:
          content += Pick(2)                 ? "<!-- note -->"
                     : OneIn(10) && !target_ ? "<?p:i data?>"
                                             : "<?pi data?>";
          break;
        case 6:
          content += "\n    ";
          break;
        case 7:
          content += Pick(2) ? "&lt;x&gt;" : "&#x1F600;&#13;";
          break;
        case 8:
          content += Pick(2) ? "<c/>" : "<c k='mine'/>";
          break;
        case 9:
        case 10: {
          // Each choice in a statement of its own: the order in which the operands of one
          // expression are evaluated is the compiler's, and a pair must be the same everywhere.
          const std::string reference = Reference(true, p_bound);
          content += "<sub a='" + reference + "'>" + Content(p_bound, depth + 1) + "</sub>";
          break;
        }
        case 11:
          content += p_bound ? "<p:sub>" + Content(true, depth + 1) + "</p:sub>"
                             : "<p:sub xmlns:p='urn:p'>" + Content(true, depth + 1) + "</p:sub>";
          break;
        case 12:
          content += "<b xmlns=''>" + Content(p_bound, depth + 1) + "</b>";
          break;
        case 13:
          content += OneIn(8) && !target_ ? "<sub xmlns:a='urn:1' xmlns:b='urn:1' a:x='1' b:x='2'/>"
                                          : "<Project name='nested'/>";
          break;
        default:
          content += "<sub xml:space='preserve'>  " + Content(p_bound, depth + 1) + "</sub>";
          break;
      }
    }
    return content;
  }

  std::string Element(bool p_bound) {
    std::string element;
    bool declares_p = false;
    const int kind = Pick(100);
    if (kind < 60) {
      element = "Project";
    } else if (kind < 70) {
      element = "p:Project";
      declares_p = !p_bound;
    } else if (kind < 84) {
      element = "Other";
    } else if (kind < 87) {
      element = "project";
    } else if (kind < 92) {
      element = Letter(true);
    } else if (kind < 95) {
      element = "sub";
    } else if (kind < 98) {
      element = "c";
    } else {
      element = "b";
    }
    std::string start = "<" + element + NameAttribute();
    std::set<std::string> used = {"name"};
    if (declares_p) {
      start += " xmlns:p='urn:p3'";
      used.insert("xmlns:p");
      p_bound = true;
    }
    start += Attributes(p_bound, element == "Project", used);
    // Not namespace-well-formed: two attributes of one expanded name (directly, or through a
    // default of b:x), a prefix that nothing binds, a name that is not qualified, a prefix bound
    // to the empty name or to the name of xml. Rarer in a target, where it stays what it is or
    // goes by its name.
    switch (Pick(target_ ? 300 : 45)) {
      case 0:
        start += " xmlns:a='urn:1' xmlns:b='urn:1' a:x='1' b:x='2'";
        break;
      case 1:
        start += " xmlns:a='urn:1' xmlns:b='urn:1' a:x='1'";
        break;
      case 2:
        start += " u:k='1'";
        break;
      case 3:
        start += " :k='1'";
        break;
      case 4:
        start += " xmlns:q='urn:q' q:k:l='1'";
        break;
      case 5:
        start += " xmlns:q=''";
        break;
      case 6:
        start += " xmlns:q='http://www.w3.org/XML/1998/namespace'";
        break;
      default:
        break;
    }
    const std::string content = Content(p_bound, 0);
    return start + (content.empty() && Pick(2) ? "/>" : ">" + content + "</" + element + ">");
  }

  std::string Child(bool p_bound) {
    const int kind = Pick(target_ ? 20 : 30);
    if (kind == 12) return "\n  text ";
    if (kind == 18) return Pick(2) ? "&#10;" : "&#65;";
    const std::string layout = Layout();
    switch (kind) {
      case 13:
        return layout + "<!-- comment -->";
      case 14:
        return layout + "<?keep me?>";
      case 15:
        return layout + (Pick(3) ? "<![CDATA[x]]>" : "<![CDATA[]]>");
      case 16:
      case 17:
        return layout + Reference(false, p_bound);
      case 19:
        return layout + Letter();
      default:
        return layout + Element(p_bound);
    }
  }

  std::string Root() {
    const char* namespaces[] = {
        "",          " xmlns='urn:t'",  " xmlns:p='urn:p'", " xmlns:p='urn:p1' xmlns='urn:s'",
        " xmlns=''", " xmlns:p='urn:p'"};
    const bool p_bound = root_binds_p_;
    std::string root = "<" + root_ + namespaces[root_namespaces_];
    const int space = Pick(10);
    if (space < 2) root += " xml:space='preserve'";
    if (space == 2) root += " xml:space='default'";
    if (Pick(6) == 0) root += " v='" + Reference(true, p_bound) + "'";
    root += ">";
    const int children = Pick(target_ ? 8 : 7);
    for (int i = 0; i < children; ++i) root += Child(p_bound);
    if (OneIn(8)) root += Pick(2) ? "\n  tail text\n" : " tail";
    return root + Layout() + "</" + root_ + ">";
  }

  struct Entity {
    bool markup;
    bool uses_p;
  };

  Chooser& choose_;
  bool target_;
  const Encoding* encoding_ = nullptr;
  std::string root_;
  bool external_ = false;                 // the DOCTYPE names an external subset
  bool undeclared_ = false;               // refer to an entity only that subset could declare
  bool external_entity_ = false;          // an external entity x is declared
  bool unread_parameter_entity_ = false;  // the internal subset refers to one not read
  int root_namespaces_ = 0;
  bool root_binds_p_ = false;
  std::map<std::string, Entity> entities_;
};

}  // namespace

Pair BuildPair(Chooser& choose) {
  Pair pair;
  pair.target = DocumentBuilder(choose, true).Build();
  pair.source = DocumentBuilder(choose, false).Build();
  pair.mode = choose.Pick(2) == 0 ? Mode::kAdd : Mode::kRemove;
  return pair;
}

namespace {

// Choices from the bytes of an input, as the fuzzer's data provider gives them out: integers
// taken from the end of the data, so that the start of an input stays its stable prefix.
class BytesChooser final : public Chooser {
 public:
  BytesChooser(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int Pick(int n) override {
    // As FuzzedDataProvider::ConsumeIntegralInRange: the fewest bytes from the end that span the
    // range, big-endian, reduced modulo its size.
    const std::uint64_t range = static_cast<std::uint64_t>(n) - 1;
    std::uint64_t result = 0;
    std::size_t offset = 0;
    while (offset < 64 && (range >> offset) > 0 && size_ != 0) {
      --size_;
      result = (result << 8) | data_[size_];
      offset += 8;
    }
    if (range != std::numeric_limits<std::uint64_t>::max()) result = result % (range + 1);
    return static_cast<int>(result);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace

Pair PairFromInput(const std::uint8_t* data, std::size_t size) {
  if (data[0] % 2 == 0) {
    BytesChooser choose(data + 1, size - 1);
    return BuildPair(choose);
  }
  Pair pair;
  pair.mode = (data[0] & 2) == 0 ? Mode::kAdd : Mode::kRemove;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t length =
      rest.size() < 2 ? 0
                      : static_cast<std::size_t>(static_cast<unsigned char>(rest[0])) |
                            static_cast<std::size_t>(static_cast<unsigned char>(rest[1])) << 8;
  const std::string_view files = rest.substr(rest.size() < 2 ? rest.size() : 2);
  pair.target = files.substr(0, length);
  pair.source = files.substr(pair.target.size());
  return pair;
}

}  // namespace tavo::model
