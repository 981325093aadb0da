// Fuzzes load, both walks and save: the input is a target document, a NUL byte, and a source
// document; its last byte chooses the mode. Nothing may crash or leak, a saved target must load
// again and mean what the reference model says, and a run that changes nothing must write the
// bytes it read.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/model/model_check.h"
#include "xml/xml_runtime.h"

namespace {

std::string dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dir = (std::filesystem::temp_directory_path() / "tavo-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) std::abort();
  tavo::StartXmlRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos || size == 0) return 0;
  const auto mode = data[size - 1] % 2 == 0 ? tavo::model::Mode::kAdd : tavo::model::Mode::kRemove;
  const tavo::model::Checked checked =
      tavo::model::CompareWithModel(input.substr(0, split), input.substr(split + 1), mode, dir);
  if (!checked.fault.empty()) {
    std::fprintf(stderr, "%s\n", checked.fault.c_str());
    std::abort();
  }
  return 0;
}
