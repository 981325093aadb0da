#include "xml/xml_runtime.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include "xml/internal/engine.h"
#include "xml/internal/system_encodings.h"

namespace tavo {
namespace xml {
namespace {

// Refuses every external resource: DTDs, external entities, XInclude targets, local or remote.
xmlParserInputPtr RefuseExternalEntity(const char* /*url*/, const char* /*id*/,
                                       xmlParserCtxtPtr /*ctxt*/) {
  return nullptr;
}

void IgnoreGenericError(void* /*ctx*/, const char* /*msg*/, ...) {}
void IgnoreStructuredError(void* /*ctx*/, xmlErrorPtr /*error*/) {}

constexpr bool CheckedForLeaks() {
#if defined(__SANITIZE_ADDRESS__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// The engine's settings are the process's: they are made when the first engine starts and given
// back when the last one goes, whatever order engines end in.
struct ProcessSettings {
  std::size_t engines = 0;
  xmlExternalEntityLoader loader_before = nullptr;
};
ProcessSettings& Settings() {
  static ProcessSettings settings;
  return settings;
}

}  // namespace

Engine::Engine(platform::System& system, bool leave_documents_to_exit)
    : system_(system),
      // Where leaks are looked for, everything is freed and checked.
      leave_documents_to_exit_(leave_documents_to_exit && !CheckedForLeaks()) {
  ProcessSettings& settings = Settings();
  if (settings.engines++ == 0) {
    xmlInitParser();
    settings.loader_before = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(RefuseExternalEntity);
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(nullptr, IgnoreStructuredError);
    RegisterSystemEncodings(system);
  }
  dictionary_ = xmlDictCreate();
}

Engine::~Engine() {
  xmlDictFree(dictionary_);
  ProcessSettings& settings = Settings();
  if (--settings.engines == 0) xmlSetExternalEntityLoader(settings.loader_before);
}

bool Engine::RefusesExternalEntities() {
  return xmlGetExternalEntityLoader() == RefuseExternalEntity;
}

}  // namespace xml

XmlRuntime::XmlRuntime(platform::System& system) : XmlRuntime(system, Options()) {}

XmlRuntime::XmlRuntime(platform::System& system, Options options)
    : engine_(std::make_shared<xml::Engine>(system, options.leave_documents_to_exit)) {}

XmlRuntime::~XmlRuntime() = default;

}  // namespace tavo
