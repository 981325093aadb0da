#include "xml/internal/save_proof.h"

#include <deque>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/random_edits.h"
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

  // The pieces with the first `from` made `to`: in a piece of the target's own text where
  // `own`, else in one that is not.
  std::vector<std::string_view> Tampered(const Document& document, const std::string& from,
                                         const std::string& to, bool own) {
    std::vector<std::string_view> pieces(pieces_.view().begin(), pieces_.view().end());
    for (std::string_view& piece : pieces) {
      const bool in_text = piece.data() >= document.text().data() &&
                           piece.data() < document.text().data() + document.text().size();
      const std::size_t at = piece.find(from);
      if (in_text != own || at == std::string_view::npos) continue;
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
  std::deque<std::string> kept_;
};

TEST_F(SaveProofTest, ProvesTheSpliceAndRefusesWhatItDidNotWrite) {
  Document& document = Edited();
  EXPECT_EQ(pieces_.Joined(),
            "<!DOCTYPE db [<!ENTITY v 'kept'>]>\n<db xmlns:p='urn:p'>\n"
            "  <Project name='b'>&v;</Project>\n  <Project name='c' p:k='1'><p:f/></Project>\n"
            "</db>\n");
  ASSERT_TRUE(document.spans_certified());
  struct Case {
    const char* fault;
    std::string from, to;
    bool own;      // made in the target's own text, which the splice copied
    bool spliced;  // proven with the map of the splice
    bool read;     // proven with every byte read back
  };
  const Case cases[] = {
      {"nothing", "", "", false, true, true},
      {"the same bytes in another place", "<p:f/>", "<p:f/>", false, true, true},
      {"a moved attribute's value", "p:k='1'", "p:k='2'", false, false, false},
      {"a moved element's name", "<p:f/>", "<p:g/>", false, false, false},
      {"layout that opens markup", "\n  ", "\n <", false, false, false},
      {"a moved element's namespace", "p:k='1'><p:f/>", "p:k='1'><f  />", false, false, false},
      // A node the splice took from the target's own text must be those very bytes, and the
      // prolog and the root's tags, which give every node its meaning, what was read.
      {"a copied node's bytes from elsewhere", "<Project name='b'>", "<Project name='b'>", true,
       false, true},
      {"the prolog's bytes from elsewhere", "'kept'", "'kept'", true, true, true},
      // Read back whole, a reference means its name, whatever the entity holds.
      {"another prolog", "'kept'", "'lost'", true, false, true},
  };
  for (const Case& c : cases) {
    const std::vector<std::string_view> tampered = Tampered(document, c.from, c.to, c.own);
    Digests spliced, read;
    EXPECT_EQ(ProveSaved(document, tampered, &map_, spliced), c.spliced) << c.fault;
    EXPECT_EQ(ProveSaved(document, tampered, nullptr, read), c.read) << c.fault;
  }
}

TEST_F(SaveProofTest, RefusesAMovedNodeThatMeantSomethingElseWhereItWasRead) {
  Document& document = Edited();
  Digests digests;
  for (const RootChild* record = document.first(); record != nullptr; record = record->next) {
    if (record->origin != &document) digests[record] = 0;
  }
  EXPECT_FALSE(ProveSaved(document, pieces_.view(), &map_, digests));
}

// Whether `record` is copied from its own place, as a walk of its run from that record finds it.
bool WalkedAnchor(const Document& document, const RootChild* record) {
  const auto text = [](const RootChild* r) {
    return r->kind == MarkupKind::kText || r->kind == MarkupKind::kCData;
  };
  const auto own = [&](const RootChild* r) { return r->origin == &document && !r->made; };
  if (!own(record)) return false;
  if (!text(record)) return true;
  const RootChild* first = record;
  while (first->prev != nullptr && text(first->prev)) first = first->prev;
  const std::vector<RootChild>& loaded = document.loaded();
  std::size_t expected = 0;
  for (const RootChild* r = first; r != nullptr && text(r); r = r->next) {
    if (!own(r)) return false;
    if (r == first) {
      expected = static_cast<std::size_t>(r - loaded.data());
      if (expected > 0 && text(&loaded[expected - 1])) return false;
    } else if (r != &loaded[expected]) {
      return false;
    }
    ++expected;
  }
  return expected == loaded.size() || !text(&loaded[expected]);
}

class RandomAnchorsTest : public testing::RandomEditsTest {};

TEST_F(RandomAnchorsTest, EveryRecordIsAnchoredAsAWalkOfItsRunFinds) {
  int anchored_text = 0, unanchored_text = 0;
  for (int trial = 0; trial < 150; ++trial) {
    EditAtRandom(12, [&](const Document& document, const std::string& done) {
      const std::vector<bool> anchors = Anchors(document);
      std::size_t i = 0;
      for (const RootChild* r = document.first(); r != nullptr; r = r->next, ++i) {
        ASSERT_LT(i, anchors.size()) << done;
        const bool walked = WalkedAnchor(document, r);
        EXPECT_EQ(anchors[i], walked) << done << " at " << i;
        if (r->kind == MarkupKind::kText || r->kind == MarkupKind::kCData) {
          ++(walked ? anchored_text : unanchored_text);
        }
      }
      EXPECT_EQ(i, anchors.size()) << done;
    });
  }
  EXPECT_GT(anchored_text, 1000);
  EXPECT_GT(unanchored_text, 1000);
}

}  // namespace
}  // namespace tavo::xml
