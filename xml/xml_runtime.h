// The XML engine for the one thread that does all XML work. Every document is loaded through a
// runtime, and the engine stays set up as the runtime says while the runtime or any document
// loaded through it lives: no network, no external entity or DTD of any kind is ever read, and
// the engine's own diagnostics are silenced (a failed load is reported by its caller).
#ifndef TAVO_XML_XML_RUNTIME_H_
#define TAVO_XML_XML_RUNTIME_H_

#include <memory>

namespace tavo {

namespace platform {
class System;
}  // namespace platform
namespace xml {
class Engine;
}  // namespace xml

class XmlRuntime {
 public:
  struct Options {
    // A document whose last handle goes is left for the end of the process to free, which gives
    // the memory of a large database back at once rather than piece by piece. Builds that check
    // for leaks still free and check everything.
    bool leave_documents_to_exit = false;
  };

  // Documents are read and written through `system`, which must outlive every document.
  explicit XmlRuntime(platform::System& system);
  XmlRuntime(platform::System& system, Options options);
  ~XmlRuntime();
  XmlRuntime(const XmlRuntime&) = delete;
  XmlRuntime& operator=(const XmlRuntime&) = delete;

  // What the documents loaded through this runtime share.
  const std::shared_ptr<xml::Engine>& engine() const { return engine_; }

 private:
  std::shared_ptr<xml::Engine> engine_;
};

}  // namespace tavo

#endif  // TAVO_XML_XML_RUNTIME_H_
