// The tool's own limits on what one file may hold, which guard against files made to exhaust the
// machine: the parser runs without its fixed limits (some of which refuse ordinary databases, and
// name a cause no user can act on), and a load that meets one of these stops with a cause that
// names it. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_PARSE_LIMITS_H_
#define TAVO_XML_INTERNAL_PARSE_LIMITS_H_

#include <libxml/tree.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavo::xml {

struct Limits {
  // Elements open at once, the root and the markup of entities included.
  static constexpr std::size_t kMaxDepth = 2048;
  // One text, CDATA section, comment, processing instruction or attribute value, in UTF-8 bytes.
  static constexpr std::size_t kMaxValueBytes = 64u << 20;
  // One name; the parser's own limit without its fixed ones, which it reports itself.
  static constexpr std::size_t kMaxNameBytes = 10'000'000;
  // Entity references inside the replacement of entity references.
  static constexpr std::size_t kMaxEntityNesting = 64;
  // The text that replacing entities may produce: a fixed allowance plus a multiple of the files.
  // As a file is read, each entity counted once, as the parser replaces it at its first use.
  static constexpr std::size_t kReadExpansionAllowance = 64u << 20;
  // As a run tells and writes what moved projects mean, each reference counted: within what
  // readers that replace every reference allow (expat allows more), so that they read what
  // the tool saves.
  static constexpr std::size_t kExpansionAllowance = 1 << 20;
  static constexpr std::size_t kExpansionFactor = 10;
};

// Counts what one read of a file spends on entities, and tells the first limit it meets.
class EntityLimits {
 public:
  explicit EntityLimits(std::size_t input_bytes)
      : left_(Limits::kReadExpansionAllowance + Limits::kExpansionFactor * input_bytes) {}

  // A reference to a general entity, as the parser resolves it, with `depth` elements open
  // where it stands: the first one to each entity costs its replacement with every reference
  // inside it replaced, as the parser then reads it through once, and the markup it stands for
  // must fit below `depth`. False, with `why`, where that meets a limit.
  bool Referred(xmlEntityPtr entity, std::size_t depth, std::string& why);
  // A reference to a parameter entity, whose replacement the parser copies each time.
  bool ReferredParameter(xmlEntityPtr entity, std::string& why);

 private:
  // An entity's replacement with its references replaced: its size, and how deep its elements
  // nest.
  struct Expansion {
    std::size_t size = 0;
    std::size_t depth = 0;
  };
  // False, with `why`, where the references nest too deep or an entity refers to itself; the
  // size may stop counting once it passes what is left.
  bool Expanded(xmlEntityPtr entity, std::size_t nesting, Expansion& expansion, std::string& why);
  bool Spend(std::size_t bytes, const xmlChar* name, std::string& why);

  std::size_t left_;
  std::unordered_set<xmlEntityPtr> referred_;
  std::unordered_map<xmlEntityPtr, Expansion> expanded_;
  std::unordered_set<xmlEntityPtr> open_;
};

// The causes of the limits that a reader checks as it goes.
std::string DepthCause();
std::string ValueCause(std::string_view what);

// The cause of a parser error that is one of the parser's own limits, in the tool's words; empty
// for any other error.
std::string LimitCauseOf(const xmlError& error);

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_PARSE_LIMITS_H_
