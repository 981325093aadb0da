#include "xml/internal/document.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "xml/internal/entities.h"
#include "xml/internal/layout.h"

namespace tavo::xml {
namespace {

bool KindsAgree(const RootMarkup& markup, const std::vector<ReadNode>& nodes) {
  if (markup.children.size() != nodes.size()) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (markup.children[i].kind != nodes[i].kind) return false;
  }
  return true;
}

// The spans of the root and of each node directly inside it, from where the parser reported
// them: a node other than text ends where the parser stood when it reported it, and begins at
// the first '<' after what came before (text holds none), a reference at the last '&' before
// its end; text fills what lies between. Nothing where the bytes do not bear that out.
std::optional<RootMarkup> SpansFromParser(std::string_view text, std::size_t offset,
                                          const ReadResult& read) {
  auto at = [offset](std::uint32_t position) -> std::size_t { return position - offset; };
  if (read.root_tag_at < offset || read.root_end < read.root_tag_at) return std::nullopt;
  RootMarkup markup;
  markup.root_end = at(read.root_end);
  const std::size_t tag_at = at(read.root_tag_at);
  markup.root_begin = text.rfind('<', tag_at);
  if (markup.root_begin == std::string_view::npos || markup.root_end > text.size()) {
    return std::nullopt;
  }
  markup.self_closing = text.substr(tag_at, 2) == "/>";
  if (markup.self_closing) {
    if (!read.nodes.empty() || markup.root_end != tag_at + 2) return std::nullopt;
    markup.start_tag_end = markup.content_end = markup.root_end;
    return markup;
  }
  if (text.substr(tag_at, 1) != ">") return std::nullopt;
  markup.start_tag_end = tag_at + 1;
  markup.content_end = text.rfind("</", markup.root_end);
  if (markup.content_end == std::string_view::npos || markup.content_end < markup.start_tag_end) {
    return std::nullopt;
  }
  std::size_t cursor = markup.start_tag_end;
  markup.children.reserve(read.nodes.size());
  for (const ReadNode& node : read.nodes) {
    if (node.kind == MarkupKind::kText) {
      markup.children.push_back({node.kind, cursor, cursor});
      continue;
    }
    const std::size_t end = at(node.parsed_end);
    const std::size_t begin = node.kind == MarkupKind::kEntityReference ? text.rfind('&', end - 1)
                                                                        : text.find('<', cursor);
    if (begin == std::string_view::npos || begin < cursor || end <= begin ||
        end > markup.content_end) {
      return std::nullopt;
    }
    if (!markup.children.empty() && markup.children.back().kind == MarkupKind::kText &&
        markup.children.back().end == markup.children.back().begin) {
      markup.children.back().end = begin;
    } else if (begin != cursor) {
      return std::nullopt;
    }
    markup.children.push_back({node.kind, begin, end});
    cursor = end;
  }
  if (!markup.children.empty() && markup.children.back().kind == MarkupKind::kText &&
      markup.children.back().end == markup.children.back().begin) {
    markup.children.back().end = markup.content_end;
  } else if (cursor != markup.content_end) {
    return std::nullopt;
  }
  for (const MarkupSpan& span : markup.children) {
    if (span.kind == MarkupKind::kText && span.begin == span.end) return std::nullopt;
  }
  return markup;
}

}  // namespace

Document::Document(std::shared_ptr<Engine> engine, std::string path)
    : engine_(std::move(engine)), path_(std::move(path)) {}

Document::~Document() {
  // Everything large goes first: freed after many small nodes, each large block would make the
  // allocator consolidate all of them again.
  text_ = std::string_view();
  std::string().swap(bytes_);
  std::string().swap(decoded_);
}

Status Document::Load(const std::shared_ptr<Engine>& engine, const char* path,
                      std::unique_ptr<Document>& loaded) {
  auto document = std::make_unique<Document>(engine, path);
  Document& d = *document;
  // The parser takes its input's length as an int.
  if (Status read = engine->system().ReadFile(path, INT_MAX, d.bytes_, d.identity_); !read.ok()) {
    return read;
  }
  ReadResult read;
  read.want_meaning = false;
  read.dictionary = engine->dictionary();
  if (!ReadDocument(d.bytes_, path, false, read)) return Status::InvalidData(read.error);
  d.skeleton_ = std::move(read.skeleton);
  d.encoding_ = read.encoding;
  const std::optional<std::string_view> text =
      DecodeText(d.bytes_, d.encoding_, d.decoded_, d.frame_);
  if (!text) return Status::InvalidData("not " + d.encoding_ + " text throughout");
  d.text_ = *text;
  // Spans of the text are 32-bit offsets; a file decoded to more than that is not spliced.
  if (d.text_.size() >= UINT32_MAX) return Status::IoError(std::strerror(EFBIG));
  // Where the parser says where each node stands, that is where it stands; elsewhere the scan
  // finds the boundaries, and the kinds of nodes must agree.
  std::optional<RootMarkup> markup;
  if (d.encoding_.empty() && read.positions_known) {
    markup = SpansFromParser(d.text_, d.frame_.byte_order_mark.size(), read);
    d.spans_certified_ = markup.has_value();
  }
  if (!markup) {
    markup = ScanRootMarkup(d.text_);
    if (markup && !KindsAgree(*markup, read.nodes)) markup.reset();
  }
  if (!markup) return Status::InvalidData("the file's markup could not be followed");
  const LineEnds line_ends = LearnLineEnds(d.text_);
  d.line_end_ = line_ends.line_end;
  d.one_line_ = line_ends.one_line;
  d.root_begin_ = markup->root_begin;
  d.start_tag_end_ = markup->start_tag_end;
  d.content_end_ = markup->content_end;
  d.root_end_ = markup->root_end;
  d.root_self_closing_ = markup->self_closing;
  d.root_start_ = read.root_start;
  d.keys_ = std::move(read.keys);
  d.uses_ = std::move(read.uses);
  d.preserve_space_ = xmlNodeGetSpacePreserve(d.RootNode()) == 1;
  d.attribute_budget_ = ExpansionBudget(d.text_.size());
  // Each node begins where the one before it ended, and the last ends the content.
  std::size_t cursor = markup->start_tag_end;
  for (const MarkupSpan& span : markup->children) {
    if (span.begin != cursor) return Status::InvalidData("the file's markup could not be followed");
    cursor = span.end;
  }
  if (!markup->children.empty() && cursor != markup->content_end) {
    return Status::InvalidData("the file's markup could not be followed");
  }
  d.loaded_.resize(read.nodes.size());
  // References to one entity are judged once.
  std::unordered_map<xmlEntityPtr, bool> edged_by_markup;
  RootChild* previous = nullptr;
  for (std::size_t i = 0; i < read.nodes.size(); ++i) {
    const ReadNode& node = read.nodes[i];
    RootChild& child = d.loaded_[i];
    child.prev = previous;
    if (previous != nullptr) previous->next = &child;
    previous = &child;
    child.origin = &d;
    child.kind = node.kind;
    child.begin = static_cast<std::uint32_t>(markup->children[i].begin);
    child.key = node.key;
    if (node.key_in_text) {
      child.key -= static_cast<std::uint32_t>(d.frame_.byte_order_mark.size());
      child.key_in_text = true;
    }
    child.uses = node.uses;
    child.whitespace_only = node.kind == MarkupKind::kText && node.whitespace_only;
    child.has_references = node.has_references;
    if (node.kind == MarkupKind::kEntityReference) {
      const MarkupSpan& span = markup->children[i];
      const std::string name(d.text_.substr(span.begin + 1, span.end - span.begin - 2));
      const xmlEntityPtr entity =
          KnownEntity(d.skeleton_.get(), reinterpret_cast<const xmlChar*>(name.c_str()));
      if (entity != nullptr) {
        const auto [judged, added] = edged_by_markup.emplace(entity, false);
        if (added) judged->second = EdgedByMarkup(entity);
        child.edged_by_markup = judged->second;
      }
    }
    child.declared_attributes = node.declared_attributes;
    child.unbound_prefix = node.unbound_prefix;
    child.repeated_attribute = node.repeated_attribute;
    child.namespace_references = node.namespace_references;
    if (node.kind == MarkupKind::kText
            ? !node.whitespace_only
            : node.kind == MarkupKind::kCData || node.kind == MarkupKind::kEntityReference) {
      d.holds_text_ = true;
    }
  }
  if (!d.loaded_.empty()) {
    d.first_ = &d.loaded_.front();
    d.last_ = &d.loaded_.back();
  }
  loaded = std::move(document);
  return Status::Ok();
}

std::string_view Document::Span(const RootChild& child) const {
  if (child.made) return made_texts_[child.begin];
  const std::size_t index = static_cast<std::size_t>(&child - loaded_.data());
  const std::size_t end = index + 1 < loaded_.size() ? loaded_[index + 1].begin : content_end_;
  return text_.substr(child.begin, end - child.begin);
}

std::string Document::RootOpening() const {
  const std::string_view start = text_.substr(root_begin_, start_tag_end_ - root_begin_);
  if (!root_self_closing_) return std::string(start);
  return std::string(start.substr(0, start.size() - 2)) + ">";
}

std::string Document::RootClosing() const {
  if (!root_self_closing_) return std::string(text_.substr(content_end_, root_end_ - content_end_));
  return "</" + QualifiedName(RootNode()) + ">";
}

std::size_t DocumentSet::TextBytes() const {
  std::size_t bytes = 0;
  for (const auto& document : documents) bytes += document->text().size();
  return bytes;
}

Document* HomeOf(const RootChild* child) {
  const auto held = child->origin->set()->held.find(child);
  return held != child->origin->set()->held.end() ? held->second.home : nullptr;
}

xmlNodePtr TreeOf(const RootChild* child) {
  if (child->kind != MarkupKind::kElement || child->made) return nullptr;
  const Document& origin = *child->origin;
  auto& trees = origin.set()->trees;
  auto found = trees.find(child);
  if (found == trees.end()) {
    // Read where it was read: after the same declarations, inside the same root.
    std::string text(origin.text().substr(0, origin.root_begin()));
    text += origin.RootOpening();
    text += origin.Span(*child);
    text += origin.RootClosing();
    DocPtr tree = ParseTree(text, origin.engine().dictionary());
    const xmlNodePtr node = tree != nullptr ? xmlDocGetRootElement(tree.get())->children : nullptr;
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->next != nullptr) tree.reset();
    found = trees.emplace(child, std::move(tree)).first;
  }
  return found->second != nullptr ? xmlDocGetRootElement(found->second.get())->children : nullptr;
}

std::string QualifiedName(xmlNodePtr element) {
  std::string name;
  if (element->ns != nullptr && element->ns->prefix != nullptr) {
    name = reinterpret_cast<const char*>(element->ns->prefix);
    name += ':';
  }
  name += reinterpret_cast<const char*>(element->name);
  return name;
}

DocumentSet* JoinSets(DocumentSet* a, DocumentSet* b) {
  if (a == b) return a;
  if (a->documents.size() < b->documents.size()) std::swap(a, b);
  for (auto& document : b->documents) {
    document->set_set(a);
    a->documents.push_back(std::move(document));
  }
  a->held.merge(b->held);
  a->trees.merge(b->trees);
  a->handles += b->handles;
  a->leave_to_exit = a->leave_to_exit && b->leave_to_exit;
  b->documents.clear();
  delete b;
  return a;
}

void AddHandle(Document* document, RootChild* child, Document* home) {
  DocumentSet* set = document->set();
  ++set->handles;
  if (child == nullptr) return;
  DocumentSet::Held& held = set->held[child];
  ++held.handles;
  held.home = home;
  child->held = true;
}

void DropHandle(Document* document, RootChild* child) {
  DocumentSet* set = document->set();
  if (child != nullptr) {
    const auto held = set->held.find(child);
    if (--held->second.handles == 0) {
      set->held.erase(held);
      child->held = false;
    }
  }
  if (--set->handles == 0 && !set->leave_to_exit) delete set;
}

Document* LoadDocument(const std::shared_ptr<Engine>& engine, const char* path, Status& status) {
  if (path == nullptr) {
    status = Status::IoError("");
    return nullptr;
  }
  std::unique_ptr<Document> document;
  status = Document::Load(engine, path, document);
  if (!status.ok()) return nullptr;
  auto* set = new DocumentSet();
  set->leave_to_exit = engine->leave_documents_to_exit();
  document->set_set(set);
  set->documents.push_back(std::move(document));
  return set->documents.back().get();
}

}  // namespace tavo::xml
