// The records a read makes of the nodes directly inside the root, from the parser's events as
// the reader hands them on: their kinds, where they end, their keys, what they take from the
// root's scope and, where the meaning is wanted, the digest of what each means. Nodes come as
// the parser makes them: adjacent text is one node, and so are adjacent CDATA sections.
// Internal to xml/.
#ifndef TAVO_XML_INTERNAL_ROOT_NODES_H_
#define TAVO_XML_INTERNAL_ROOT_NODES_H_

#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "xml/internal/canonical_form.h"
#include "xml/internal/document_reader.h"
#include "xml/internal/namespaces.h"
#include "xml/internal/parser_position.h"

namespace tavo::xml {

class RootNodes {
 public:
  RootNodes(ReadResult& out, const ParserPosition& position, std::size_t input_bytes)
      : out_(out), position_(position), budget_(input_bytes), key_budget_(input_bytes) {}

  // The root's start tag is read into `root`, of `doc`, which holds the bindings `inside`.
  void RootStarted(xmlNodePtr root, xmlDocPtr doc, const Scope& inside);
  void RootEnded();

  // The form that the meaning of what is read goes to; null where it is not wanted.
  CanonicalForm* form() { return form_ ? &*form_ : nullptr; }
  // The node directly inside the root that is being read, or was last.
  ReadNode& Current() { return out_.nodes.back(); }
  // What the current node means cannot be told.
  void MeaningUnknown() { meaning_known_ = false; }
  // A key was too large to keep.
  bool failed() const { return failed_; }

  // An element directly inside the root: its start tag, which refers to entities the parser
  // did not hand over where `hidden_references`; its `name` attribute as the parser hands it
  // over; its end, with what it took from the root's scope.
  void ElementStarted(bool hidden_references);
  // `tag` is the start tag as the parser still holds it, up to where it stands; `tokenized`
  // where the declarations give the attribute a type that folds its spaces.
  void Key(std::string_view value, xmlDocPtr entities, std::string_view tag, bool tokenized);
  void ElementEnded(const InheritedUses& uses);

  // A comment, an instruction or a reference directly inside the root, whose meaning `write`
  // gives the form; false from it where the meaning cannot be told.
  template <typename Write>
  void Leaf(MarkupKind kind, Write write) {
    Begin(kind, false);
    if (kind == MarkupKind::kEntityReference) Current().has_references = true;
    if (form_ && !write(*form_)) meaning_known_ = false;
    Finish();
    Done();
  }
  // Text or CDATA directly inside the root.
  void Text(MarkupKind kind, std::string_view text);

 private:
  void Begin(MarkupKind kind, bool hidden_references);
  void Finish();
  void EndRun();
  void Done();

  ReadResult& out_;
  const ParserPosition& position_;
  ExpansionBudget budget_;
  ExpansionBudget key_budget_;
  CanonicalSink sink_;
  std::optional<CanonicalForm> form_;
  std::map<InheritedUses::Uses, std::uint32_t> uses_index_;
  std::uint32_t last_uses_ = 0;
  bool in_run_ = false;
  std::size_t run_first_ = 0;
  bool meaning_known_ = true;
  bool failed_ = false;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ROOT_NODES_H_
