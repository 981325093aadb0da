// Writes the pairs of files that the same-bytes check runs two builds of the tool on: the model
// check's generated pairs, and the pair each fuzzer input stands for.
// Usage: write_pairs OUT_DIR COUNT [FUZZ_INPUT ...]
// Each pair is a folder OUT_DIR/NAME holding target.xml, source.xml and mode (add or remove).
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/model/pair_builder.h"

namespace {

bool Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool WritePair(const std::filesystem::path& dir, const tavo::model::Pair& pair) {
  std::filesystem::create_directories(dir);
  return Write(dir / "target.xml", pair.target) && Write(dir / "source.xml", pair.source) &&
         Write(dir / "mode", pair.mode == tavo::model::Mode::kAdd ? "add\n" : "remove\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: write_pairs OUT_DIR COUNT [FUZZ_INPUT ...]\n", stderr);
    return 2;
  }
  const std::filesystem::path out = argv[1];
  const std::string_view count_text = argv[2];
  unsigned count = 0;
  if (std::from_chars(count_text.data(), count_text.data() + count_text.size(), count).ec !=
      std::errc()) {
    std::fputs("write_pairs: COUNT is not a number\n", stderr);
    return 2;
  }
  for (unsigned seed = 0; seed < count; ++seed) {
    tavo::model::RandomChooser choose(seed);
    if (!WritePair(out / ("model-" + std::to_string(seed)), tavo::model::BuildPair(choose))) {
      return 1;
    }
  }
  for (int i = 3; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (input.empty()) continue;
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    const std::string name = "corpus-" + std::filesystem::path(argv[i]).filename().string();
    if (!WritePair(out / name, tavo::model::PairFromInput(data, input.size()))) return 1;
  }
  return 0;
}
