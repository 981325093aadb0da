// Fuzzes load, both walks and save, held against the expat reference model. The first byte
// chooses how the rest is read:
// - even: structure. The rest drives the pair builder that the model check uses, so that the
//   mutations reach deep states (entities, namespaces, defaults, encodings) in few steps.
// - odd: bytes. Bit 1 is the mode (0 add, 1 remove); two bytes, low first, give the length of
//   the target; the target follows, and the rest is the source. Any bytes reach either file,
//   NUL bytes and UTF-16 included.
// Nothing may crash or leak; a saved target must load in expat and in the tool, and mean what the
// model says; a refused save must leave the target as it was; a run that changes nothing must
// write the bytes it read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/model/model_check.h"
#include "tests/model/pair_builder.h"
#include "xml/xml_runtime.h"

namespace {

std::string dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = (std::filesystem::temp_directory_path() / "tavo-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const tavo::model::Pair pair = tavo::model::PairFromInput(data, size);
  const tavo::model::Checked checked =
      tavo::model::CompareWithModel(pair.target, pair.source, pair.mode, dir);
  if (!checked.fault.empty()) {
    std::fprintf(stderr, "%s\nmode: %s\n", checked.fault.c_str(),
                 pair.mode == tavo::model::Mode::kAdd ? "add" : "remove");
    // The two files as the run had them, to run the tool on by hand.
    if (const char* keep = std::getenv("TAVO_FUZZ_KEEP_PAIR"); keep != nullptr) {
      const std::string folder = keep;
      std::FILE* target = std::fopen((folder + "/target.xml").c_str(), "wb");
      std::FILE* source = std::fopen((folder + "/source.xml").c_str(), "wb");
      if (target != nullptr) std::fwrite(pair.target.data(), 1, pair.target.size(), target);
      if (source != nullptr) std::fwrite(pair.source.data(), 1, pair.source.size(), source);
      if (target != nullptr) std::fclose(target);
      if (source != nullptr) std::fclose(source);
      std::fprintf(stderr, "the pair is in %s/target.xml and source.xml\n", keep);
    }
    std::abort();
  }
  return 0;
}
