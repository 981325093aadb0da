// The floor of one pass: read both files and let the parser check them with the settings the
// tool uses, with handlers that build nothing, then copy the target's bytes to OUTPUT and flush
// them to disk, as a save that changed nothing would. Usage: sax_floor TARGET SOURCE OUTPUT
#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

std::string Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WellFormed(const std::string& bytes, const char* path) {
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
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (ctxt == nullptr) return false;
  *ctxt->sax = handler;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()), path,
                                    nullptr, kParseOptions);
  const bool ok = ctxt->wellFormed != 0;
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(ctxt);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: sax_floor TARGET SOURCE OUTPUT\n");
    return 2;
  }
  const std::string target = Read(argv[1]);
  const std::string source = Read(argv[2]);
  if (!WellFormed(target, argv[1]) || !WellFormed(source, argv[2])) return 1;
  const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 1;
  const bool written =
      write(fd, target.data(), target.size()) == static_cast<ssize_t>(target.size()) &&
      fsync(fd) == 0;
  return close(fd) == 0 && written ? 0 : 1;
}
