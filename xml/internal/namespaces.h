// Namespace repair: the prefixes an element takes from around it, and the declarations its start
// tag needs so that each of them binds in a new place as it did where the element was read.
// Internal to xml/.
#ifndef TAVO_XML_INTERNAL_NAMESPACES_H_
#define TAVO_XML_INTERNAL_NAMESPACES_H_

#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavo::xml {

// Why an element does not read where it stands for a reader that resolves namespaces: each of
// these makes such a reader refuse the document, where libxml2 reads on.
enum class NamespaceFault : std::uint8_t {
  kNone,
  kUnboundPrefix,      // a prefix that nothing binds
  kRepeatedAttribute,  // two attributes of one expanded name, through two prefixes or a default
  kQualifiedName,      // a name with a colon at its start or end, or two colons
  kColonInTarget,      // a processing instruction whose target holds a colon
  kReservedBinding,    // a prefix bound to the empty name; xml, xmlns or their names misbound
};

// The fault that one of the parser's complaints tells of: kNone for every other, a namespace
// name that is not a URI among them, which every reader takes as it is.
NamespaceFault NamespaceFaultOf(const xmlError& error);

// Whether `prefix` (empty: the default) may be bound to `href`: never xmlns, nor xml but to its
// own name, whose name and that of xmlns no other prefix takes; a prefix, unlike the default,
// is never bound to the empty name. The parser checks the declarations written in a tag, and
// hands over those that attribute defaults make as they are.
bool BindingAllowed(std::string_view prefix, std::string_view href);

// What a piece of markup with `fault` does, as a phrase that follows its subject: "uses a
// namespace prefix that nothing declares".
std::string_view NamespaceFaultPhrase(NamespaceFault fault);

// Prefix bindings in force at a place; the empty prefix is the default namespace, bound to the
// empty name where there is none.
class Scope {
 public:
  // The scope inside `element`.
  explicit Scope(xmlNodePtr element);

  std::string_view Lookup(std::string_view prefix) const;
  // Each prefix with the namespace it stands for here, the default's as the empty prefix; a
  // prefix bound to nothing is left out.
  std::vector<std::pair<std::string, std::string>> InForce() const;
  void Bind(std::string_view prefix, std::string_view href) {
    bindings_.emplace_back(prefix, href);
  }
  void Declare(xmlNodePtr element);
  std::size_t size() const { return bindings_.size(); }
  void Restore(std::size_t size) { bindings_.resize(size); }

 private:
  std::vector<std::pair<std::string, std::string>> bindings_;
};

// What a subtree takes from the scope around it: each prefix it uses without declaring it on the
// way, with the namespace it must stand for. Fed element by element, from the parser's events.
class InheritedUses {
 public:
  using Uses = std::vector<std::pair<std::string, std::string>>;

  // An element opens: the prefixes it declares, then what its name and prefixed attributes use.
  void Open() { marks_.push_back(declared_.size()); }
  void Declare(std::string_view prefix);
  void Use(std::string_view prefix, std::string_view href);
  void Close();
  // Starts again, for another subtree.
  void Reset();
  // Nothing if one prefix was used for two namespaces: its element must be written anew.
  const std::optional<Uses>& uses() const { return uses_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  // A few prefixes are looked through; past them, each is found by its hash, so that a subtree
  // that declares or uses many costs one lookup a use.
  using ByPrefix = std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>>;
  static constexpr std::size_t kLookedThrough = 16;

  bool IsDeclared(std::string_view prefix) const;

  std::vector<std::string> declared_;
  std::vector<std::size_t> marks_;
  std::optional<Uses> uses_{Uses{}};
  ByPrefix declared_count_;  // how often each prefix is declared on the way, once hashed
  bool declared_hashed_ = false;
  ByPrefix used_at_;  // where each prefix stands in uses_, once there are many
};

// Whether `element` itself declares `prefix` (empty: the default namespace).
bool DeclaresPrefix(xmlNodePtr element, std::string_view prefix);

// The declarations, written as they are read, that make each of `uses` bind within `scope` as it
// did where it was read: prefixed ones first, then the default.
std::string DeclarationsFor(const InheritedUses::Uses& uses, const Scope& scope);

// Writes the declaration of `prefix` (empty: the default) for the namespace `href` as the parser
// handed it over.
void AppendDeclaration(std::string& out, std::string_view prefix, std::string_view href);

// Appends `text` escaped so that it reads back the same in content or in an attribute value.
void AppendEscaped(std::string& out, std::string_view text, bool in_attribute);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_NAMESPACES_H_
