/*
 * Folds a byte stream into four running lanes, 32 bytes at a time, and derives a 64-bit result
 * from them. Bytes that don't fill a stripe wait in the buffer, which holds fewer than 32 between
 * calls, so the cuts between pieces leave no trace. Value works on copies of that state, which is
 * why the stream can continue after it.
 */
#include "xml/internal/digest.h"

#include <cstring>

namespace tavo::xml {
namespace {

constexpr std::uint64_t kPrime1 = 11400714785074694791ULL;
constexpr std::uint64_t kPrime2 = 14029467366897019727ULL;
constexpr std::uint64_t kPrime3 = 1609587929392839161ULL;
constexpr std::uint64_t kPrime4 = 9650029242287828579ULL;
constexpr std::uint64_t kPrime5 = 2870177450012600261ULL;

// `bits` must lie between 1 and 63: at 0 the right shift would be by 64, which is undefined.
std::uint64_t RotateLeft(std::uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// The copy allows any alignment; the bytes are read in the machine's own order, so digests match
// only between machines of the same order.
std::uint64_t Word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint32_t HalfWord(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

std::uint64_t Round(std::uint64_t lane, std::uint64_t input) {
  lane += input * kPrime2;
  lane = RotateLeft(lane, 31);
  return lane * kPrime1;
}

std::uint64_t MergeRound(std::uint64_t hash, std::uint64_t lane) {
  hash ^= Round(0, lane);
  return hash * kPrime1 + kPrime4;
}

void Consume(std::uint64_t (&lanes)[4], const unsigned char* stripe) {
  for (int i = 0; i < 4; ++i) lanes[i] = Round(lanes[i], Word(stripe + 8 * i));
}

}  // namespace

void Digest::Reset() {
  lanes_[0] = kPrime1 + kPrime2;
  lanes_[1] = kPrime2;
  lanes_[2] = 0;
  lanes_[3] = 0 - kPrime1;
  length_ = 0;
  buffered_ = 0;
}

void Digest::UpdateStripes(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  length_ += left;
  if (buffered_ > 0) {
    // With 20 bytes buffered and a piece of 50, 12 complete the stripe, 32 are consumed straight
    // from the piece and 6 are kept.
    const std::size_t take = left < 32 - buffered_ ? left : 32 - buffered_;
    std::memcpy(stripe_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    left -= take;
    if (buffered_ < 32) return;
    Consume(lanes_, stripe_);
    buffered_ = 0;
  }
  for (; left >= 32; p += 32, left -= 32) Consume(lanes_, p);
  std::memcpy(stripe_, p, left);
  buffered_ = left;
}

std::uint64_t Digest::Value() const {
  std::uint64_t hash;
  if (length_ >= 32) {
    hash = RotateLeft(lanes_[0], 1) + RotateLeft(lanes_[1], 7) + RotateLeft(lanes_[2], 12) +
           RotateLeft(lanes_[3], 18);
    for (const std::uint64_t lane : lanes_) hash = MergeRound(hash, lane);
  } else {
    hash = lanes_[2] + kPrime5;  // the seed, as no stripe has been consumed
  }
  hash += length_;
  const unsigned char* p = stripe_;
  std::size_t left = buffered_;
  // At most 31 bytes remain: three words, a half word and three single bytes.
  for (; left >= 8; p += 8, left -= 8) {
    hash ^= Round(0, Word(p));
    hash = RotateLeft(hash, 27) * kPrime1 + kPrime4;
  }
  if (left >= 4) {
    hash ^= static_cast<std::uint64_t>(HalfWord(p)) * kPrime1;
    hash = RotateLeft(hash, 23) * kPrime2 + kPrime3;
    p += 4;
    left -= 4;
  }
  for (; left > 0; ++p, --left) {
    hash ^= *p * kPrime5;
    hash = RotateLeft(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace tavo::xml
