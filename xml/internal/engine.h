// What the documents of one XML runtime share: the system they are read and written through, the
// dictionary of their names (nodes move between them), and the engine's settings, which hold for
// as long as anything refers to the engine. Internal to xml/.
#ifndef TAVO_XML_INTERNAL_ENGINE_H_
#define TAVO_XML_INTERNAL_ENGINE_H_

#include <libxml/parser.h>

#include <cstddef>

#include "platform/system.h"

namespace tavo::xml {

class Engine {
 public:
  Engine(platform::System& system, bool leave_documents_to_exit);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  platform::System& system() const { return system_; }
  xmlDictPtr dictionary() const { return dictionary_; }
  bool leave_documents_to_exit() const { return leave_documents_to_exit_; }
  // Whether the engine's settings are in force now: no external entity or DTD is read.
  static bool RefusesExternalEntities();

 private:
  platform::System& system_;
  xmlDictPtr dictionary_;
  bool leave_documents_to_exit_;
};

}  // namespace tavo::xml

#endif  // TAVO_XML_INTERNAL_ENGINE_H_
