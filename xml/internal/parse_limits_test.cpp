#include "xml/internal/parse_limits.h"

#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#include <string>

#include "gtest/gtest.h"
#include "xml/internal/document_reader.h"

namespace tavo::xml {
namespace {

// The entities that `declarations` declare, in a document that refers to none of them.
class EntityLimitsTest : public ::testing::Test {
 protected:
  void Declare(const std::string& declarations) {
    doc_ = ParseTree("<!DOCTYPE r [" + declarations + "]><r/>");
    ASSERT_NE(doc_, nullptr) << declarations;
  }
  xmlEntityPtr Entity(const std::string& name) const {
    const xmlEntityPtr entity = xmlGetDocEntity(doc_.get(), BAD_CAST name.c_str());
    EXPECT_NE(entity, nullptr) << name;
    return entity;
  }

  DocPtr doc_;
  std::string why_;
};

// e0 refers to e1, which refers to e2, and so on to `last`, which holds text.
std::string Chain(int last) {
  std::string declarations;
  for (int i = 0; i < last; ++i) {
    declarations += "<!ENTITY e" + std::to_string(i) + " '&e" + std::to_string(i + 1) + ";'>";
  }
  return declarations + "<!ENTITY e" + std::to_string(last) + " 'x'>";
}

TEST_F(EntityLimitsTest, ReferencesNestAsDeepAsTheLimitAndNoDeeper) {
  for (const int last : {64, 65}) {
    Declare(Chain(last));
    EntityLimits limits(0);
    EXPECT_EQ(limits.Referred(Entity("e0"), 0, why_), last == 64) << last;
  }
  EXPECT_EQ(why_, "entity references nested deeper than 64 levels (the tool's limit)");
}

TEST_F(EntityLimitsTest, AnEntityThatRefersToItselfIsRefused) {
  Declare("<!ENTITY a 'x&b;'><!ENTITY b '<i>&a;</i>'><!ENTITY c '&c;'>");
  EntityLimits limits(0);
  EXPECT_FALSE(limits.Referred(Entity("a"), 0, why_));
  EXPECT_EQ(why_, "the entity 'a' refers to itself");
  EXPECT_FALSE(limits.Referred(Entity("c"), 0, why_));
  EXPECT_EQ(why_, "the entity 'c' refers to itself");
}

// Ten times the text at each level: l6 stands for 10 MB, l7 for 100 MB, l8 for 1 GB.
constexpr char kLaughs[] =
    "<!ENTITY l0 'aaaaaaaaaa'>"
    "<!ENTITY l1 '&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;&l0;'>"
    "<!ENTITY l2 '&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;&l1;'>"
    "<!ENTITY l3 '&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;&l2;'>"
    "<!ENTITY l4 '&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;&l3;'>"
    "<!ENTITY l5 '&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;&l4;'>"
    "<!ENTITY l6 '&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;&l5;'>"
    "<!ENTITY l7 '&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;&l6;'>"
    "<!ENTITY l8 '&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;&l7;'>"
    "<!ENTITY six '&l6;'>";

TEST_F(EntityLimitsTest, ExpansionIsCountedOnceAnEntityAndBoundedByTheFilesSize) {
  Declare(kLaughs);
  const std::string cause =
      "entity references expand to more than 64 MiB plus 10 times the file's size (the tool's "
      "limit), at ";
  {
    EntityLimits limits(0);
    EXPECT_FALSE(limits.Referred(Entity("l8"), 0, why_));
    EXPECT_EQ(why_, cause + "'&l8;'");
    // The parser reads an entity through once, at its first use: later ones cost nothing.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(limits.Referred(Entity("l6"), 0, why_)) << i;
    for (const char* name : {"six", "l5", "l4"})
      EXPECT_TRUE(limits.Referred(Entity(name), 0, why_));
    EXPECT_FALSE(limits.Referred(Entity("l7"), 0, why_));
    EXPECT_EQ(why_, cause + "'&l7;'");
  }
  {
    // 64 MiB and ten times 4 MB: more than the 100 MB of l7, less than l7 and six together.
    EntityLimits limits(4'000'000);
    EXPECT_TRUE(limits.Referred(Entity("l7"), 0, why_));
    EXPECT_FALSE(limits.Referred(Entity("six"), 0, why_));
    EXPECT_EQ(why_, cause + "'&six;'");
  }
}

// Two levels of elements, whatever comments, CDATA, instructions and attribute values hold.
TEST_F(EntityLimitsTest, MarkupOfAnEntityCountsWhereverItIsReferredTo) {
  Declare(
      "<!ENTITY two \"<a x='/>'><b/><b><!-- <c> --><![CDATA[<d>]]><?pi <e>?>x</b></a>\">"
      "<!ENTITY four '<a><b>&two;</b></a>'>");
  EntityLimits limits(0);
  EXPECT_TRUE(limits.Referred(Entity("two"), 2046, why_));
  EXPECT_FALSE(limits.Referred(Entity("two"), 2047, why_));
  EXPECT_EQ(why_, "elements nested deeper than 2,048 levels (the tool's limit)");
  EXPECT_TRUE(limits.Referred(Entity("four"), 2044, why_));
  EXPECT_FALSE(limits.Referred(Entity("four"), 2045, why_));
}

TEST_F(EntityLimitsTest, PredefinedAndExternalEntitiesAreNotCounted) {
  Declare("<!ENTITY ext SYSTEM 'far.xml'>");
  EntityLimits limits(0);
  EXPECT_TRUE(limits.Referred(Entity("ext"), Limits::kMaxDepth, why_));
  EXPECT_TRUE(limits.Referred(xmlGetPredefinedEntity(BAD_CAST "amp"), Limits::kMaxDepth, why_));
}

// The parser copies a parameter entity's text each time it is referred to.
TEST_F(EntityLimitsTest, ParameterEntitiesCostEveryReference) {
  Declare("<!ENTITY % mebibyte '" + std::string(1 << 20, 'p') + "'>");
  const xmlEntityPtr entity = xmlGetParameterEntity(doc_.get(), BAD_CAST "mebibyte");
  ASSERT_NE(entity, nullptr);
  EntityLimits limits(0);
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(limits.ReferredParameter(entity, why_)) << i;
  EXPECT_FALSE(limits.ReferredParameter(entity, why_));
  EXPECT_EQ(why_,
            "entity references expand to more than 64 MiB plus 10 times the file's size (the "
            "tool's limit), at '&mebibyte;'");
}

// The parser's own limits on values, which it meets before the tool's, are named as the tool's;
// its other errors, also of the same codes, are its own.
TEST(LimitCauseOfTest, NamesTheParsersLimitsAsTheTools) {
  struct Case {
    int code;
    const char* message;
    std::string cause;
  };
  const std::string value = " longer than 64 MiB (the tool's limit)";
  const Case cases[] = {
      {XML_ERR_NAME_TOO_LONG, "Name too long",
       "a name longer than 10,000,000 bytes (the tool's "
       "limit)"},
      {XML_ERR_ATTRIBUTE_NOT_FINISHED, "AttValue length too long\n", "an attribute value" + value},
      {XML_ERR_ATTRIBUTE_NOT_FINISHED, "AttValue: ' expected\n", ""},
      {XML_ERR_COMMENT_NOT_FINISHED, "Comment too big found", "a comment" + value},
      {XML_ERR_COMMENT_NOT_FINISHED, "Comment not terminated \n", ""},
      {XML_ERR_PI_NOT_FINISHED, "PI target too big found", "a processing instruction" + value},
      {XML_ERR_PI_NOT_FINISHED, "PI target never end ...\n", ""},
      {XML_ERR_CDATA_NOT_FINISHED, "CData section too big found\n", "a CDATA section" + value},
      {XML_ERR_CDATA_NOT_FINISHED, "CData section not finished\n", ""},
      {XML_ERR_COMMENT_NOT_FINISHED, nullptr, ""},
      {XML_ERR_GT_REQUIRED, "Comment too big found", ""},
  };
  for (const Case& c : cases) {
    xmlError error{};
    error.code = c.code;
    error.message = const_cast<char*>(c.message);
    EXPECT_EQ(LimitCauseOf(error), c.cause) << (c.message != nullptr ? c.message : "no message");
  }
}

}  // namespace
}  // namespace tavo::xml
