// The tree floor a run is measured against: parse both files into trees with the settings the
// tool uses, and save the target over itself as durably as the tool does, with no edit.
// Usage: floor TARGET SOURCE
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstdio>
#include <string_view>

#include "bench/file_io.h"

namespace {

bool Save(const char* path, xmlDocPtr doc) {
  bench::DurableReplacement out(path);
  if (out.fd() < 0) return false;
  // In the document's own encoding, as a save of the tree would write it.
  xmlSaveCtxtPtr save = xmlSaveToFd(out.fd(), nullptr, 0);
  if (save == nullptr) return false;
  const bool written = xmlSaveDoc(save, doc) >= 0;
  return xmlSaveClose(save) >= 0 && written && out.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor TARGET SOURCE\n");
    return 2;
  }
  xmlDocPtr target = nullptr;
  xmlDocPtr source = nullptr;
  const bool parsed = bench::Parse(argv[1], nullptr, bench::KeepGoing, &target) &&
                      bench::Parse(argv[2], nullptr, bench::KeepGoing, &source);
  const bool saved = parsed && Save(argv[1], target);
  xmlFreeDoc(source);
  xmlFreeDoc(target);
  return saved ? 0 : 1;
}
