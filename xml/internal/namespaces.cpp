/*
 * Resolves namespace prefixes against a stack of bindings and works out which declarations a piece
 * of markup needs when it is written in another place. Scope keeps its bindings outermost first,
 * so a search from the back finds the one in force. InheritedUses follows a subtree through Open,
 * Declare, Use and Close and gathers the prefixes it takes from around it; DeclarationsFor
 * compares these with a Scope and writes those that differ through AppendDeclaration. The other
 * functions judge single bindings and turn libxml2's namespace errors into faults and phrases.
 */
#include "xml/internal/namespaces.h"

#include "xml/internal/libxml_text.h"

namespace tavo::xml {

NamespaceFault NamespaceFaultOf(const xmlError& error) {
  if (error.domain != XML_FROM_NAMESPACE) return NamespaceFault::kNone;
  switch (error.code) {
    case XML_NS_ERR_UNDEFINED_NAMESPACE:
      return NamespaceFault::kUnboundPrefix;
    case XML_NS_ERR_ATTRIBUTE_REDEFINED:
      return NamespaceFault::kRepeatedAttribute;
    case XML_NS_ERR_QNAME:
      return NamespaceFault::kQualifiedName;
    case XML_NS_ERR_COLON:
      return NamespaceFault::kColonInTarget;
    case XML_NS_ERR_XML_NAMESPACE:
      return NamespaceFault::kReservedBinding;
    default:
      return NamespaceFault::kNone;
  }
}

bool BindingAllowed(std::string_view prefix, std::string_view href) {
  constexpr std::string_view kXml = "http://www.w3.org/XML/1998/namespace";
  constexpr std::string_view kXmlns = "http://www.w3.org/2000/xmlns/";
  // xml has to be settled first: the next test turns down the href of xml for whatever prefix
  // reaches it.
  if (prefix == "xml") return href == kXml;
  if (prefix == "xmlns" || href == kXml || href == kXmlns) return false;
  return prefix.empty() || !href.empty();
}

std::string_view NamespaceFaultPhrase(NamespaceFault fault) {
  switch (fault) {
    case NamespaceFault::kNone:
      break;
    case NamespaceFault::kUnboundPrefix:
      return "uses a namespace prefix that nothing declares";
    case NamespaceFault::kRepeatedAttribute:
      return "has an element with two attributes of one name in one namespace, written with two "
             "prefixes bound to it";
    case NamespaceFault::kQualifiedName:
      return "has an element or attribute name that is not a qualified name (a colon at its "
             "start or end, or two colons)";
    case NamespaceFault::kColonInTarget:
      return "has a processing instruction whose target holds a colon";
    case NamespaceFault::kReservedBinding:
      return "declares a namespace that no document may (a prefix bound to the empty name, or "
             "xml, xmlns or their namespace names bound otherwise)";
  }
  return "";
}

Scope::Scope(xmlNodePtr element) {
  std::vector<xmlNodePtr> path;
  // Climbs until a node that is not an element, such as the document, and collects innermost
  // first. The loop below declares in reverse, so that inner bindings land later in bindings_ and
  // win in Lookup. A null element gives an empty scope.
  for (xmlNodePtr n = element; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
    path.push_back(n);
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) Declare(*it);
}

// The result points into bindings_, so it must not be kept across a Bind, Declare or Restore. An
// unbound prefix and one bound to the empty name give the same empty answer.
std::string_view Scope::Lookup(std::string_view prefix) const {
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->first == prefix) return it->second;
  }
  return "";
}

std::vector<std::pair<std::string, std::string>> Scope::InForce() const {
  std::vector<std::pair<std::string, std::string>> in_force;
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    bool shadowed = false;
    for (const auto& [prefix, href] : in_force) shadowed = shadowed || prefix == it->first;
    if (!shadowed) in_force.push_back(*it);
  }
  // Empty bindings are dropped last, once they have shadowed: with p bound to urn:a outside and to
  // nothing inside, skipping the inner one earlier would bring urn:a back.
  std::erase_if(in_force, [](const auto& binding) {
    return binding.second.empty() && !binding.first.empty();
  });
  return in_force;
}

void Scope::Declare(xmlNodePtr element) {
  for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
    Bind(View(ns->prefix), View(ns->href));
  }
}

bool DeclaresPrefix(xmlNodePtr element, std::string_view prefix) {
  for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
    if (View(ns->prefix) == prefix) return true;
  }
  return false;
}

void InheritedUses::Declare(std::string_view prefix) {
  declared_.emplace_back(prefix);
  // Up to 16 declarations are searched in place; the 17th counts them all, itself included, and
  // later ones add to the counts. Counts are kept because nested elements may declare one prefix
  // again.
  if (declared_hashed_) {
    ++declared_count_[declared_.back()];
  } else if (declared_.size() > kLookedThrough) {
    for (const std::string& declared : declared_) ++declared_count_[declared];
    declared_hashed_ = true;
  }
}

void InheritedUses::Close() {
  if (declared_hashed_) {
    // Takes back what the closing element declared, before the resize below drops the names. A
    // count at zero is erased because IsDeclared asks only whether the key is there. Hashing stays
    // on until Reset, even when few declarations remain.
    for (std::size_t i = marks_.back(); i < declared_.size(); ++i) {
      const auto found = declared_count_.find(declared_[i]);
      if (--found->second == 0) declared_count_.erase(found);
    }
  }
  declared_.resize(marks_.back());
  marks_.pop_back();
}

void InheritedUses::Reset() {
  declared_.clear();
  marks_.clear();
  // Fresh hashes: clearing one keeps its buckets, which every later subtree would pay for.
  if (declared_hashed_) declared_count_ = {};
  declared_hashed_ = false;
  if (!used_at_.empty()) used_at_ = {};
  if (uses_) {
    uses_->clear();
  } else {
    uses_.emplace();
  }
}

bool InheritedUses::IsDeclared(std::string_view prefix) const {
  if (declared_hashed_) return declared_count_.contains(prefix);
  for (const std::string& declared : declared_) {
    if (declared == prefix) return true;
  }
  return false;
}

void InheritedUses::Use(std::string_view prefix, std::string_view href) {
  if (!uses_) return;
  Uses& uses = *uses_;
  // Most uses repeat the last one recorded (elements in their parent's namespace), which changes
  // nothing whether the prefix is declared on the way or not.
  if (!uses.empty() && uses.back().first == prefix && uses.back().second == href) return;
  if (prefix == "xml" || IsDeclared(prefix)) return;
  std::optional<std::size_t> at;
  if (uses.size() <= kLookedThrough) {
    for (std::size_t i = 0; i < uses.size() && !at; ++i) {
      if (uses[i].first == prefix) at = i;
    }
  } else if (const auto found = used_at_.find(prefix); found != used_at_.end()) {
    at = found->second;
  }
  if (at) {
    // Two namespaces for one prefix end the record for the whole subtree: later calls return at
    // the top until Reset. The reference `uses` is dead after this.
    if (uses[*at].second != href) uses_.reset();
    return;
  }
  uses.emplace_back(prefix, href);
  // The 17th use recorded puts all of them into used_at_, just as the search above starts to rely
  // on it; later uses add their own index.
  if (uses.size() == kLookedThrough + 1) {
    for (std::size_t i = 0; i < uses.size(); ++i) used_at_.emplace(uses[i].first, i);
  } else if (uses.size() > kLookedThrough + 1) {
    used_at_.emplace(prefix, uses.size() - 1);
  }
}

std::string DeclarationsFor(const InheritedUses::Uses& uses, const Scope& scope) {
  std::string declarations;
  // The first pass takes the prefixed uses, the second the default. A default use with an empty
  // href, under a scope whose default is urn:d, is written as an empty xmlns.
  for (const bool default_namespace : {false, true}) {
    for (const auto& [prefix, href] : uses) {
      if (prefix.empty() == default_namespace && scope.Lookup(prefix) != href) {
        AppendDeclaration(declarations, prefix, href);
      }
    }
  }
  return declarations;
}

void AppendEscaped(std::string& out, std::string_view text, bool in_attribute) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      // A raw carriage return would be read back as a line feed, so it is written as a reference
      // in content too.
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += in_attribute ? "&quot;" : "\"";
        break;
      // In an attribute value a reader turns a raw tab or line feed into a space; in content both
      // are read as they stand.
      case '\t':
        out += in_attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += in_attribute ? "&#10;" : "\n";
        break;
      default:
        out += c;
    }
  }
}

// The parser hands a namespace name over with each ampersand that was read as the reference
// "&#38;" still written so, which reads back the same; the rest is escaped as in any attribute.
void AppendDeclaration(std::string& out, std::string_view prefix, std::string_view href) {
  out += prefix.empty() ? " xmlns" : " xmlns:";
  out += prefix;
  out += "=\"";
  // For urn:a&#38;b this writes urn:a, then the bare ampersand, then #38;b, so the reference comes
  // out whole.
  for (std::size_t amp = href.find('&'); amp != std::string_view::npos; amp = href.find('&')) {
    AppendEscaped(out, href.substr(0, amp), true);
    out += '&';
    href.remove_prefix(amp + 1);
  }
  AppendEscaped(out, href, true);
  out += '"';
}

}  // namespace tavo::xml
