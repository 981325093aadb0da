#include "xml/internal/namespaces.h"

#include "xml/internal/libxml_text.h"

namespace tavo::xml {

Scope::Scope(xmlNodePtr element) {
  std::vector<xmlNodePtr> path;
  for (xmlNodePtr n = element; n != nullptr && n->type == XML_ELEMENT_NODE; n = n->parent) {
    path.push_back(n);
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) Declare(*it);
}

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

void InheritedUses::Use(std::string_view prefix, std::string_view href) {
  if (!uses_ || prefix == "xml") return;
  for (const std::string& declared : declared_) {
    if (declared == prefix) return;
  }
  for (const auto& [used, bound] : *uses_) {
    if (used == prefix) {
      if (bound != href) uses_.reset();
      return;
    }
  }
  uses_->emplace_back(prefix, href);
}

std::string DeclarationsFor(const InheritedUses::Uses& uses, const Scope& scope) {
  std::string declarations;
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
      case '\r':
        out += "&#13;";
        break;
      case '"':
        out += in_attribute ? "&quot;" : "\"";
        break;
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
  for (std::size_t amp = href.find('&'); amp != std::string_view::npos; amp = href.find('&')) {
    AppendEscaped(out, href.substr(0, amp), true);
    out += '&';
    href.remove_prefix(amp + 1);
  }
  AppendEscaped(out, href, true);
  out += '"';
}

}  // namespace tavo::xml
