#include "xml/internal/root_nodes.h"

#include <string>

#include "xml/internal/attribute_declarations.h"
#include "xml/internal/entities.h"
#include "xml/internal/layout.h"

namespace tavo::xml {
namespace {

bool IsWhitespace(std::string_view text) {
  for (const char c : text) {
    if (!IsXmlSpace(c)) return false;
  }
  return true;
}

}  // namespace

void RootNodes::RootStarted(xmlNodePtr root, xmlDocPtr doc, const Scope& inside) {
  out_.positions_known = position_.InFileBytes();
  if (out_.positions_known) out_.root_tag_at = position_.InFile();
  if (!out_.positions_known && out_.meaning_where_converted) out_.want_meaning = true;
  if (!out_.want_meaning) return;
  form_.emplace(out_.compared_with != nullptr ? out_.compared_with : doc, budget_, sink_);
  // Nodes read for another document are compared there, within its own root.
  if (out_.compared_with != nullptr) return;
  sink_.Restart();
  if (!form_->Start(root, doc, inside)) out_.meaning_complete = false;
  out_.root_start = sink_.digest();
}

void RootNodes::RootEnded() {
  if (out_.positions_known) out_.root_end = position_.InFile();
  EndRun();
}

void RootNodes::Begin(MarkupKind kind, bool hidden_references) {
  EndRun();
  out_.nodes.push_back(ReadNode{.kind = kind, .whitespace_only = false});
  if (out_.want_meaning) out_.digests.push_back(0);
  Current().has_references = hidden_references;
  sink_.Restart();
  meaning_known_ = true;
}

void RootNodes::Finish() {
  if (out_.positions_known) Current().parsed_end = position_.InFile();
  if (!out_.want_meaning) return;
  const std::uint64_t digest = sink_.digest();
  out_.digests.back() = digest;
  Current().digest_known = meaning_known_;
  out_.meaning.push_back(digest);
  if (!meaning_known_) out_.meaning_complete = false;
}

void RootNodes::Done() {
  if (out_.keep_nodes) return;
  out_.nodes.clear();
  out_.digests.clear();
}

void RootNodes::Text(MarkupKind kind, std::string_view text) {
  if (!in_run_) {
    in_run_ = true;
    run_first_ = out_.nodes.size();
    sink_.Restart();
  }
  if (out_.nodes.size() == run_first_ || Current().kind != kind) {
    out_.nodes.push_back(ReadNode{.kind = kind});
    if (out_.want_meaning) out_.digests.push_back(0);
  }
  if (Current().whitespace_only) Current().whitespace_only = IsWhitespace(text);
  if (kind == MarkupKind::kCData && out_.positions_known) {
    Current().parsed_end = position_.InFile();
  }
  if (form_) form_->Text(text);
}

// A run of text and CDATA directly inside the root ends.
void RootNodes::EndRun() {
  if (!in_run_) return;
  in_run_ = false;
  if (out_.want_meaning) {
    const std::uint64_t digest = sink_.digest();
    out_.meaning.push_back(digest);
    if (out_.nodes.size() - run_first_ == 1) {
      out_.digests.back() = digest;
      Current().digest_known = true;
    }
  }
  Done();
}

void RootNodes::ElementStarted(bool hidden_references) {
  Begin(MarkupKind::kElement, hidden_references);
}

void RootNodes::ElementEnded(const InheritedUses& uses) {
  Finish();
  ReadNode& node = Current();
  if (!out_.keep_nodes) {
    Done();
    return;
  }
  if (!uses.uses()) {
    node.uses = ReadNode::kConflictingUses;
  } else if (!out_.uses.empty() && out_.uses[last_uses_] == *uses.uses()) {
    node.uses = last_uses_;
  } else {
    auto [found, added] =
        uses_index_.emplace(*uses.uses(), static_cast<std::uint32_t>(out_.uses.size()));
    if (added) out_.uses.push_back(*uses.uses());
    node.uses = last_uses_ = found->second;
  }
  Done();
}

// The `name` attribute of an element directly inside the root, as a lookup sees it.
void RootNodes::Key(std::string_view value, xmlDocPtr entities, std::string_view tag,
                    bool tokenized) {
  if (!out_.keep_nodes) return;
  // Most keys are written in their start tags as a lookup sees them: those are found there
  // again, which spares a large database a copy of all its names.
  // The parser hands a value over with its references as written; those are expanded below.
  if (out_.positions_known && value.find('&') == std::string_view::npos) {
    // Where the parser passed the value on from the file's bytes, it stands there as written.
    if (const std::optional<std::uint32_t> at = position_.WrittenAt(value)) {
      Current().key = *at;
      Current().key_in_text = true;
      return;
    }
    const std::size_t opening = tag.rfind('<');
    const std::optional<std::size_t> at = opening == std::string_view::npos
                                              ? std::nullopt
                                              : AttributeValueAt(tag.substr(opening), "name");
    if (at) {
      const std::string_view written = tag.substr(opening + *at);
      if (written.starts_with(value) && written.size() > value.size() &&
          written[value.size()] == tag[opening + *at - 1]) {
        Current().key = position_.InFile() - static_cast<std::uint32_t>(written.size());
        Current().key_in_text = true;
        return;
      }
    }
  }
  // The parser has folded the value as written, but not what its references stand for.
  std::optional<std::string> expanded;
  if (value.find('&') != std::string_view::npos) {
    expanded = ParsedAttributeMeaning(value, entities, key_budget_);
    if (!expanded) return;
    if (tokenized) *expanded = FoldSpaces(*expanded);
    value = *expanded;
  }
  if (out_.keys.size() + value.size() >= ReadNode::kNoKey) {
    failed_ = true;
    return;
  }
  Current().key = static_cast<std::uint32_t>(out_.keys.size());
  out_.keys.append(value);
  out_.keys.push_back('\0');
}

}  // namespace tavo::xml
