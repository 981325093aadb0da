// Namespace repair: the prefixes an element takes from around it, and the declarations its start
// tag needs so that each of them binds in a new place as it did where the element was read.
// Internal to xml/.
#ifndef TAVO_XML_INTERNAL_NAMESPACES_H_
#define TAVO_XML_INTERNAL_NAMESPACES_H_

#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo::xml {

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
  void Declare(std::string_view prefix) { declared_.emplace_back(prefix); }
  void Use(std::string_view prefix, std::string_view href);
  void Close() {
    declared_.resize(marks_.back());
    marks_.pop_back();
  }
  // Starts again, for another subtree.
  void Reset() {
    declared_.clear();
    marks_.clear();
    if (uses_) {
      uses_->clear();
    } else {
      uses_.emplace();
    }
  }
  // Nothing if one prefix was used for two namespaces: its element must be written anew.
  const std::optional<Uses>& uses() const { return uses_; }

 private:
  std::vector<std::string> declared_;
  std::vector<std::size_t> marks_;
  std::optional<Uses> uses_{Uses{}};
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
