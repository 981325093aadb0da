#include "xml/internal/document.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "xml/internal/digest.h"
#include "xml/internal/entities.h"
#include "xml/internal/layout.h"

namespace tavo::xml {
namespace {

// Whether the scan found the nodes that the parser reported directly inside the root, kind by kind.
bool KindsAgree(const RootMarkup& markup, const std::vector<ReadNode>& nodes) {
  if (markup.children.size() != nodes.size()) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (markup.children[i].kind != nodes[i].kind) return false;
  }
  return true;
}

// Whether the parser stood where the scan says the root's start tag and each node other than
// text directly inside it end, and where the root ends: then the bytes of each span are that node
// exactly, as text lies between. `offset` is where the text begins in the bytes the parser read.
bool ParserAgrees(const RootMarkup& markup, const ReadResult& read, std::size_t offset) {
  if (!read.positions_known) return false;
  const std::size_t tag_end = markup.self_closing ? 2 : 1;
  if (read.root_tag_at + tag_end != markup.start_tag_end + offset ||
      read.root_end != markup.root_end + offset) {
    return false;
  }
  for (std::size_t i = 0; i < read.nodes.size(); ++i) {
    if (read.nodes[i].kind != MarkupKind::kText &&
        read.nodes[i].parsed_end != markup.children[i].end + offset) {
      return false;
    }
  }
  return true;
}

// A file as a load reads it. Its first bytes tell its encoding (EncodingOf): a file in UTF-8, or
// one whose first bytes do not tell, is kept whole, as its bytes are its text; one in another
// encoding is decoded as it is read, a chunk at a time, and its bytes are never held whole: only
// their size and digest are kept.
class LoadedFile final : public platform::FileSink {
 public:
  LoadedFile(platform::FileBytes& bytes, std::string& decoded, TextFrame& frame)
      : bytes_(bytes), decoded_(decoded), frame_(frame) {}

  void Start(const platform::FileIdentity& identity, std::size_t size) override {
    identity_ = identity;
    size_ = size;
    chunk_.reset(new char[kChunk]);
  }

  std::span<char> Room(std::size_t most) override {
    if (mode_ == Mode::kWhole) return bytes_.Room(most);
    if (mode_ == Mode::kBeginning) {
      return {chunk_.get() + held_, std::min(kBeginning - held_, most)};
    }
    return {chunk_.get(), std::min(kChunk, most)};
  }

  Status Filled(std::size_t n) override {
    if (mode_ == Mode::kWhole) return bytes_.Filled(n);
    if (mode_ == Mode::kBeginning) {
      held_ += n;
      return held_ == kBeginning ? Decide() : Status::Ok();
    }
    return Decode(std::string_view(chunk_.get(), n));
  }

  // The read is over: where the file was shorter than the bytes that tell the encoding, they are
  // all of it; the rest of the text is decoded.
  Status Finish() {
    if (mode_ == Mode::kBeginning) {
      if (Status decided = Decide(); !decided.ok()) return decided;
    }
    chunk_.reset();
    if (mode_ == Mode::kWhole) return Status::Ok();
    if (!decoder_->Finish()) return Undecodable();
    return Status::Ok();
  }

  bool kept_whole() const { return mode_ == Mode::kWhole; }
  // The bytes were found not to be text of their encoding throughout.
  bool undecodable() const { return undecodable_; }
  const std::string& encoding() const { return encoding_; }
  const platform::FileIdentity& identity() const { return identity_; }
  Document::RawBytes raw() const { return {raw_size_, raw_digest_.Value()}; }

 private:
  enum class Mode { kBeginning, kWhole, kDecoding };
  // The bytes that tell the encoding: a declaration ends well within them.
  static constexpr std::size_t kBeginning = 1 << 16;
  static constexpr std::size_t kChunk = 1 << 20;

  Status Decide() {
    const std::string_view beginning(chunk_.get(), held_);
    const std::optional<std::string> encoding = EncodingOf(beginning);
    if (!encoding || encoding->empty()) {
      mode_ = Mode::kWhole;
      bytes_.Start(identity_, size_);
      for (std::string_view rest = beginning; !rest.empty();) {
        const std::span<char> room = bytes_.Room(rest.size());
        std::copy_n(rest.data(), room.size(), room.data());
        (void)bytes_.Filled(room.size());
        rest.remove_prefix(room.size());
      }
      return Status::Ok();
    }
    mode_ = Mode::kDecoding;
    encoding_ = *encoding;
    // Room for as many bytes as the file's, as DecodeText makes, or as many more as its
    // beginning took in UTF-8, so that the text is not moved while it grows, with two copies
    // held: room that the text does not take is never touched.
    decoded_.clear();
    decoded_.reserve(size_);
    decoder_.emplace(encoding_, decoded_, frame_);
    Status decoded = Decode(beginning);
    if (decoded.ok() && decoded_.size() > held_) {
      const double grown = static_cast<double>(decoded_.size()) / static_cast<double>(held_);
      decoded_.reserve(static_cast<std::size_t>(static_cast<double>(size_) * grown) + size_ / 16);
    }
    return decoded;
  }

  Status Decode(std::string_view bytes) {
    raw_size_ += bytes.size();
    raw_digest_.Update(bytes);
    return decoder_->Add(bytes) ? Status::Ok() : Undecodable();
  }

  Status Undecodable() {
    undecodable_ = true;
    return Status::InvalidData("not " + encoding_ + " text throughout");
  }

  platform::FileBytes& bytes_;
  std::string& decoded_;
  TextFrame& frame_;
  Mode mode_ = Mode::kBeginning;
  platform::FileIdentity identity_;
  std::size_t size_ = 0;
  std::unique_ptr<char[]> chunk_;
  std::size_t held_ = 0;  // of the beginning
  std::string encoding_;
  std::optional<TextDecoder> decoder_;
  std::size_t raw_size_ = 0;
  Digest raw_digest_;
  bool undecodable_ = false;
};

// The numbers of documents: those given back first, then those never given.
struct DocumentNumbers {
  std::mutex mutex;
  std::vector<std::uint16_t> returned;
  std::size_t unused = 1;
};

DocumentNumbers& Numbers() {
  static DocumentNumbers numbers;
  return numbers;
}

}  // namespace

std::uint16_t DocumentRef::Enter(Document* document) {
  DocumentNumbers& numbers = Numbers();
  const std::lock_guard lock(numbers.mutex);
  std::uint16_t number = 0;
  if (!numbers.returned.empty()) {
    number = numbers.returned.back();
    numbers.returned.pop_back();
  } else if (numbers.unused <= kMost) {
    number = static_cast<std::uint16_t>(numbers.unused++);
  }
  if (number != 0) loaded_[number] = document;
  return number;
}

void DocumentRef::Leave(std::uint16_t number) {
  if (number == 0) return;
  DocumentNumbers& numbers = Numbers();
  const std::lock_guard lock(numbers.mutex);
  loaded_[number] = nullptr;
  numbers.returned.push_back(number);
}

Document::Document(std::shared_ptr<Engine> engine, std::string path)
    : engine_(std::move(engine)), number_(DocumentRef::Enter(this)), path_(std::move(path)) {}

Document::~Document() {
  DocumentRef::Leave(number_);
  // Everything large goes first: freed after many small nodes, each large block would make the
  // allocator consolidate all of them again.
  text_ = std::string_view();
  bytes_.Clear();
  std::string().swap(decoded_);
}

Status Document::Load(const std::shared_ptr<Engine>& engine, const char* path,
                      std::unique_ptr<Document>& loaded, const Document* moving_into) {
  auto document = std::make_unique<Document>(engine, path);
  // Its records could not name it.
  if (document->number() == 0) return Status::IoError(std::strerror(EMFILE));
  ReadResult read;
  if (Status status = document->Read(read, moving_into); !status.ok()) return status;
  if (Status status = document->FollowMarkup(read); !status.ok()) return status;
  document->Record(read);
  loaded = std::move(document);
  return Status::Ok();
}

Status Document::Read(ReadResult& read, const Document* moving_into) {
  const auto prepare = [&] {
    read = ReadResult();
    // What the elements mean where they are to go is read in the same pass, against that
    // document's declarations, as a proof would read them in their place here.
    read.want_meaning = moving_into != nullptr;
    if (moving_into != nullptr) read.compared_with = moving_into->skeleton();
    // What the nodes of a file in another encoding mean as read, which the proof of its save
    // compares with, is learned in the same pass, with its own declarations.
    read.meaning_where_converted = moving_into == nullptr;
    read.dictionary = engine_->dictionary();
  };
  prepare();
  platform::System& system = engine_->system();
  LoadedFile file(bytes_, decoded_, frame_);
  // The parser takes its input's length as an int.
  Status status = system.ReadFile(path_.c_str(), INT_MAX, file);
  if (status.ok()) status = file.Finish();
  if (!status.ok() && !file.undecodable()) return status;
  if (!file.kept_whole()) {
    if (status.ok()) {
      encoding_ = file.encoding();
      identity_ = file.identity();
      raw_ = file.raw();
      // The text is read as UTF-8, so its positions are known, and the spans are certified
      // on it as on a UTF-8 file's bytes. What its nodes mean as read is learned in the same
      // pass, as for every file in another encoding.
      read.want_meaning = true;
      if (ReadDecoded(read)) return KeepRead(read, moving_into);
    }
    // Where the text cannot be decoded or does not read, the bytes are read again and parsed as
    // they are, so that what the parser finds wrong with them is what the user hears of.
    std::string().swap(decoded_);
    frame_ = TextFrame();
    raw_ = RawBytes();
    prepare();
    if (status = system.ReadFile(path_.c_str(), INT_MAX, bytes_); !status.ok()) return status;
  }
  identity_ = bytes_.identity();
  if (status = ReadBytes(read); !status.ok()) return status;
  return KeepRead(read, moving_into);
}

bool Document::ReadDecoded(ReadResult& read) {
  // As the parser takes a file.
  if (decoded_.size() > INT_MAX) return false;
  const std::string_view decoded = decoded_;
  PieceInput input({&decoded, 1}, raw_.size);
  if (!ReadDocument(input, path_.c_str(), true, read)) return false;
  skeleton_ = std::move(read.skeleton);
  text_ = decoded.substr(frame_.byte_order_mark.size());
  return true;
}

Status Document::ReadBytes(ReadResult& read) {
  if (!ReadDocument(bytes_.view(), path_.c_str(), false, read)) {
    return Status::InvalidData(read.error);
  }
  skeleton_ = std::move(read.skeleton);
  encoding_ = read.encoding;
  const std::optional<std::string_view> text =
      DecodeText(bytes_.view(), encoding_, decoded_, frame_);
  if (!text) return Status::InvalidData("not " + encoding_ + " text throughout");
  text_ = *text;
  if (!encoding_.empty()) {
    // The decoded text is all the load keeps, as where the bytes were decoded as they were read.
    Digest digest;
    digest.Update(bytes_.view());
    raw_ = {bytes_.size(), digest.Value()};
    bytes_.Clear();
  }
  return Status::Ok();
}

Status Document::KeepRead(ReadResult& read, const Document* moving_into) {
  // Spans of the text are 32-bit offsets; a file decoded to more than that is not spliced.
  if (text_.size() >= UINT32_MAX) return Status::IoError(std::strerror(EFBIG));
  keys_ = std::move(read.keys);
  uses_ = std::move(read.uses);
  if (moving_into == nullptr && read.want_meaning) KeepReadMeaning(read);
  if (moving_into != nullptr) {
    learned_for_ = read.compared_with;
    learned_ = std::move(read.digests);
    learned_known_.reserve(read.nodes.size());
    for (const ReadNode& node : read.nodes) learned_known_.push_back(node.digest_known);
  }
  return Status::Ok();
}

Status Document::FollowMarkup(const ReadResult& read) {
  // Where the parser read the text as it is (a UTF-8 file's bytes, or the decoded text of one in
  // another encoding), the scan takes the elements to end where the parser reported them, and the
  // spans are certified where all else it reported agrees; else, or where they do not, the scan
  // reads every element through.
  const std::size_t offset = frame_.byte_order_mark.size();
  std::optional<RootMarkup> markup;
  if (read.positions_known) {
    std::vector<std::size_t> element_ends;
    for (const ReadNode& node : read.nodes) {
      if (node.kind == MarkupKind::kElement) element_ends.push_back(node.parsed_end - offset);
    }
    markup = ScanRootMarkup(text_, element_ends);
    spans_certified_ =
        markup && KindsAgree(*markup, read.nodes) && ParserAgrees(*markup, read, offset);
  }
  if (!spans_certified_) markup = ScanRootMarkup(text_);
  if (!markup || !KindsAgree(*markup, read.nodes)) {
    return Status::InvalidData("the file's markup could not be followed");
  }
  // Each node begins where the one before it ended, and the last ends the content. Where each
  // begins is all the records keep of the spans: the spans go before the records are made, so
  // that the two are never held at once.
  std::vector<std::uint32_t> begins;
  begins.reserve(markup->children.size());
  std::size_t cursor = markup->start_tag_end;
  for (const MarkupSpan& span : markup->children) {
    if (span.begin != cursor) return Status::InvalidData("the file's markup could not be followed");
    begins.push_back(static_cast<std::uint32_t>(span.begin));
    cursor = span.end;
  }
  if (!markup->children.empty() && cursor != markup->content_end) {
    return Status::InvalidData("the file's markup could not be followed");
  }
  root_begin_ = markup->root_begin;
  start_tag_end_ = markup->start_tag_end;
  content_end_ = markup->content_end;
  root_end_ = markup->root_end;
  root_self_closing_ = markup->self_closing;
  markup.reset();
  loaded_.resize(begins.size());
  for (std::size_t i = 0; i < loaded_.size(); ++i) loaded_[i].begin = begins[i];
  return Status::Ok();
}

void Document::Record(const ReadResult& read) {
  const LineEnds line_ends = LearnLineEnds(text_);
  line_end_ = line_ends.line_end;
  one_line_ = line_ends.one_line;
  preserve_space_ = xmlNodeGetSpacePreserve(RootNode()) == 1;
  attribute_budget_ = ExpansionBudget(text_.size());
  // References to one entity are judged once.
  std::unordered_map<xmlEntityPtr, bool> edged_by_markup;
  RootChild* previous = nullptr;
  for (std::size_t i = 0; i < read.nodes.size(); ++i) {
    const ReadNode& node = read.nodes[i];
    RootChild& child = loaded_[i];
    child.prev = previous;
    if (previous != nullptr) previous->next = &child;
    previous = &child;
    child.origin = this;
    child.kind = node.kind;
    child.key = node.key;
    if (node.key_in_text) {
      child.key -= static_cast<std::uint32_t>(frame_.byte_order_mark.size());
      child.key_in_text = true;
    }
    child.uses = node.uses;
    child.whitespace_only = node.kind == MarkupKind::kText && node.whitespace_only;
    child.has_references = node.has_references;
    if (node.kind == MarkupKind::kEntityReference) {
      const xmlEntityPtr entity = ReferredEntity(child);
      if (entity != nullptr) {
        const auto [judged, added] = edged_by_markup.emplace(entity, false);
        if (added) judged->second = EdgedByMarkup(entity);
        child.edged_by_markup = judged->second;
      }
    }
    child.declared_attributes = node.declared_attributes;
    child.namespace_fault = node.namespace_fault;
    child.namespace_references = node.namespace_references;
    if (node.kind == MarkupKind::kText
            ? !node.whitespace_only
            : node.kind == MarkupKind::kCData || node.kind == MarkupKind::kEntityReference) {
      holds_text_ = true;
    }
  }
  if (!loaded_.empty()) {
    first_ = &loaded_.front();
    last_ = &loaded_.back();
  }
}

xmlEntityPtr Document::ReferredEntity(const RootChild& reference) const {
  const std::string_view span = Span(reference);
  const std::string name(span.substr(1, span.size() - 2));
  return KnownEntity(skeleton_.get(), reinterpret_cast<const xmlChar*>(name.c_str()));
}

std::optional<std::uint64_t> Document::Learned(const RootChild& element, xmlDocPtr saved) const {
  if (learned_for_ == nullptr || saved != learned_for_ || element.made ||
      element.kind != MarkupKind::kElement || element.origin != this) {
    return std::nullopt;
  }
  const std::size_t index = static_cast<std::size_t>(&element - loaded_.data());
  if (index >= learned_.size() || !learned_known_[index]) return std::nullopt;
  return learned_[index];
}

void Document::KeepReadMeaning(ReadResult& read) {
  ReadMeaning meaning;
  meaning.digests = std::move(read.digests);
  meaning.known.reserve(read.nodes.size());
  for (const ReadNode& node : read.nodes) meaning.known.push_back(node.digest_known);
  read_meaning_ = std::move(meaning);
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

namespace {

xmlNodePtr ElementOf(const DocPtr& tree) {
  return tree != nullptr ? xmlDocGetRootElement(tree.get())->children : nullptr;
}

// The tree of a child read where it was read: after the same declarations, inside the same root.
// Null where that is not one element.
DocPtr ParseChildTree(const RootChild* child) {
  const Document& origin = *child->origin;
  std::string text(origin.text().substr(0, origin.root_begin()));
  text += origin.RootOpening();
  text += origin.Span(*child);
  text += origin.RootClosing();
  DocPtr tree = ParseTree(text, origin.engine().dictionary());
  const xmlNodePtr node = ElementOf(tree);
  if (node == nullptr || node->type != XML_ELEMENT_NODE || node->next != nullptr) tree.reset();
  return tree;
}

}  // namespace

xmlNodePtr TreeOf(const RootChild* child) {
  if (child->kind != MarkupKind::kElement || child->made) return nullptr;
  auto& trees = child->origin->set()->trees;
  auto found = trees.find(child);
  if (found == trees.end()) found = trees.emplace(child, ParseChildTree(child)).first;
  return ElementOf(found->second);
}

xmlNodePtr TreeFor(const RootChild* child, DocPtr& owned) {
  if (child->kind != MarkupKind::kElement || child->made) return nullptr;
  const auto& trees = child->origin->set()->trees;
  if (const auto found = trees.find(child); found != trees.end()) return ElementOf(found->second);
  owned = ParseChildTree(child);
  return ElementOf(owned);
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

Document* LoadDocument(const std::shared_ptr<Engine>& engine, const char* path, Status& status,
                       const Document* moving_into) {
  if (path == nullptr) {
    status = Status::IoError("");
    return nullptr;
  }
  std::unique_ptr<Document> document;
  status = Document::Load(engine, path, document, moving_into);
  if (!status.ok()) return nullptr;
  auto* set = new DocumentSet();
  set->leave_to_exit = engine->leave_documents_to_exit();
  document->set_set(set);
  set->documents.push_back(std::move(document));
  return set->documents.back().get();
}

}  // namespace tavo::xml
