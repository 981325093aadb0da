#include "app/run_command.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "app/message_window.h"
#include "app/notify.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "projects/project_edit.h"
#include "xml/xml_element.h"
#include "xml/xml_runtime.h"

namespace tavo {
namespace {

// The command-line argument as the path the XML layer takes; null if it cannot be one.
const char* AsPath(const std::optional<std::string>& path) {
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
    "TARGET is written once, at the end, and only if every step succeeded.\n";
// Between them, where this platform shows the outcome.
constexpr std::string_view kUsageEnd =
    "Exit status: 0 when the database was written, 1 after any failure.\n"
    "\n"
    "  -h, --help, /?  show this help\n"
    "  --version       show the version\n";

constexpr std::string_view kVersion = "tavo-projects " TAVO_VERSION "\n";

// After a command line that does not hold, the cause lines point the way: the first of `args`
// that looks like an option the tool does not know is named as one, then comes the usage.
void PointAtUsage(int count, char** args) {
  for (int i = 0; i < count; ++i) {
    const std::string_view arg = args[i];
    if (arg.size() > 1 && arg[0] == '-' && arg != "--help" && arg != "-h" && arg != "--version") {
      AddFailureCause("unknown option '" + std::string(arg) + "'");
      break;
    }
  }
  AddFailureCause("usage: tavo-projects add|remove TARGET SOURCE (see --help)");
}

int PrintToStandardOutput(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}

// The failures a run reports, in the order the checks run.
enum class Failure {
  kNone,
  kArgumentCount,
  kTargetMissing,
  kTargetUnloadable,
  kSourceMissing,
  kSourceUnloadable,
  kMode,
  kNameEmpty,
  kNameTooLong,
  kSave,
};

Failure FromEdit(EditResult result) {
  switch (result) {
    case EditResult::kDone:
      return Failure::kNone;
    case EditResult::kNameEmpty:
      return Failure::kNameEmpty;
    case EditResult::kNameTooLong:
      return Failure::kNameTooLong;
  }
  return Failure::kNameEmpty;
}

// Checks, loads, edits and saves. Everything it holds (the lock on the target, both documents)
// is let go when it returns, before any message window opens: a window may wait for a person for
// a long time, and other runs wait for the lock.
//
// `stage` is the failure that the step under way reports if it cannot go on for a reason that
// no check names (memory that runs out, say).
Failure EditDatabase(const XmlRuntime& runtime, const char* mode, const char* target_path,
                     const char* source_path, Failure& stage, std::string& cause) {
  stage = Failure::kTargetUnloadable;
  // Held from before the checks until the new file is in place: runs on one target take turns,
  // and none sees the target in the middle of another's replacing it.
  const platform::TargetLock lock(target_path);
  if (!platform::PathExists(target_path)) return Failure::kTargetMissing;
  CXmlElement target_root;
  if (Status status =
          target_root.LoadRoot(runtime, AsPath(platform::PathFromArgument(target_path)));
      !status.ok()) {
    cause = status.cause();
    return Failure::kTargetUnloadable;
  }
  stage = Failure::kSourceUnloadable;
  if (!platform::PathExists(source_path)) return Failure::kSourceMissing;
  CXmlElement source_root;
  if (Status status =
          source_root.LoadRoot(runtime, AsPath(platform::PathFromArgument(source_path)));
      !status.ok()) {
    cause = status.cause();
    return Failure::kSourceUnloadable;
  }
  stage = Failure::kSave;
  EditResult edit;
  if (std::strcmp(mode, "add") == 0) {
    edit = AddProjects(target_root, source_root);
  } else if (std::strcmp(mode, "remove") == 0) {
    edit = RemoveProjects(target_root, source_root);
  } else {
    return Failure::kMode;
  }
  if (edit != EditResult::kDone) return FromEdit(edit);
  if (Status status = target_root.Save(AsPath(platform::PathFromArgument(target_path)));
      !status.ok()) {
    cause = status.cause();
    return Failure::kSave;
  }
  return Failure::kNone;
}

[[noreturn]] void Report(Failure failure, const char* target_path, const char* source_path) {
  switch (failure) {
    case Failure::kNone:
    case Failure::kArgumentCount:
      break;
    case Failure::kTargetMissing:
      FailAndExit("Target File \"%s\" doesn't exists.", target_path);
    case Failure::kTargetUnloadable:
      FailAndExit("Couldn't load target xml file (%s)", target_path);
    case Failure::kSourceMissing:
      FailAndExit("Source File \"%s\" doesn't exists.", source_path);
    case Failure::kSourceUnloadable:
      FailAndExit("Couldn't load source xml file (%s)", source_path);
    case Failure::kMode:
      FailAndExit("First argument is invalid.");
    case Failure::kNameEmpty:
      FailAndExit("Invalid project in source file found ('name' is empty)");
    case Failure::kNameTooLong:
      FailAndExit("Invalid project in source file found ('name' has more than 512 characters)");
    case Failure::kSave:
      FailAndExit("Could not save '%s'.", target_path);
  }
  FailAndExit("Invalid argument count.");
}

}  // namespace

int RunCommand(int argc, char** argv) {
  if (argc == 2) {
    const std::string_view option = argv[1];
    // "/?" as Windows programs take it; on no platform can a lone argument be a run.
    if (option == "--help" || option == "-h" || option == "/?") {
      return PrintToStandardOutput(std::string(kUsage) + std::string(PlatformPresentersHelp()) +
                                   std::string(kUsageEnd));
    }
    if (option == "--version") return PrintToStandardOutput(kVersion);
  }
  // The run ends with the process; its documents need not be taken apart first.
  const XmlRuntime runtime(platform::RealSystem(), {.leave_documents_to_exit = true});
  const Failure failure = argc != 4 ? Failure::kArgumentCount : [&] {
    std::string cause;
    Failure stage = Failure::kNone;
    Failure edited;
    // Whatever stops the run on its way is a failure of the step it was in; everything the run
    // held is let go on the way out, and the target is as it was.
    try {
      edited = EditDatabase(runtime, argv[1], argv[2], argv[3], stage, cause);
    } catch (const std::bad_alloc&) {
      edited = stage;
      cause = "out of memory";
    } catch (const std::exception& error) {
      edited = stage;
      cause = error.what();
    }
    SetFailureCause(cause);
    return edited;
  }();
  if (failure == Failure::kArgumentCount) PointAtUsage(argc > 1 ? argc - 1 : 0, argv + 1);
  if (failure == Failure::kMode) PointAtUsage(1, argv + 1);
  if (failure != Failure::kNone) {
    Report(failure, argc == 4 ? argv[2] : nullptr, argc == 4 ? argv[3] : nullptr);
  }
  // The database is written: whatever befalls the message, the run succeeded.
  try {
    ShowInfo("Database of predefined projects successful changed.");
  } catch (const std::exception&) {
    std::fputs("Database of predefined projects successful changed.\n", stderr);
  }
  return 0;
}

}  // namespace tavo
