// Handles and lookups under random edits across several documents, whose sets join as elements
// move between them; the sanitizer builds hold them to no leak and no use after free.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_runtime.h"
#include "tests/xml_fixture.h"
#include "xml/xml_element.h"

namespace tavo {
namespace {

using testing::XmlTest;

// Finds by navigation what FindChild finds through its own lookup. The two agree here because the
// documents hold nothing but elements and layout below the root; navigation would stop at a
// comment, which FindChild passes over.
CXmlElement Walk(const CXmlElement& parent, const std::string& element, const std::string& name) {
  for (CXmlElement e = parent.FirstChildElement(); e; e = e.NextSiblingElement()) {
    if (e.Name() == element && e.GetAttributeText("name") == name) return e;
  }
  return CXmlElement();
}

TEST_F(XmlTest, HandlesAndLookupsHoldThroughRandomEditsOfThreeDocuments) {
  const char* kElements[] = {"Project", "Other", "p:Project"};
  // The small size checks after every step, at 5 names x 3 elements x 3 roots = 45 lookups; the
  // large one checks at steps 0, 25, 50 and so on, at 540 lookups a time.
  struct Size {
    int names, children, rounds, steps, check_every;
  };
  // Few names, so that most are shared; then enough that the lookups' tables grow and erase.
  for (const Size size : {Size{5, 12, 40, 300, 1}, Size{60, 80, 6, 1500, 25}}) {
    std::vector<std::string> names;
    for (int i = 0; i < size.names; ++i) names.push_back("n" + std::to_string(i));
    for (int round = 0; round < size.rounds; ++round) {
      // Seeded by the round, so a failing round and step can be run again.
      std::mt19937 random(round);
      std::vector<CXmlElement> roots;
      for (int d = 0; d < 3; ++d) {
        std::string text = "<r xmlns:p='urn:p'>\n";
        for (int i = 0; i < size.children; ++i) {
          const std::string element = kElements[random() % 3];
          text += "  <" + element + " name='" + names[random() % names.size()] + "' i='" +
                  std::to_string(d) + "." + std::to_string(i) + "'><k><m/></k></" + element + ">\n";
        }
        text += "</r>\n";
        roots.push_back(Load(text, "d" + std::to_string(d) + ".xml"));
      }
      std::vector<CXmlElement> pool;
      for (int step = 0; step < size.steps; ++step) {
        const CXmlElement& root = roots[random() % roots.size()];
        const std::string element = kElements[random() % 3];
        const std::string name = names[random() % names.size()];
        switch (random() % 9) {
          case 0:
            pool.push_back(root.FirstChildElement());
            break;
          case 1:
            if (!pool.empty()) {
              CXmlElement& h = pool[random() % pool.size()];
              h = h.NextSiblingElement();
            }
            break;
          case 2:
            // The handle may be empty, a root, or an element too deep to move; AppendChild then
            // changes nothing.
            if (!pool.empty()) root.AppendChild(pool[random() % pool.size()]);
            break;
          case 3:
            if (!pool.empty()) root.RemoveChild(pool[random() % pool.size()]);
            break;
          case 4:
            if (!pool.empty()) pool[random() % pool.size()].DetachFromParent();
            break;
          case 5:
            if (!pool.empty()) {
              // A copy, not a reference: the two push_backs may reallocate the pool.
              const CXmlElement h = pool[random() % pool.size()];
              pool.push_back(h.FirstChildElement());
              pool.push_back(h.ParentElement());
            }
            break;
          case 6:
            if (!pool.empty()) pool.erase(pool.begin() + random() % pool.size());
            break;
          case 7:
            if (CXmlElement f = root.FindChild(element, name)) {
              if (random() % 2) {
                // The root drawn may be the one `f` already stands in, which moves it to the end.
                roots[random() % roots.size()].AppendChild(f);
              } else {
                f.DetachFromParent();
              }
            }
            break;
          case 8:
            if (!pool.empty()) {
              CXmlElement& h = pool[random() % pool.size()];
              // Both draws may give the same handle, which makes this a self-assignment; the moves
              // after it carry the reference out and back.
              h = pool[random() % pool.size()];
              CXmlElement moved = std::move(h);
              h = std::move(moved);
            }
            break;
        }
        if (step % size.check_every == 0) {
          for (const CXmlElement& r : roots) {
            for (const char* e : kElements) {
              for (const std::string& n : names) {
                ASSERT_EQ(r.FindChild(e, n), Walk(r, e, n))
                    << "round " << round << " step " << step << " " << e << " " << n;
              }
            }
          }
        }
        // Reads through old handles at every step, including those to detached elements, so a
        // freed document shows up near the edit that freed it.
        for (const CXmlElement& h : pool) {
          (void)h.Name();
          (void)h.GetAttributeText("i");
          CXmlElement p = h.ParentElement();
          if (p) (void)p.Name();
        }
      }
      for (const CXmlElement& r : roots) (void)Saved(r);
      // The handles of the pool outlive the roots.
      roots.clear();
      for (const CXmlElement& h : pool) {
        (void)h.Name();
        (void)h.ParentElement().Name();
        (void)h.NextSiblingElement().Name();
      }
    }
  }
}

TEST_F(XmlTest, HandlesOutliveTheirRootsAcrossJoinedSets) {
  CXmlElement grand, child, root_a;
  std::string saved_a;
  {
    const CXmlElement a =
        Load("<a>\n  <P name='1'><g><h/></g></P>\n  <P name='2'/>\n</a>\n", "a.xml");
    const CXmlElement b = Load("<b>\n  <P name='3'><x/></P>\n</b>\n", "b.xml");
    const CXmlElement c = Load("<c>\n  <P name='4'/>\n</c>\n", "c.xml");
    const CXmlElement d = Load("<d>\n  <P name='5'/>\n</d>\n", "d.xml");
    child = a.FindChild("P", "1");
    // Held two levels below the root's child, so it has to keep up the tree, the child and the
    // root after the other handles go.
    grand = child.FirstChildElement().FirstChildElement();
    ASSERT_EQ(grand.Name(), "h");
    // Equality holds across the move, because a handle keeps the document its child was read in.
    EXPECT_EQ(b.AppendChild(child), child);                       // a and b joined
    EXPECT_EQ(d.AppendChild(c.FirstChildElement()).Name(), "P");  // c and d joined
    EXPECT_EQ(c.AppendChild(child), child);                       // the two joined sets joined
    // From `h` the steps are `g`, `P` and then the root where `P` stands now.
    EXPECT_EQ(grand.ParentElement().ParentElement().ParentElement(), c);
    EXPECT_EQ(a.AppendChild(child), child);  // and back where it was read
    EXPECT_EQ(grand.ParentElement().ParentElement().ParentElement(), a);
    EXPECT_FALSE(b.RemoveChild(child));
    EXPECT_FALSE(c.RemoveChild(child));
    // Taken after the round trip, so `P` 1 stands after `P` 2 in this text.
    saved_a = Saved(a);
    root_a = grand.ParentElement().ParentElement().ParentElement();
  }
  EXPECT_EQ(root_a.Name(), "a");
  EXPECT_EQ(Saved(root_a, "again.xml"), saved_a);
  EXPECT_EQ(Saved(grand, "from_grand.xml"), saved_a);
  // Once these two are emptied, `grand` is the last handle; `P` 2 is still reached through it.
  root_a = CXmlElement();
  child = CXmlElement();
  EXPECT_EQ(grand.Name(), "h");
  EXPECT_EQ(grand.ParentElement().ParentElement().ParentElement().FindChild("P", "2").Name(), "P");
  const CXmlElement detached = grand.ParentElement().ParentElement().DetachFromParent();
  EXPECT_TRUE(detached);
  EXPECT_FALSE(detached.ParentElement());
  EXPECT_FALSE(detached.NextSiblingElement());
  // Three steps up from `h` would be the root, but `P` has none now, so saving through `grand`
  // fails as well.
  EXPECT_FALSE(grand.ParentElement().ParentElement().ParentElement());
  EXPECT_FALSE(grand.Save(dir_.File("nowhere.xml").c_str()).ok());
}

TEST_F(XmlTest, SelfAssignmentAndAliasing) {
  CXmlElement root = Load("<a><P name='1'><q/></P><P name='2'/></a>");
  CXmlElement h = root.FirstChildElement();
  CXmlElement& alias = h;
  h = alias;
  // Relies on the self-move test in the assignment; without it `h` would be empty here.
  h = std::move(alias);
  EXPECT_EQ(h.Name(), "P");
  // The right side is built before the old element is released, so `h` may be replaced by
  // something below it.
  h = h.FirstChildElement();
  EXPECT_EQ(h.Name(), "q");
  h = h.ParentElement().NextSiblingElement();
  EXPECT_EQ(h.GetAttributeText("name"), "2");
  root = root.FirstChildElement();  // the last root handle goes; a child handle holds it all
  h = h.ParentElement();
  EXPECT_EQ(h.Name(), "a");
  // `h` keeps the whole document while `root` becomes the handle of `P` 1, removed from the front
  // and put back last.
  root = h.AppendChild(h.RemoveChild(h.FirstChildElement()));
  EXPECT_EQ(Saved(h), "<a><P name='2'/><P name='1'><q/></P></a>");
}

}  // namespace
}  // namespace tavo
