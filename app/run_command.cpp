#include "app/run_command.h"

#include <cstring>
#include <optional>
#include <string>

#include "app/notify.h"
#include "app/path_test.h"
#include "app/target_lock.h"
#include "projects/project_edit.h"
#include "xml/xml_element.h"
#include "xml/xml_runtime.h"

namespace tavo {
namespace {

const char* AsArgument(const std::optional<std::string>& path) {
  return path ? path->c_str() : nullptr;
}

}  // namespace

int RunCommand(int argc, char** argv) {
  const PathConverter converter = PathConverter::ForCurrentThread();
  StartXmlRuntime();
  if (argc != 4) FailAndExit("Invalid argument count.");
  const char* mode = argv[1];
  const char* target_path = argv[2];
  const char* source_path = argv[3];

  CXmlElement target_root;
  CXmlElement source_root;
  if (!PathExists(target_path)) FailAndExit("Target File \"%s\" doesn't exists.", target_path);
  // Held from before the load until the new file is in place: runs on one target take turns.
  LockTarget(target_path);
  if (!target_root.LoadRoot(AsArgument(converter.Convert(target_path)))) {
    FailAndExit("Couldn't load target xml file (%s)", target_path);
  }
  if (!PathExists(source_path)) FailAndExit("Source File \"%s\" doesn't exists.", source_path);
  if (!source_root.LoadRoot(AsArgument(converter.Convert(source_path)))) {
    FailAndExit("Couldn't load source xml file (%s)", source_path);
  }

  if (std::strcmp(mode, "add") == 0) {
    AddProjects(target_root, source_root);
  } else if (std::strcmp(mode, "remove") == 0) {
    RemoveProjects(target_root, source_root);
  } else {
    FailAndExit("First argument is invalid.");
  }

  if (!target_root.Save(AsArgument(converter.Convert(target_path)))) {
    FailAndExit("Could not save '%s'.", target_path);
  }
  ReleaseTargetLock();
  source_root = CXmlElement();
  target_root = CXmlElement();
  ShowInfo("Database of predefined projects successful changed.");
  StopXmlRuntime();
  return 0;
}

}  // namespace tavo
