// Start and stop of the XML engine for the one thread that does all XML work.
#ifndef TAVO_XML_XML_RUNTIME_H_
#define TAVO_XML_XML_RUNTIME_H_

namespace tavo {

// Prepares the engine: no network, no external entity or DTD of any kind is ever read, and the
// engine's own diagnostics are silenced (a failed load is reported by its caller). Idempotent.
void StartXmlRuntime();

// Releases what StartXmlRuntime set up, once no document is alive any more.
void StopXmlRuntime();

}  // namespace tavo

#endif  // TAVO_XML_XML_RUNTIME_H_
