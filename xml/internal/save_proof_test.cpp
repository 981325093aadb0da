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

// ASCII `text` as UTF-16 with its byte-order mark.
std::string Utf16(std::string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char c : text) bytes += {c, '\0'};
  return bytes;
}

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

// A file in another encoding is held as its decoded text alone from its load, which learns what
// its nodes meant as read: each save of it edited proves against that, and writes what the first
// wrote. One that was not edited is written back as its bytes, read again; a UTF-8 file holds
// its bytes, which are its text.
TEST_F(SaveProofTest, AFileInAnotherEncodingIsHeldAsItsTextAloneAndSavesAgainAlike) {
  const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<db>\n";
  const struct {
    const char* what;
    std::string target;
    std::string saved;  // with the source's project appended
    bool decoded;       // held as its decoded text alone
  } cases[] = {
      {"UTF-8, whose text is its bytes", "<db>\n  <Project name='a'/>\n</db>\n",
       "<db>\n  <Project name='a'/>\n  <Project name='n'/>\n</db>\n", false},
      {"UTF-16", Utf16("<db>\n  <Project name='a'/>\n</db>\n"),
       Utf16("<db>\n  <Project name='a'/>\n  <Project name='n'/>\n</db>\n"), true},
      {"ISO-8859-1", latin1 + "  <Project name='caf\xE9'>&#xE9;\xE9</Project>\n</db>\n",
       latin1 + "  <Project name='caf\xE9'>&#xE9;\xE9</Project>\n  <Project name='n'/>\n</db>\n",
       true},
  };
  for (const auto& c : cases) {
    const CXmlElement unedited = Load(c.target, "u.xml");
    Document& kept = *ElementAccess::DocumentOf(unedited);
    EXPECT_EQ(kept.read_meaning().has_value(), c.decoded) << c.what;
    EXPECT_EQ(kept.bytes().empty(), c.decoded) << c.what;
    ASSERT_TRUE(LearnReadMeaning(kept)) << c.what;
    EXPECT_EQ(Saved(unedited, "u-saved.xml"), c.target) << c.what;

    const CXmlElement target = Load(c.target, "t.xml");
    const CXmlElement source = Load("<s><Project name='n'/></s>", "s.xml", target);
    ASSERT_TRUE(target.AppendChild(source.FirstChildElement())) << c.what;
    EXPECT_EQ(Saved(target, "first.xml"), c.saved) << c.what;
    EXPECT_EQ(Saved(target, "second.xml"), c.saved) << c.what;

    // Loaded to move into another, it learns what its nodes mean as read from the text its
    // load read, once a save of it reads the whole new file back.
    const CXmlElement elsewhere = Load("<e/>", "e.xml");
    const CXmlElement moving = Load(c.target, "m.xml", elsewhere);
    EXPECT_FALSE(ElementAccess::DocumentOf(moving)->read_meaning()) << c.what;
    const CXmlElement other = Load("<s><Project name='n'/></s>", "o.xml", moving);
    ASSERT_TRUE(moving.AppendChild(other.FirstChildElement())) << c.what;
    EXPECT_EQ(Saved(moving, "moving.xml"), c.saved) << c.what;
    EXPECT_EQ(ElementAccess::DocumentOf(moving)->read_meaning().has_value(), c.decoded) << c.what;
  }
}

// What a moved project means in the target, learned as its source was loaded, is what a read of
// it in its place in the source tells, and a proof holds the save to it; where the target's
// declarations could give the read of that one project another budget, or the source was loaded
// for another target, the proof reads the project again.
TEST_F(SaveProofTest, WhatTheLoadLearnedAMovedProjectMeansIsWhatItsReadInPlaceTells) {
  const std::string plain_target = "<db>\n  <Project name='a'/>\n</db>\n";
  const std::string declaring_target =
      "<!DOCTYPE db [<!ATTLIST Project d CDATA 'from the target'>]>\n" + plain_target;
  const struct {
    const char* what;
    std::string source;
    std::string target;
    bool for_another = false;  // the source is loaded for another target than it moves into
    bool learned = true;       // the load learned the project's meaning where it moves
  } cases[] = {
      {"markup of every kind",
       "<s><Project name='c' k=\"v\">t<!--c--><?pi d?><![CDATA[<x>]]>&#x41;<i/></Project></s>",
       plain_target},
      {"the source's defaults and folded values",
       "<!DOCTYPE s [<!ATTLIST Project t NMTOKENS #IMPLIED d CDATA 'x'>]>"
       "<s><Project name='c' t=' a  b '/></s>",
       plain_target},
      {"namespaces of the source's root",
       "<s xmlns='urn:d' xmlns:p='urn:p'><Project name='c' p:k='1'><p:f/></Project></s>",
       plain_target},
      {"a UTF-16 source", Utf16("<s><Project name='c'/></s>"), plain_target},
      {"a reference", "<!DOCTYPE s [<!ENTITY e 'v'>]><s><Project name='c'>&e;</Project></s>",
       plain_target},
      {"a target that declares attributes", "<s><Project name='c'/></s>", declaring_target},
      {"a source loaded for another target", "<s><Project name='c'/></s>", plain_target, true,
       false},
  };
  for (const auto& c : cases) {
    const CXmlElement elsewhere = Load(declaring_target, "elsewhere.xml");
    const CXmlElement learning_target = Load(c.target, "t1.xml");
    const CXmlElement reading_target = Load(c.target, "t2.xml");
    const CXmlElement learnt =
        Load(c.source, "s1.xml", c.for_another ? elsewhere : learning_target);
    const CXmlElement read = Load(c.source, "s2.xml");
    std::uint64_t digests[2] = {};
    int i = 0;
    for (const auto& [target, source] :
         {std::pair(learning_target, learnt), {reading_target, read}}) {
      const CXmlElement project = source.FirstChildElement();
      ASSERT_TRUE(target.AppendChild(project)) << c.what;
      Document& document = *ElementAccess::DocumentOf(target);
      Pieces pieces;
      SpliceMap map;
      ASSERT_TRUE(Splice(document, pieces, map).ok()) << c.what;
      Digests learned;
      EXPECT_TRUE(ProveSaved(document, pieces.view(), &map, learned)) << c.what;
      const RootChild* moved = document.first();
      while (moved->origin == &document) moved = moved->next;
      if (i == 0) {
        EXPECT_EQ(moved->origin->Learned(*moved, document.skeleton()).has_value(), c.learned)
            << c.what;
      }
      digests[i++] = learned.contains(moved) ? learned.at(moved) : 0;
    }
    EXPECT_EQ(digests[0], digests[1]) << c.what;
  }
}

}  // namespace
}  // namespace tavo::xml
