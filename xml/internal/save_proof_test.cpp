#include "xml/internal/save_proof.h"

#include <deque>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "tests/xml_fixture.h"
#include "xml/internal/document.h"
#include "xml/internal/splice_writer.h"
#include "xml/xml_runtime.h"

namespace tavo::xml {
namespace {

class SaveProofTest : public testing::XmlTest {
 protected:
  // The target with one project removed and the source's project moved in, spliced.
  Document& Edited() {
    target_ = Load(
        "<!DOCTYPE db [<!ENTITY v 'kept'>]>\n<db xmlns:p='urn:p'>\n"
        "  <Project name='a'/>\n  <Project name='b'>&v;</Project>\n</db>\n",
        "t.xml");
    source_ = Load("<s xmlns:p='urn:p'><Project name='c' p:k='1'><p:f/></Project></s>", "s.xml");
    target_.AppendChild(source_.FirstChildElement());
    target_.FindChildProject("a").DetachFromParent();
    Document& document = *ElementAccess::DocumentOf(target_);
    EXPECT_TRUE(Splice(document, pieces_, map_).ok());
    return document;
  }

  // The pieces with the first `from` in a piece that is not the target's own text made `to`.
  std::vector<std::string_view> Tampered(const Document& document, const std::string& from,
                                         const std::string& to) {
    std::vector<std::string_view> pieces(pieces_.view().begin(), pieces_.view().end());
    for (std::string_view& piece : pieces) {
      const bool own = piece.data() >= document.text().data() &&
                       piece.data() < document.text().data() + document.text().size();
      const std::size_t at = piece.find(from);
      if (own || at == std::string_view::npos) continue;
      std::string& copy = kept_.emplace_back(piece);
      copy.replace(at, from.size(), to);
      piece = copy;
      break;
    }
    return pieces;
  }

  CXmlElement target_, source_;
  Pieces pieces_;
  SpliceMap map_;
  Digests digests_;
  std::deque<std::string> kept_;
};

TEST_F(SaveProofTest, ProvesTheSpliceAndRefusesWhatItDidNotWrite) {
  Document& document = Edited();
  EXPECT_EQ(pieces_.Joined(),
            "<!DOCTYPE db [<!ENTITY v 'kept'>]>\n<db xmlns:p='urn:p'>\n"
            "  <Project name='b'>&v;</Project>\n  <Project name='c' p:k='1'><p:f/></Project>\n"
            "</db>\n");
  EXPECT_TRUE(ProveSplice(document, pieces_.view(), map_, digests_));
  EXPECT_TRUE(ProveSaved(document, pieces_.view()));
  struct Case {
    const char* fault;
    std::string from, to;
    bool proven;
  };
  const Case cases[] = {
      {"the same bytes in another place", "<p:f/>", "<p:f/>", true},
      {"a moved attribute's value", "p:k='1'", "p:k='2'", false},
      {"a moved element's name", "<p:f/>", "<p:g/>", false},
      {"layout that opens markup", "\n  ", "\n <", false},
      {"a moved element's namespace", "p:k='1'><p:f/>", "p:k='1'><f  />", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> tampered = Tampered(document, c.from, c.to);
    EXPECT_EQ(ProveSplice(document, tampered, map_, digests_), c.proven) << c.fault;
    EXPECT_EQ(ProveSaved(document, tampered), c.proven) << c.fault;
  }
  // A node the splice took from the target's own text must be those very bytes, and the prolog
  // and the root's tags, which give every node its meaning, what was read.
  for (const auto& [from, to, proven] :
       {std::tuple{"<Project name='b'>", "<Project name='b'>", false},
        std::tuple{"'kept'", "'kept'", true}, std::tuple{"'kept'", "'lost'", false}}) {
    std::vector<std::string_view> copied(pieces_.view().begin(), pieces_.view().end());
    for (std::string_view& piece : copied) {
      const std::size_t at = piece.find(from);
      if (at == std::string_view::npos) continue;
      std::string& copy = kept_.emplace_back(piece);
      copy.replace(at, std::string_view(from).size(), to);
      piece = copy;
      break;
    }
    EXPECT_EQ(ProveSplice(document, copied, map_, digests_), proven) << from << " -> " << to;
  }
}

TEST_F(SaveProofTest, RefusesAMovedNodeThatMeantSomethingElseWhereItWasRead) {
  Document& document = Edited();
  Digests digests;
  for (const RootChild* record = document.first(); record != nullptr; record = record->next) {
    if (record->origin != &document) digests[record] = 0;
  }
  EXPECT_FALSE(ProveSplice(document, pieces_.view(), map_, digests));
}

}  // namespace
}  // namespace tavo::xml
