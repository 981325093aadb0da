#include "xml/internal/namespaces.h"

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

}  // namespace
}  // namespace tavo::xml
