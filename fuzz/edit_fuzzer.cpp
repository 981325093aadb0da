// Fuzzes load, both walks and save: the input is a target document, a NUL byte, and a source
// document. Whatever the two hold, nothing may crash or leak, and a saved target must load again.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "projects/project_edit.h"
#include "xml/xml_element.h"
#include "xml/xml_runtime.h"

namespace {

std::string dir;

std::string WriteFile(const std::string& name, std::string_view content) {
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return path;
}

// The walks end the process on a source project without a usable name; a fuzzer run must not.
bool NamesAreUsable(const tavo::CXmlElement& source) {
  for (tavo::CXmlElement p = source.FirstChildElement(); p; p = p.NextSiblingElement()) {
    const auto name = p.GetAttributeText("name");
    if (!name || name->empty() || tavo::Utf16Length(*name) > tavo::kMaxProjectNameLength) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/tavo-fuzz-XXXXXX";
  dir = mkdtemp(pattern);
  tavo::StartXmlRuntime();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  const std::string target_path = WriteFile("t.xml", input.substr(0, split));
  const std::string source_text(input.substr(split + 1));
  const std::string source_path = WriteFile("s.xml", source_text);
  {
    tavo::CXmlElement target;
    tavo::CXmlElement source;
    if (!target.LoadRoot(target_path.c_str()) || !source.LoadRoot(source_path.c_str())) return 0;
    if (!NamesAreUsable(source)) return 0;
    if (size % 2 == 0) {
      tavo::AddProjects(target, source);
    } else {
      tavo::RemoveProjects(target, source);
    }
    if (!target.Save(target_path.c_str())) std::abort();
  }
  // The content of an external entity is never read, so a reference to one cannot be expanded
  // where it moves; every other kind of document must save into one that loads.
  if (source_text.find("SYSTEM") == std::string::npos &&
      source_text.find("PUBLIC") == std::string::npos) {
    tavo::CXmlElement reloaded;
    if (!reloaded.LoadRoot(target_path.c_str())) std::abort();
  }
  return 0;
}
