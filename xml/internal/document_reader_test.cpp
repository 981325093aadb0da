#include "xml/internal/document_reader.h"

#include <libxml/entities.h>
#include <libxml/valid.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "xml/xml_runtime.h"

namespace tavo::xml {
namespace {

// One node as it may stand directly inside a root, and what the reader must tell of it.
struct Piece {
  std::string text;
  MarkupKind kind;
  bool whitespace = false;  // text of whitespace only
  bool references = false;  // refers to an entity other than a predefined one
  std::size_t tag_end = 0;  // for an element: where its start tag's ">" or "/>" stands
};

std::vector<Piece> Pieces(bool external) {
  std::vector<Piece> pieces = {
      {"<Project name=\"a\"/>", MarkupKind::kElement, false, false, 17},
      {"<x a='>'>t<y/></x>", MarkupKind::kElement, false, false, 8},
      {"text", MarkupKind::kText},
      {"\n  ", MarkupKind::kText, true},
      {"&#32;", MarkupKind::kText, true},
      {"&amp;", MarkupKind::kText},
      {"<!-- c<d -->", MarkupKind::kComment},
      {"<?pi <d?>", MarkupKind::kProcessingInstruction},
      {"<![CDATA[<d]]>", MarkupKind::kCData},
      {"<![CDATA[]]>", MarkupKind::kCData},
      {"&m;", MarkupKind::kEntityReference, false, true},
      {"&t;", MarkupKind::kEntityReference, false, true},
  };
  if (external) {
    pieces.push_back({"&u;", MarkupKind::kEntityReference, false, true});
    pieces.push_back({"<s a=\"&u;\"/>", MarkupKind::kElement, false, true, 10});
  }
  return pieces;
}

// What the reader reports for a sequence of pieces: adjacent text is one node, and so are
// adjacent CDATA sections.
struct Expected {
  MarkupKind kind;
  bool whitespace;
  bool references;
  std::size_t end;      // one past the node in the document
  std::size_t tag_end;  // where an element's start tag closes
};

std::vector<Expected> Expect(const std::vector<const Piece*>& sequence, std::size_t offset) {
  std::vector<Expected> nodes;
  bool merging = false;
  for (const Piece* piece : sequence) {
    offset += piece->text.size();
    const bool runs_on = piece->kind == MarkupKind::kText || piece->kind == MarkupKind::kCData;
    if (runs_on && merging && nodes.back().kind == piece->kind) {
      nodes.back().whitespace = nodes.back().whitespace && piece->whitespace;
      nodes.back().end = offset;
      continue;
    }
    nodes.push_back({piece->kind, piece->whitespace, piece->references, offset,
                     offset - piece->text.size() + piece->tag_end});
    merging = runs_on;
  }
  return nodes;
}

// ASCII text as UTF-16LE with a byte-order mark, which the parser converts as it reads.
std::string Utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// Every sequence of up to three nodes of every kind: the kind of each node, whether it is
// whitespace or refers to an entity, and in a UTF-8 file, whose positions the parser gives,
// where it ends.
TEST(DocumentReaderTest, EverySequenceOfNodesDirectlyInsideTheRoot) {
  for (const bool utf16 : {false, true}) {
    for (const bool external : {false, true}) {
      const std::string prolog = std::string("<!DOCTYPE r") +
                                 (external ? " SYSTEM 'absent.dtd'" : "") +
                                 " [<!ENTITY m '<i>m</i>'><!ENTITY t 'plain'>]>";
      const std::vector<Piece> pieces = Pieces(external);
      std::vector<std::vector<const Piece*>> sequences = {{}};
      for (std::size_t begin = 0, length = 0; length < 3; ++length) {
        const std::size_t end = sequences.size();
        for (std::size_t i = begin; i < end; ++i) {
          for (const Piece& piece : pieces) {
            sequences.push_back(sequences[i]);
            sequences.back().push_back(&piece);
          }
        }
        begin = end;
      }
      for (const auto& sequence : sequences) {
        std::string document = prolog + "<r>";
        const std::size_t content = document.size();
        for (const Piece* piece : sequence) document += piece->text;
        document += "</r>";
        ReadResult read;
        ASSERT_TRUE(ReadDocument(utf16 ? Utf16(document) : document, "doc.xml", false, read))
            << document << read.error;
        ASSERT_EQ(read.positions_known, !utf16);
        const std::vector<Expected> expected = Expect(sequence, content);
        ASSERT_EQ(read.nodes.size(), expected.size()) << document;
        for (std::size_t i = 0; i < expected.size(); ++i) {
          const ReadNode& node = read.nodes[i];
          const Expected& want = expected[i];
          EXPECT_EQ(node.kind, want.kind) << document << " #" << i;
          if (want.kind == MarkupKind::kText) {
            EXPECT_EQ(node.whitespace_only, want.whitespace) << document << " #" << i;
          } else if (!utf16) {
            EXPECT_EQ(node.parsed_end, want.end) << document << " #" << i;
          }
          if (want.kind != MarkupKind::kText && want.kind != MarkupKind::kCData) {
            EXPECT_EQ(node.has_references, want.references) << document << " #" << i;
          }
        }
        if (!utf16) {
          EXPECT_EQ(read.root_end, document.size()) << document;
        }
      }
    }
  }
}

// Every parser made here takes the internal subset alike: what follows a reference to a
// parameter entity that is never read declares nothing, unless the document is standalone.
TEST(DocumentReaderTest, DeclarationsAfterAnUnreadParameterEntityAreNotTaken) {
  struct Subset {
    std::string prolog;
    bool declared;  // whether the entity and the attribute after the reference are declared
  };
  const std::string after = "<!ENTITY e 'v'><!ATTLIST r xmlns CDATA 'urn:d'>";
  const std::string external = "<!ENTITY % x SYSTEM 'x.dtd'> %x;";
  for (const Subset& subset : std::vector<Subset>{
           {"<!DOCTYPE r [" + after + "]>", true},
           {"<!DOCTYPE r [" + external + after + "]>", false},
           {"<!DOCTYPE r [%undeclared;" + after + "]>", false},
           {"<!DOCTYPE r [<!ENTITY % p ''>%p;" + after + "]>", true},
           {"<?xml version='1.0' standalone='yes'?><!DOCTYPE r [" + external + after + "]>",
            true}}) {
    const std::string document = subset.prolog + "<r>&e;</r>";
    ReadResult read;
    ASSERT_TRUE(ReadDocument(document, "doc.xml", false, read)) << document << read.error;
    const DocPtr tree = ParseTree(document);
    ASSERT_NE(tree, nullptr) << document;
    for (const xmlDocPtr doc : {read.skeleton.get(), tree.get()}) {
      EXPECT_EQ(xmlGetDocEntity(doc, BAD_CAST "e") != nullptr, subset.declared) << document;
      EXPECT_EQ(
          xmlGetDtdQAttrDesc(doc->intSubset, BAD_CAST "r", BAD_CAST "xmlns", nullptr) != nullptr,
          subset.declared)
          << document;
    }
    // Nor does the parser apply a default from there itself.
    EXPECT_EQ(xmlDocGetRootElement(read.skeleton.get())->ns != nullptr, subset.declared)
        << document;
  }
}

}  // namespace
}  // namespace tavo::xml
