// The floor of one pass: let the parser check both files with the settings the tool uses, with
// handlers that build nothing. With --save, the target's bytes go, chunk by chunk as they are
// read, to a file that then replaces the target as durably as the tool's save does: what a run
// that changed nothing would write. Usage: sax_floor [--save] TARGET SOURCE
#include <libxml/SAX2.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "bench/file_io.h"

namespace {

xmlSAXHandler BuildNothing() {
  // The declarations are kept, as entities need them; nothing of the content is built.
  xmlSAXHandler handler;
  xmlSAXVersion(&handler, 2);
  handler.startElementNs = nullptr;
  handler.endElementNs = nullptr;
  handler.characters = nullptr;
  handler.ignorableWhitespace = nullptr;
  handler.cdataBlock = nullptr;
  handler.comment = nullptr;
  handler.processingInstruction = nullptr;
  handler.reference = nullptr;
  return handler;
}

}  // namespace

int main(int argc, char** argv) {
  const bool save = argc == 4 && std::string_view(argv[1]) == "--save";
  if (argc != (save ? 4 : 3)) {
    std::fprintf(stderr, "usage: sax_floor [--save] TARGET SOURCE\n");
    return 2;
  }
  const char* target = argv[save ? 2 : 1];
  const char* source = argv[save ? 3 : 2];
  xmlSAXHandler handler = BuildNothing();
  std::optional<bench::DurableReplacement> out;
  if (save) {
    out.emplace(target);
    if (out->fd() < 0) return 1;
  }
  const auto copy = [&](std::string_view chunk) { return !out || out->Write(chunk); };
  if (!bench::Parse(target, &handler, copy) || !bench::Parse(source, &handler, bench::KeepGoing)) {
    return 1;
  }
  return !out || out->Commit() ? 0 : 1;
}
