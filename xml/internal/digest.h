// A 64-bit digest of a stream of bytes, the same however the stream is cut into pieces: the
// fingerprint by which the meaning of a node read at load is compared with the node read back
// from a save. XXH64's construction; not for use against an adversary who picks collisions, but
// a fault of the writer cannot hit one by chance. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_DIGEST_H_
#define TAVO_XML_INTERNAL_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavo::xml {

class Digest {
 public:
  Digest() { Reset(); }
  void Reset();
  void Update(std::string_view bytes) {
    // Most pieces are a few bytes that leave the stripe unfilled: they are only kept.
    if (bytes.size() < sizeof stripe_ - buffered_) {
      std::memcpy(stripe_ + buffered_, bytes.data(), bytes.size());
      buffered_ += bytes.size();
      length_ += bytes.size();
      return;
    }
    UpdateStripes(bytes);
  }
  // The digest of everything given since the last Reset; the stream may go on after it.
  std::uint64_t Value() const;

 private:
  void UpdateStripes(std::string_view bytes);

  std::uint64_t lanes_[4];
  std::uint64_t length_ = 0;
  unsigned char stripe_[32];
  std::size_t buffered_ = 0;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_DIGEST_H_
