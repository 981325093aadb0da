#include "xml/internal/namespaces.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace tavo::xml {
namespace {

TEST(NamespacesTest, WhatASubtreeTakesFromAroundIt) {
  InheritedUses uses;
  uses.Open();
  uses.Declare("q");
  uses.Use("", "urn:d");
  uses.Use("q", "urn:q");    // declared on the way: not taken from around
  uses.Use("xml", "urn:x");  // bound everywhere
  uses.Open();
  uses.Use("p", "urn:p");
  uses.Use("p", "urn:p");
  uses.Close();
  uses.Close();
  ASSERT_TRUE(uses.uses());
  EXPECT_EQ(*uses.uses(), (InheritedUses::Uses{{"", "urn:d"}, {"p", "urn:p"}}));
  // One prefix for two namespaces cannot be declared once at the top.
  uses.Use("p", "urn:other");
  EXPECT_FALSE(uses.uses());
  uses.Reset();
  EXPECT_TRUE(uses.uses());
}

TEST(NamespacesTest, DeclarationsComePrefixedFirstAndReadBackAsHandedOver) {
  std::string declarations;
  AppendDeclaration(declarations, "p", "urn:a&#38;b\"<c\t");
  EXPECT_EQ(declarations, " xmlns:p=\"urn:a&#38;b&quot;&lt;c&#9;\"");
  std::string content;
  AppendEscaped(content, "a<b>&\r\"\n", false);
  EXPECT_EQ(content, "a&lt;b&gt;&amp;&#13;\"\n");
}

// What a subtree takes from around it, as a walk of every declaration and use so far finds it.
class WalkedUses {
 public:
  void Open() { marks_.push_back(declared_.size()); }
  void Declare(const std::string& prefix) { declared_.push_back(prefix); }
  void Use(const std::string& prefix, const std::string& href) {
    if (!uses_ || prefix == "xml") return;
    for (const std::string& declared : declared_) {
      if (declared == prefix) return;
    }
    for (const auto& [used, bound] : *uses_) {
      if (used == prefix) {
        if (bound != href) uses_.reset();
        return;
      }
    }
    uses_->emplace_back(prefix, href);
  }
  void Close() {
    declared_.resize(marks_.back());
    marks_.pop_back();
  }
  void Reset() {
    declared_.clear();
    marks_.clear();
    uses_.emplace();
  }
  const std::optional<InheritedUses::Uses>& uses() const { return uses_; }

 private:
  std::vector<std::string> declared_;
  std::vector<std::size_t> marks_;
  std::optional<InheritedUses::Uses> uses_{InheritedUses::Uses{}};
};

TEST(NamespacesTest, SubtreesThatDeclareAndUseManyPrefixesTakeWhatAWalkFinds) {
  std::mt19937 random(29);
  // Subtrees of few prefixes and of many, deep and shallow: each way of looking a prefix up.
  for (const int prefixes : {3, 12, 60, 400}) {
    InheritedUses uses;
    WalkedUses walked;
    int depth = 0, compared = 0, conflicts = 0;
    std::uniform_int_distribution<int> prefix(0, prefixes - 1);
    std::uniform_int_distribution<int> step(0, 99);
    for (int i = 0; i < 20000; ++i) {
      const int what = step(random);
      const std::string name = what % 7 == 0 ? "" : "p" + std::to_string(prefix(random));
      if (what == 0 || (depth == 0 && what < 30)) {
        uses.Reset();
        walked.Reset();
        uses.Open();
        walked.Open();
        depth = 1;
      } else if (depth == 0) {
        continue;
      } else if (what < 12 && depth > 1) {
        uses.Close();
        walked.Close();
        --depth;
      } else if (what < 22) {
        uses.Open();
        walked.Open();
        ++depth;
      } else if (what < 40) {
        uses.Declare(name);
        walked.Declare(name);
      } else {
        // Now and then one prefix stands for two namespaces.
        const std::string href = "urn:" + name + (step(random) == 0 ? "-other" : "");
        uses.Use(name, href);
        walked.Use(name, href);
      }
      ASSERT_EQ(uses.uses(), walked.uses()) << prefixes << " prefixes, step " << i;
      ++compared;
      if (!uses.uses()) ++conflicts;
    }
    EXPECT_GT(compared, 10000);
    EXPECT_GT(conflicts, 0) << prefixes;
  }
}

}  // namespace
}  // namespace tavo::xml
