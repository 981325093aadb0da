// Random edits of a root's children for unit tests of what the documents keep track of as they are
// edited: random databases of text, CDATA, references, comments and projects, and a random run of
// the edits a run makes on them.
#ifndef TAVO_TESTS_RANDOM_EDITS_H_
#define TAVO_TESTS_RANDOM_EDITS_H_

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/xml_fixture.h"
#include "xml/internal/document.h"

namespace tavo::testing {

class RandomEditsTest : public XmlTest {
 protected:
  // A database whose root holds `count` projects named with `prefix`, with runs of text of every
  // kind around them.
  std::string RandomDatabase(const std::string& root, const std::string& prefix, int count) {
    static const char* const kPieces[] = {"\n  ", " ",     "x",      "<![CDATA[y]]>",
                                          "&e;",  "&m;",   "&#32;",  "<!--c-->",
                                          "\n",   "<?p?>", "\n    ", "\r\n  "};
    std::string text =
        "<!DOCTYPE " + root + " [<!ENTITY e 'v'><!ENTITY m '<b/>'>]>\n<" + root + ">";
    std::uniform_int_distribution<int> pieces(0, 2);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
    for (int i = 0; i <= count; ++i) {
      for (int n = pieces(random_); n > 0; --n) text += kPieces[piece(random_)];
      if (i < count) text += "<Project name='" + prefix + std::to_string(i) + "'/>";
    }
    return text + "</" + root + ">\n";
  }

  // Loads a random target and source and makes `steps` random edits of them: a target's project
  // taken out, a source's appended, a target's own moved to its end. `check` sees both documents
  // after each edit, and what was done so far.
  void EditAtRandom(int steps,
                    const std::function<void(const xml::Document&, const std::string&)>& check) {
    const std::string target_text = RandomDatabase("db", "t", 6);
    const std::string source_text = RandomDatabase("s", "s", 6);
    const CXmlElement target = Load(target_text, "t.xml");
    const CXmlElement source = Load(source_text, "s.xml");
    std::vector<std::string> in_target, in_source;
    for (int i = 0; i < 6; ++i) {
      in_target.push_back("t" + std::to_string(i));
      in_source.push_back("s" + std::to_string(i));
    }
    std::string done = target_text + source_text;
    const auto pick = [this](std::vector<std::string>& names) {
      std::uniform_int_distribution<std::size_t> at(0, names.size() - 1);
      const std::size_t i = at(random_);
      std::string name = names[i];
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
      return name;
    };
    std::uniform_int_distribution<int> edit(0, 2);
    for (int step = 0; step < steps; ++step) {
      const int kind = edit(random_);
      if (kind == 0 && !in_target.empty()) {
        const std::string name = pick(in_target);
        EXPECT_TRUE(target.FindChildProject(name).DetachFromParent()) << name;
        done += " -" + name;
      } else if (kind == 1 && !in_source.empty()) {
        const std::string name = pick(in_source);
        EXPECT_TRUE(target.AppendChild(source.FindChildProject(name))) << name;
        in_target.push_back(name);
        done += " +" + name;
      } else if (!in_target.empty()) {
        const std::string name = pick(in_target);
        EXPECT_TRUE(target.AppendChild(target.FindChildProject(name))) << name;
        in_target.push_back(name);
        done += " ^" + name;
      }
      check(*xml::ElementAccess::DocumentOf(target), done);
      check(*xml::ElementAccess::DocumentOf(source), done);
    }
  }

  std::mt19937 random_{29};
};

}  // namespace tavo::testing

#endif  // TAVO_TESTS_RANDOM_EDITS_H_
