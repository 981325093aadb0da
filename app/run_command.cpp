#include "app/run_command.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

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

constexpr std::string_view kUsage =
    "Usage: tavo-projects add TARGET SOURCE\n"
    "       tavo-projects remove TARGET SOURCE\n"
    "\n"
    "Keeps the database of predefined projects in the XML file TARGET.\n"
    "  add     moves every project of SOURCE into TARGET, each one replacing the first\n"
    "          project of the same name\n"
    "  remove  deletes from TARGET, for each project of SOURCE, the first project of that name\n"
    "\n"
    "TARGET is written once, at the end, and only if every step succeeded. The outcome is shown\n"
    "in a message window, on the terminal, or on standard error; TAVO_NONINTERACTIVE=1 (or\n"
    "DEBIAN_FRONTEND=noninteractive) sends it to standard error without waiting for anyone.\n"
    "Exit status: 0 when the database was written, 1 after any failure.\n"
    "\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n";

constexpr std::string_view kVersion = "tavo-projects " TAVO_VERSION "\n";

int PrintToStandardOutput(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}

}  // namespace

int RunCommand(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view option = argv[1];
    if (option == "--help" || option == "-h") return PrintToStandardOutput(kUsage);
    if (option == "--version") return PrintToStandardOutput(kVersion);
  }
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
    SetFailureCause(CXmlElement::LastFailure());
    FailAndExit("Couldn't load target xml file (%s)", target_path);
  }
  if (!PathExists(source_path)) FailAndExit("Source File \"%s\" doesn't exists.", source_path);
  if (!source_root.LoadRoot(AsArgument(converter.Convert(source_path)))) {
    SetFailureCause(CXmlElement::LastFailure());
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
    SetFailureCause(CXmlElement::LastFailure());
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
