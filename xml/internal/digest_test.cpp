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

// Stripes of 32 bytes go through the four lanes and the merge; the tail after the last stripe
// through 8-, 4- and 1-byte steps. Lengths on each side of the stripe boundaries, with each kind
// of tail, and bytes of every high bit.
TEST(DigestTest, KnownValuesPastOneStripe) {
  struct Case {
    std::size_t length;
    std::uint64_t digest;
  };
  // XXH64 with seed 0 of the bytes (37 * i + 11) mod 256, as the reference `xxhsum -H1` gives.
  const Case cases[] = {
      {32, 0xCC6B8AAADA790B2DULL},  {33, 0x35EC49850475A832ULL},   {36, 0xBEBB6D8C24FB3CFAULL},
      {40, 0x3B21ED23EEA85C2DULL},  {47, 0x16FDD9CA22942DDAULL},   {63, 0xBF9F0BA3CF95B28AULL},
      {64, 0x155CCCE4BF32BEFCULL},  {65, 0xDA5EE441A595CFB8ULL},   {100, 0x4826E367566EA023ULL},
      {128, 0x01166E04DA0EA4A8ULL}, {1000, 0x128DA10CFBDC59D9ULL},
  };
  for (const Case& c : cases) {
    std::string bytes(c.length, '\0');
    for (std::size_t i = 0; i < c.length; ++i) bytes[i] = static_cast<char>(37 * i + 11);
    EXPECT_EQ(DigestOf(bytes), c.digest) << c.length;
  }
  // A value published with a binding of the reference: 39 bytes, one stripe and a tail of 7.
  EXPECT_EQ(DigestOf("Nobody inspects the spammish repetition"), 0xFBCEA83C8A378BF1ULL);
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
