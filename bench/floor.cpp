// The floor a run is measured against: read both files, parse them with the settings the tool
// uses, and save the target, with no edit. Usage: floor TARGET SOURCE OUTPUT
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

xmlDocPtr Load(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), path, nullptr, kParseOptions);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor TARGET SOURCE OUTPUT\n");
    return 2;
  }
  xmlDocPtr target = Load(argv[1]);
  xmlDocPtr source = Load(argv[2]);
  if (target == nullptr || source == nullptr) return 1;
  const int written = xmlSaveFile(argv[3], target);
  xmlFreeDoc(source);
  xmlFreeDoc(target);
  return written < 0 ? 1 : 0;
}
