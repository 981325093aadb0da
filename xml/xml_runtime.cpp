#include "xml/xml_runtime.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "xml/document_reader.h"
#include "xml/records.h"
#include "xml/system_encodings.h"

namespace tavo {
namespace {

bool started = false;

// Refuses every external resource: DTDs, external entities, XInclude targets, local or remote.
xmlParserInputPtr RefuseExternalEntity(const char* /*url*/, const char* /*id*/,
                                       xmlParserCtxtPtr /*ctxt*/) {
  return nullptr;
}

void IgnoreGenericError(void* /*ctx*/, const char* /*msg*/, ...) {}
void IgnoreStructuredError(void* /*ctx*/, xmlErrorPtr /*error*/) {}

}  // namespace

void StartXmlRuntime() {
  if (started) return;
  started = true;
  xmlInitParser();
  xmlSetExternalEntityLoader(RefuseExternalEntity);
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
  xml::RegisterSystemEncodings();
}

void StopXmlRuntime() {
  if (!started) return;
  if (xml::LiveDocumentCount() > 0) return;
  started = false;
  xml::ReleaseSharedDictionary();
  xmlCleanupParser();
}

}  // namespace tavo
