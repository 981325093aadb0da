#include "xml/internal/digest.h"

#include <random>
#include <string>

#include "gtest/gtest.h"

namespace tavo::xml {
namespace {

std::uint64_t DigestOf(std::string_view bytes) {
  Digest digest;
  digest.Update(bytes);
  return digest.Value();
}

TEST(DigestTest, KnownValuesOfTheConstruction) {
  // XXH64 with seed 0, as its reference implementation gives them.
  EXPECT_EQ(DigestOf(""), 0xEF46DB3751D8E999ULL);
  EXPECT_EQ(DigestOf("a"), 0xD24EC4F1A98C6E5BULL);
  EXPECT_EQ(DigestOf("abc"), 0x44BC2CF5AD770999ULL);
}

TEST(DigestTest, TheSameHoweverTheStreamIsCut) {
  std::mt19937 random(3);
  std::string bytes(300, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (std::size_t length : {0u, 1u, 31u, 32u, 33u, 64u, 100u, 300u}) {
    const std::string_view whole(bytes.data(), length);
    for (int trial = 0; trial < 20; ++trial) {
      Digest digest;
      for (std::size_t at = 0; at < length;) {
        const std::size_t piece = std::min<std::size_t>(random() % 40, length - at);
        digest.Update(whole.substr(at, piece));
        at += piece;
      }
      EXPECT_EQ(digest.Value(), DigestOf(whole)) << length;
    }
  }
  EXPECT_NE(DigestOf("ab"), DigestOf("ba"));
  EXPECT_NE(DigestOf(std::string(32, 'x')), DigestOf(std::string(33, 'x')));
}

}  // namespace
}  // namespace tavo::xml
