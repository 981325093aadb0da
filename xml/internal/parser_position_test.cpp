#include "xml/internal/parser_position.h"

#include <libxml/SAX2.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "xml/internal/document_reader.h"
#include "xml/internal/libxml_text.h"

namespace tavo::xml {
namespace {

// Follows a parse as the reader does: after each event of the document, what follows begins
// where the parser stands; notes where each event left the parser, and, at each lookup of an
// entity, whether the parser stood in a start tag.
class Follower {
 public:
  explicit Follower(xmlParserCtxtPtr ctxt) : position_(ctxt) {
    ctxt->_private = this;
    xmlSAXHandler* sax = ctxt->sax;
    sax->startElementNs = StartElement;
    sax->endElementNs = EndElement;
    sax->characters = Characters;
    sax->comment = Comment;
    get_entity_ = sax->getEntity;
    sax->getEntity = GetEntity;
  }

  struct Event {
    std::string what;
    std::uint32_t at;   // InFile() once the event is over
    std::string since;  // SinceEvent() then
  };
  std::vector<Event> events;
  // At each lookup of an entity, and at each event; a value that repeats is noted once.
  std::vector<bool> in_start_tag;
  std::vector<bool> in_file_bytes;

 private:
  static Follower& Of(void* ctx) {
    return *static_cast<Follower*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  }
  static void Note(std::vector<bool>& values, bool value) {
    if (values.empty() || values.back() != value) values.push_back(value);
  }
  void Ended(std::string what) {
    Note(in_file_bytes, position_.InFileBytes());
    events.push_back({std::move(what), position_.InFile(), std::string(position_.SinceEvent())});
    position_.EventEnded();
  }
  static void StartElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                           const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                           int attribute_count, int defaulted, const xmlChar** attributes) {
    xmlSAX2StartElementNs(ctx, local, prefix, uri, namespace_count, namespaces, attribute_count,
                          defaulted, attributes);
    Of(ctx).Ended("<" + std::string(View(local)));
  }
  static void EndElement(void* ctx, const xmlChar* local, const xmlChar* prefix,
                         const xmlChar* uri) {
    xmlSAX2EndElementNs(ctx, local, prefix, uri);
    Of(ctx).Ended("</" + std::string(View(local)));
  }
  static void Characters(void* ctx, const xmlChar* text, int length) {
    xmlSAX2Characters(ctx, text, length);
    Of(ctx).Ended(std::string(reinterpret_cast<const char*>(text), length));
  }
  static void Comment(void* ctx, const xmlChar* text) {
    xmlSAX2Comment(ctx, text);
    Of(ctx).Ended("<!--");
  }
  static xmlEntityPtr GetEntity(void* ctx, const xmlChar* name) {
    Follower& follower = Of(ctx);
    Note(follower.in_start_tag, follower.position_.InStartTag());
    return follower.get_entity_(ctx, name);
  }

  ParserPosition position_;
  getEntitySAXFunc get_entity_ = nullptr;
};

// What the reader learns of the nodes inside the root: where each element and comment ends, and
// at each start tag, the tag with its attributes as written.
TEST(ParserPositionTest, EachNodeEndsWhereItsMarkupDoes) {
  // Past what the parser keeps of the input as it goes on.
  const std::string comment = "<!--" + std::string(100'000, 'c') + "-->";
  const std::string text = "<r><a x='1'>t</a>" + comment + "<b y=\"2\"/>\n</r>";
  const ParserPtr parser = NewParserContext();
  ASSERT_NE(parser, nullptr);
  Follower follower(parser.get());
  ASSERT_NE(ParseWith(parser.get(), text), nullptr);
  auto after = [&](std::string_view markup) {
    return static_cast<std::uint32_t>(text.find(markup) + markup.size());
  };
  std::vector<std::pair<std::string, std::uint32_t>> ends;
  std::vector<std::string> tags;
  for (const Follower::Event& event : follower.events) {
    if (event.what.starts_with("</") || event.what == "<!--") {
      ends.emplace_back(event.what, event.at);
    } else if (event.what.starts_with("<")) {
      tags.push_back(event.since);
    }
  }
  EXPECT_EQ(ends,
            (std::vector<std::pair<std::string, std::uint32_t>>{{"</a", after("</a>")},
                                                                {"<!--", after(comment)},
                                                                {"</b", after("<b y=\"2\"/>")},
                                                                {"</r", after("</r>")}}));
  ASSERT_EQ(tags.size(), 3u);
  EXPECT_NE(tags[1].find("<a x='1'"), std::string::npos) << tags[1];
  EXPECT_NE(tags[2].find("<b y=\"2\""), std::string::npos) << tags[2];
  EXPECT_EQ(follower.in_file_bytes, std::vector<bool>{true});
}

// A reference in an attribute value is looked up while the start tag is read; one in content
// after the event before it.
TEST(ParserPositionTest, ReferencesInAStartTagAreToldFromThoseInContent) {
  const ParserPtr parser = NewParserContext();
  ASSERT_NE(parser, nullptr);
  Follower follower(parser.get());
  ASSERT_NE(ParseWith(parser.get(),
                      "<!DOCTYPE r [<!ENTITY e 'v'>]>"
                      "<r>&e;<b c='x&e;'/>x&e;<c d='&e;'>&e;</c></r>"),
            nullptr);
  EXPECT_EQ(follower.in_start_tag, (std::vector<bool>{false, true, false, true, false}));
}

// Where the parser reads text it converted, its positions are no offsets in the file.
TEST(ParserPositionTest, ConvertedTextHasNoOffsetsInTheFile) {
  const std::string utf16("\xFF\xFE<\0r\0>\0t\0<\0/\0r\0>\0", 18);
  const ParserPtr parser = NewParserContext();
  ASSERT_NE(parser, nullptr);
  Follower follower(parser.get());
  const DocPtr doc(xmlCtxtReadMemory(parser.get(), utf16.data(), static_cast<int>(utf16.size()),
                                     nullptr, nullptr, kParseOptions));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(follower.in_file_bytes, std::vector<bool>{false});
  for (const Follower::Event& event : follower.events) EXPECT_EQ(event.at, 0u) << event.what;
}

}  // namespace
}  // namespace tavo::xml
