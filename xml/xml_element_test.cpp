/*
 * Checks loading, saving, navigation, lookup and edits from a caller's side, on small documents
 * written out as literals. The cases turn text into a root handle, mostly with the fixture's Load,
 * act through handles, and compare either handles or the text that Saved gives. Comparing handles
 * asks whether they name the same element, not whether two elements look alike. Comparing saved
 * text is exact, so a changed quote, space or order fails. The last case sets the root's lookup
 * against a plain walk through long random edits.
 */
#include "xml/xml_element.h"

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_runtime.h"
#include "tests/xml_fixture.h"

namespace tavo {
namespace {

using testing::XmlTest;

// Handles and documents.

TEST_F(XmlTest, LoadRootRefusesAbsentBrokenAndRootlessInputAndKeepsTheHandle) {
  // Held through the failing loads, to show that a failure does not replace what a handle holds.
  CXmlElement root = Load("<a><b/></a>");
  EXPECT_FALSE(root.LoadRoot(testing::TestRuntime(), nullptr).ok());
  EXPECT_EQ(root.Name(), "a");
  // In turn: nothing at all, an unclosed element, a wrong end tag, a declaration without a root,
  // bare text, two roots, a repeated attribute, and a control character XML 1.0 does not allow.
  for (const std::string broken : {"", "<a>", "<a></b>", "<?xml version='1.0'?>", "text",
                                   "<a/><b/>", "<a x='1' x='2'/>", "<a>\x01</a>"}) {
    CXmlElement fresh;
    EXPECT_FALSE(
        fresh.LoadRoot(testing::TestRuntime(), dir_.Write("broken.xml", broken).c_str()).ok())
        << broken;
    EXPECT_FALSE(fresh);
  }
  EXPECT_FALSE(root.LoadRoot(testing::TestRuntime(), (dir_.path() + "/missing.xml").c_str()).ok());
  EXPECT_FALSE(root.LoadRoot(testing::TestRuntime(), dir_.path().c_str()).ok());
  EXPECT_EQ(root.Name(), "a");
}

TEST_F(XmlTest, CopiesShareTheElementAndKeepTheDocumentAlive) {
  CXmlElement child;
  {
    CXmlElement root = Load("<a><b/><c/></a>");
    CXmlElement copy = root;
    EXPECT_TRUE(copy == root);
    const CXmlElement& same = copy;
    copy = same;  // storing the held element again must not release it
    EXPECT_EQ(copy.Name(), "a");
    child = root.FirstChildElement();
  }
  // Only a handle to a child is left: the document lives on through it.
  EXPECT_EQ(child.Name(), "b");
  EXPECT_EQ(child.ParentElement().Name(), "a");
  EXPECT_EQ(child.NextSiblingElement().Name(), "c");
  CXmlElement moved = std::move(child);
  EXPECT_FALSE(child);
  EXPECT_EQ(moved.Name(), "b");
}

TEST_F(XmlTest, OperationsOnAnEmptyHandleGiveEmptyResults) {
  const CXmlElement empty;
  const CXmlElement root = Load("<a><Project name='x'/></a>");
  EXPECT_FALSE(empty.Save(dir_.File("out.xml").c_str()).ok());
  EXPECT_FALSE(empty.GetAttributeText("name"));
  EXPECT_FALSE(empty.FirstChildElement());
  EXPECT_FALSE(empty.NextSiblingElement());
  EXPECT_FALSE(empty.ParentElement());
  EXPECT_FALSE(empty.FindChildProject("x"));
  EXPECT_FALSE(empty.AppendChild(root.FirstChildElement()));
  EXPECT_FALSE(root.AppendChild(empty));
  EXPECT_FALSE(empty.RemoveChild(root.FirstChildElement()));
  EXPECT_FALSE(root.RemoveChild(empty));
  EXPECT_FALSE(empty.DetachFromParent());
  // The refused calls must not have taken the child out of its root.
  EXPECT_TRUE(root.FindChildProject("x"));
}

// On a real file system, where the files the declarations name are there to be read.
TEST_F(XmlTest, ExternalDefinitionsAreNotFetched) {
  // Both external files contain FROM, so finding that word in the saved text would mean one of
  // them was read.
  dir_.Write("defs.dtd", "<!ENTITY inner 'FROM DTD'>");
  dir_.Write("part.xml", "FROM FILE");
  const std::string path = dir_.Write("doc.xml",
                                      "<!DOCTYPE a SYSTEM 'defs.dtd' [<!ENTITY part SYSTEM "
                                      "'part.xml'>]>\n<a><Project name='x'>&part;</Project></a>");
  CXmlElement root;
  ASSERT_TRUE(root.LoadRoot(testing::TestRuntime(), path.c_str()).ok());
  const std::string saved_path = dir_.Write("saved.xml", "");
  ASSERT_TRUE(root.Save(saved_path.c_str()).ok());
  const std::string saved = dir_.Read("saved.xml");
  EXPECT_EQ(saved.find("FROM"), std::string::npos);
  EXPECT_NE(saved.find("&part;"), std::string::npos);
}

TEST_F(XmlTest, SaveWritesElementsMovedInFromAnotherDocument) {
  const CXmlElement target = Load("<db>\n  <Project name='a'/>\n</db>\n", "t.xml");
  const CXmlElement source =
      Load("<new><Project name='b'><file path='x'/></Project></new>", "s.xml");
  EXPECT_TRUE(target.AppendChild(source.FirstChildElement()));
  EXPECT_EQ(Saved(source), "<new></new>");
  // The moved child takes the target's line break and two-space indent, though the source had
  // neither.
  EXPECT_EQ(Saved(target),
            "<db>\n  <Project name='a'/>\n  <Project name='b'><file path='x'/></Project>\n</db>\n");
}

TEST_F(XmlTest, MovedReferencesKeepTheSourceMeaning) {
  const CXmlElement target = Load(
      "<!DOCTYPE db [<!ENTITY same 'one meaning'><!ENTITY differs 'target meaning'>]>\n"
      "<db>\n  <Project name='a'/>\n</db>\n",
      "t.xml");
  // `&tag;` stands for markup that holds `&co;`, so its replacement goes through two levels.
  // `differs` is declared on both sides with different text, so leaving the reference as written
  // would change its meaning in the target.
  const CXmlElement source = Load(
      "<!DOCTYPE s [<!ENTITY co 'Tavo &amp; Sons'><!ENTITY tag '<b>by &co;</b>'>"
      "<!ENTITY same 'one meaning'><!ENTITY differs 'source meaning'>]>"
      "<s><Project name='n' v='&co;'>&tag; &differs;</Project><Project name='p'>&same;</Project>"
      "</s>",
      "s.xml");
  // The first call takes `n` away, so the second finds `p` in front. `n` comes out in double
  // quotes, as its references had to be replaced, while `p` keeps the single quotes it was written
  // with.
  target.AppendChild(source.FirstChildElement());
  target.AppendChild(source.FirstChildElement());
  // A reference declared alike on both sides stays as written; every other one is replaced by
  // what it stands for in the source.
  EXPECT_EQ(Saved(target),
            "<!DOCTYPE db [<!ENTITY same 'one meaning'><!ENTITY differs 'target meaning'>]>\n"
            "<db>\n  <Project name='a'/>\n"
            "  <Project name=\"n\" v=\"Tavo &amp; Sons\"><b>by Tavo &amp; Sons</b> source "
            "meaning</Project>\n"
            "  <Project name='p'>&same;</Project>\n</db>\n");
}

// Loads through a link, then turns the link to another file. The save goes to the same path but
// must see that another file now stands behind it, or it would overwrite b.xml.
TEST_F(XmlTest, SaveNeverWritesAFileOtherThanTheOneThatWasLoaded) {
  dir_.Write("a.xml", "<db/>");
  dir_.Write("b.xml", "<other/>");
  std::filesystem::create_symlink("a.xml", dir_.File("db.xml"));
  CXmlElement root;
  ASSERT_TRUE(root.LoadRoot(testing::TestRuntime(), dir_.File("db.xml").c_str()).ok());
  const CXmlElement source = Load("<s><Project name='x'/></s>", "s.xml");
  root.AppendChild(source.FirstChildElement());
  // Another run (or a person) points the link elsewhere before this one saves.
  std::filesystem::remove(dir_.File("db.xml"));
  std::filesystem::create_symlink("b.xml", dir_.File("db.xml"));
  const Status saved = root.Save(dir_.File("db.xml").c_str());
  EXPECT_EQ(saved.code(), Status::Code::kChanged);
  EXPECT_EQ(saved.cause(), "the file there is no longer the one that was read");
  EXPECT_EQ(dir_.Read("a.xml"), "<db/>");
  EXPECT_EQ(dir_.Read("b.xml"), "<other/>");
}

// Navigation.

TEST_F(XmlTest, NavigationStopsAtAnythingThatIsNotAnElement) {
  struct Case {
    std::string document;
    std::string visited;  // names reached from the first child onwards
  };
  // A comment, a processing instruction, text, CDATA or an entity reference ends the walk, even
  // where `&e;` stands for a blank, while `&#32;` is read as plain whitespace and passed over.
  // With preserve in force whitespace is content: before `<a/>` it leaves nothing to visit, after
  // it the walk stops at `a`. The nested default switches this off again.
  const Case cases[] = {
      {"<r><a/><b/><c/></r>", "abc"},
      {"<r>\n  <a/>\n\t<b/>\r\n  <c/>\n</r>", "abc"},
      {"<r><!-- c --><a/><b/></r>", ""},
      {"<r><a/><?pi x?><b/></r>", "a"},
      {"<r><a/>text<b/></r>", "a"},
      {"<r><a/> <![CDATA[ ]]> <b/></r>", "a"},
      {"<r><a/>&#32;<b/></r>", "ab"},  // whitespace-only, however it is written
      {"<!DOCTYPE r [<!ENTITY e ' '>]><r><a/>&e;<b/></r>", "a"},
      {"<r xml:space='preserve'>\n  <a/>\n  <b/>\n</r>", ""},
      {"<r xml:space='preserve'><a/>\n<b/></r>", "a"},
      {"<q xml:space='preserve'><r xml:space='default'> <a/> <b/> </r></q>", "ab"},
      {"<r/>", ""},
  };
  for (const Case& c : cases) {
    CXmlElement root = Load(c.document);
    // In the `q` case `r` is a child of the root, so its children are stepped in the libxml2 tree;
    // the other cases step along the root's own children.
    if (root.Name() == "q") root = root.FirstChildElement();
    std::string visited;
    for (CXmlElement e = root.FirstChildElement(); e; e = e.NextSiblingElement()) {
      visited += e.Name();
    }
    EXPECT_EQ(visited, c.visited) << c.document;
  }
}

TEST_F(XmlTest, ParentOfTheRootIsEmpty) {
  const CXmlElement root = Load("<r><a><b/></a></r>");
  EXPECT_FALSE(root.ParentElement());
  const CXmlElement b = root.FirstChildElement().FirstChildElement();
  // The first step up must give the same handle as `root.FirstChildElement()` for the second to
  // reach the root.
  EXPECT_EQ(b.ParentElement().ParentElement(), root);
}

// Attributes and lookup.

TEST_F(XmlTest, GetAttributeTextGivesTheValueOrNothing) {
  const CXmlElement root = Load(
      "<!DOCTYPE r [<!ENTITY co 'Acme &amp; Co'>]>"
      "<r xmlns:x='urn:x' a='' b='1 &lt; 2' c='&co;' d='x&#10;y' x:name='p' name='plain'/>");
  EXPECT_FALSE(root.GetAttributeText("missing"));
  EXPECT_EQ(root.GetAttributeText("a"), "");
  EXPECT_EQ(root.GetAttributeText("b"), "1 < 2");
  EXPECT_EQ(root.GetAttributeText("c"), "Acme & Co");
  // A line feed written as `&#10;` is kept; one typed in the value would be read as a space by
  // XML's rules.
  EXPECT_EQ(root.GetAttributeText("d"), "x\ny");
  // `x:name` stands first in the tag, so a match on the local name alone would give `p`.
  EXPECT_EQ(root.GetAttributeText("name"), "plain");
  EXPECT_EQ(root.GetAttributeText("x:name"), "p");
}

TEST_F(XmlTest, FindChildProjectMatchesOnlyDirectProjectChildrenByExactName) {
  // The entries before `first` each miss in one way: letter case of the element, depth, element
  // prefix, attribute prefix, letter case or a leading space in the value, or being inside a
  // comment.
  const CXmlElement root = Load(
      "<r xmlns:p='urn:p'>"
      "<project name='n' id='lower'/>"
      "<Group><Project name='n' id='deep'/></Group>"
      "<p:Project name='n' id='prefixed'/>"
      "<Project p:name='n' id='prefixed-attribute'/>"
      "<Project name='N' id='case'/>"
      "<Project name=' n' id='space'/>"
      "<!-- <Project name='n'/> -->"
      "<Project name='n' id='first'/>"
      "<Project name='n' id='second'/>"
      "<Project name='a\"b&apos;c[1]/&lt;' id='quotes'/>"
      "<Project name=\"x' or '1'='1\" id='injection'/>"
      "</r>");
  EXPECT_EQ(root.FindChildProject("n").GetAttributeText("id"), "first");
  EXPECT_EQ(root.FindChildProject("N").GetAttributeText("id"), "case");
  // The argument is the value after its entities are read, and it is compared as plain characters,
  // brackets and quotes included.
  EXPECT_EQ(root.FindChildProject("a\"b'c[1]/<").GetAttributeText("id"), "quotes");
  EXPECT_EQ(root.FindChildProject("x' or '1'='1").GetAttributeText("id"), "injection");
  EXPECT_FALSE(root.FindChildProject("a\"b'c"));
  EXPECT_FALSE(root.FindChildProject("x"));
  // The child that has `p:name` but no `name` must not count as having an empty one.
  EXPECT_FALSE(root.FindChildProject(""));
}

// Editing.

TEST_F(XmlTest, AppendChildMovesAnElementOutOfAnotherDocument) {
  const CXmlElement target = Load("<t><Project name='a'/></t>", "t.xml");
  const CXmlElement source =
      Load("<s><Project name='b'><c/></Project><Project name='z'/></s>", "s.xml");
  const CXmlElement moving = source.FirstChildElement();
  const CXmlElement appended = target.AppendChild(moving);
  EXPECT_EQ(appended, moving);
  EXPECT_EQ(moving.ParentElement(), target);
  // Placed last in the target, it no longer leads to `z`, its sibling in the source.
  EXPECT_FALSE(moving.NextSiblingElement());
  EXPECT_EQ(target.FindChildProject("b"), moving);
  EXPECT_FALSE(source.FindChildProject("b"));
  EXPECT_EQ(source.FirstChildElement().GetAttributeText("name"), "z");
  EXPECT_EQ(moving.FirstChildElement().Name(), "c");
}

TEST_F(XmlTest, AppendChildRefusesToMoveAnElementIntoItself) {
  const CXmlElement root = Load("<r><a><b/></a></r>");
  const CXmlElement a = root.FirstChildElement();
  const CXmlElement b = a.FirstChildElement();
  // `a` and `b` are not roots and so take no children, which rules out an element ending up inside
  // itself.
  EXPECT_FALSE(b.AppendChild(a));
  EXPECT_FALSE(a.AppendChild(a));
  EXPECT_FALSE(b.AppendChild(root));
  EXPECT_EQ(b.ParentElement(), a);
  EXPECT_EQ(Saved(root), "<r><a><b/></a></r>");
}

TEST_F(XmlTest, RemoveChildTakesOnlyItsOwnChildren) {
  const CXmlElement root = Load("<r><a><b/></a><c/></r>");
  const CXmlElement a = root.FirstChildElement();
  const CXmlElement b = a.FirstChildElement();
  EXPECT_FALSE(root.RemoveChild(b));
  EXPECT_FALSE(root.DetachFromParent());
  const CXmlElement removed = root.RemoveChild(a);
  EXPECT_EQ(removed, a);
  EXPECT_FALSE(a.ParentElement());
  EXPECT_EQ(b.ParentElement(), a);  // a detached element stays whole while it is held
  EXPECT_EQ(root.FirstChildElement().Name(), "c");
  EXPECT_EQ(root.FirstChildElement().DetachFromParent().Name(), "c");
  EXPECT_FALSE(root.FirstChildElement());
}

TEST_F(XmlTest, WhitespaceThatTextRunsIntoIsNotLayout) {
  // Once `a` is gone, the space before `b` runs into the text before it and is part of it, so
  // removing `b` leaves it.
  const std::pair<std::string, std::string> cases[] = {
      {"<r>x<Project name='a'/> <Project name='b'/>y</r>", "<r>x y</r>"},
      {"<r>\n  <Project name='a'/>\n  <Project name='b'/>\n</r>", "<r>\n</r>"},
  };
  for (const auto& [document, saved] : cases) {
    const CXmlElement root = Load(document);
    // In the indented case each removal takes the line break and indent before its element, so the
    // last line break is what remains.
    root.FindChildProject("a").DetachFromParent();
    root.FindChildProject("b").DetachFromParent();
    EXPECT_EQ(Saved(root), saved) << document;
  }
}

TEST_F(XmlTest, WhatStandsBelowTheRootsChildrenIsReadNeverEdited) {
  const std::string document = "<r><g><Project name='a'/><h/></g><Project name='b'/></r>";
  const CXmlElement root = Load(document);
  const CXmlElement g = root.FirstChildElement();
  const CXmlElement a = g.FindChildProject("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(a.DetachFromParent());
  EXPECT_FALSE(g.RemoveChild(a));
  EXPECT_FALSE(root.AppendChild(a));
  // Here the argument could move but the receiver is no root, so `b` stays.
  EXPECT_FALSE(g.AppendChild(root.FindChildProject("b")));
  EXPECT_EQ(a.ParentElement(), g);
  EXPECT_EQ(a.NextSiblingElement().Name(), "h");
  EXPECT_EQ(Saved(root), document);
}

TEST_F(XmlTest, DetachedElementCanBeAppendedAgain) {
  const CXmlElement root = Load("<r><a/><b/></r>");
  const CXmlElement a = root.FirstChildElement().DetachFromParent();
  EXPECT_EQ(root.AppendChild(a), a);
  EXPECT_EQ(Saved(root), "<r><b/><a/></r>");
}

TEST_F(XmlTest, DocumentsThatExchangedElementsOutliveTheirRoots) {
  CXmlElement moved;
  {
    const CXmlElement target = Load("<t xmlns:q='urn:q'/>", "t.xml");
    const CXmlElement source = Load("<s xmlns:q='urn:q'><q:P a='1'><q:c/></q:P></s>", "s.xml");
    // `moved` was read from s.xml and stands in t.xml, so it needs both documents after their root
    // handles are gone.
    moved = target.AppendChild(source.FirstChildElement());
  }
  EXPECT_EQ(moved.Name(), "q:P");
  EXPECT_EQ(moved.FirstChildElement().Name(), "q:c");
  EXPECT_EQ(moved.ParentElement().Name(), "t");
}

// The first Project child of a name, found the slow and obvious way.
CXmlElement WalkForProject(const CXmlElement& parent, const std::string& name) {
  for (CXmlElement e = parent.FirstChildElement(); e; e = e.NextSiblingElement()) {
    if (e.Name() == "Project" && e.GetAttributeText("name") == name) return e;
  }
  return CXmlElement();
}

TEST_F(XmlTest, FindChildProjectAgreesWithAPlainWalkThroughLongMixedEdits) {
  // Enough names that the lookup's table grows and its keys collide.
  std::vector<std::string> names;
  for (char c = 'a'; c <= 'z'; ++c) names.emplace_back(1, c);
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::string target = "<db>\n";
    std::string source = "<s>\n";
    // There are 26 names for 30 children, so some names must repeat and the first match matters.
    for (int i = 0; i < 30; ++i) {
      const std::string& name = names[random() % names.size()];
      // About a quarter are `Other` with names from the same set, so the lookup has to tell
      // elements apart by more than the name.
      target += "  <" + std::string(random() % 4 == 0 ? "Other" : "Project") + " name='" + name +
                "' i='t" + std::to_string(i) + "'/>\n";
      source += "  <Project name='" + names[random() % names.size()] + "' i='s" +
                std::to_string(i) + "'/>\n";
    }
    const CXmlElement t = Load(target + "</db>", "t.xml");
    const CXmlElement s = Load(source + "</s>", "s.xml");
    for (int step = 0; step < 200; ++step) {
      const std::string& name = names[random() % names.size()];
      switch (random() % 4) {
        case 0: {  // move a source project in
          // After 30 moves the source is empty and this step does nothing.
          if (CXmlElement first = s.FirstChildElement()) t.AppendChild(first);
          break;
        }
        case 1: {  // remove the first of a name
          if (CXmlElement found = t.FindChildProject(name)) found.DetachFromParent();
          break;
        }
        case 2: {  // move an existing child of the target to its end
          CXmlElement e = t.FirstChildElement();
          // Skips 0 to 7 children; a shorter list ends the loop with an empty handle.
          for (int skip = random() % 8; e && skip > 0; --skip) e = e.NextSiblingElement();
          if (e) t.AppendChild(e);
          break;
        }
        case 3: {  // take a child out and back in
          // With fewer than two children this is empty, since the sibling of an empty handle is
          // empty.
          if (CXmlElement e = t.FirstChildElement().NextSiblingElement()) {
            t.RemoveChild(e);
            // About half the time the child stays out and its handle is dropped.
            if (random() % 2 == 0) t.AppendChild(e);
          }
          break;
        }
      }
      // All 26 names are compared after each step, including those that now match nothing, where
      // both sides must be empty.
      for (const std::string& n : names) {
        ASSERT_EQ(t.FindChildProject(n), WalkForProject(t, n))
            << "round " << round << " step " << step << " name " << n;
      }
    }
  }
}

}  // namespace
}  // namespace tavo
