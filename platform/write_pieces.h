// Writing content given as pieces in blocks of about a mebibyte: small pieces are gathered
// first, large ones go as they are. Internal to the platform implementations.
#ifndef TAVO_PLATFORM_WRITE_PIECES_H_
#define TAVO_PLATFORM_WRITE_PIECES_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tavo::platform {

// `write` takes a block and gives whether all of it was written.
template <typename Write>
bool WritePieces(std::span<const std::string_view> pieces, const Write& write) {
  constexpr std::size_t kBlock = 1 << 20;
  std::string block;
  for (const std::string_view piece : pieces) {
    if (piece.size() >= kBlock / 4) {
      if (!block.empty() && !write(std::string_view(block))) return false;
      block.clear();
      if (!write(piece)) return false;
      continue;
    }
    block.append(piece);
    if (block.size() >= kBlock) {
      if (!write(std::string_view(block))) return false;
      block.clear();
    }
  }
  return block.empty() || write(std::string_view(block));
}

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_WRITE_PIECES_H_
