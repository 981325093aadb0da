#include "app/run_command.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/message_window.h"
#include "app/notify.h"
#include "base/status.h"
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
void PointAtUsage(int count, char** args, std::vector<std::string>& causes) {
  for (int i = 0; i < count; ++i) {
    const std::string_view arg = args[i];
    if (arg.size() > 1 && arg[0] == '-' && arg != "--help" && arg != "-h" && arg != "--version") {
      causes.push_back("unknown option '" + std::string(arg) + "'");
      break;
    }
  }
  causes.emplace_back("usage: tavo-projects add|remove TARGET SOURCE (see --help)");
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

// What stopped a run: the failure, which names the message, and the status of the step that
// failed, whose cause says why (Ok where a check is the failure, and nothing more is known).
struct Stopped {
  Failure failure = Failure::kNone;
  Status why;
};

// The failure of a walk that stopped: a name check, or what a save would report.
Failure FromEdit(const Status& edit) {
  switch (edit.code()) {
    case Status::Code::kNameEmpty:
      return Failure::kNameEmpty;
    case Status::Code::kNameTooLong:
      return Failure::kNameTooLong;
    default:
      return Failure::kSave;
  }
}

// Checks, loads, edits and saves. Everything it holds (the lock on the target, both documents)
// is let go when it returns, before any message window opens: a window may wait for a person for
// a long time, and other runs wait for the lock.
//
// `stage` is the failure that the step under way reports if it cannot go on for a reason that
// no check names (memory that runs out, say).
Stopped EditDatabase(platform::System& system, const XmlRuntime& runtime, const char* mode,
                     const char* target_path, const char* source_path, Failure& stage) {
  stage = Failure::kTargetUnloadable;
  // Held from before the checks until the new file is in place: runs on one target take turns,
  // and none sees the target in the middle of another's replacing it.
  const std::unique_ptr<platform::FileLock> lock = system.LockTarget(target_path);
  if (!system.PathExists(target_path)) return {Failure::kTargetMissing, Status::Ok()};
  CXmlElement target_root;
  if (Status loaded =
          target_root.LoadRoot(runtime, AsPath(platform::PathFromArgument(target_path)));
      !loaded.ok()) {
    return {Failure::kTargetUnloadable, std::move(loaded)};
  }
  stage = Failure::kSourceUnloadable;
  if (!system.PathExists(source_path)) return {Failure::kSourceMissing, Status::Ok()};
  CXmlElement source_root;
  if (Status loaded =
          source_root.LoadRoot(runtime, AsPath(platform::PathFromArgument(source_path)));
      !loaded.ok()) {
    return {Failure::kSourceUnloadable, std::move(loaded)};
  }
  stage = Failure::kSave;
  Status edit;
  if (std::strcmp(mode, "add") == 0) {
    edit = AddProjects(target_root, source_root);
  } else if (std::strcmp(mode, "remove") == 0) {
    edit = RemoveProjects(target_root, source_root);
  } else {
    return {Failure::kMode, Status::Ok()};
  }
  if (!edit.ok()) return {FromEdit(edit), std::move(edit)};
  if (Status saved = target_root.Save(AsPath(platform::PathFromArgument(target_path)));
      !saved.ok()) {
    return {Failure::kSave, std::move(saved)};
  }
  return {Failure::kNone, Status::Ok()};
}

// Whatever stops the run on its way is a failure of the step it was in; everything the run held
// is let go on the way out, and the target is as it was.
Stopped EditDatabaseOrStop(platform::System& system, const XmlRuntime& runtime, char** argv) {
  Failure stage = Failure::kNone;
  try {
    return EditDatabase(system, runtime, argv[1], argv[2], argv[3], stage);
  } catch (const std::bad_alloc&) {
    return {stage, Status::Error(Status::Code::kNoMemory, "out of memory")};
  } catch (const std::exception& error) {
    return {stage, Status::Error(Status::Code::kIoError, error.what())};
  }
}

// The message window of this platform for this run.
MessageWindow PlatformWindow(platform::System& system) {
  return MessageWindow(PlatformPresenters(system, IsUnattended(system)));
}

// Shows the message of `failure` and gives the status the run ends with.
int Report(const Notifier& notifier, Failure failure, std::span<const std::string> causes,
           const char* target_path, const char* source_path) {
  switch (failure) {
    case Failure::kNone:
    case Failure::kArgumentCount:
      break;
    case Failure::kTargetMissing:
      return notifier.FailAndExit(causes, "Target File \"%s\" doesn't exists.", target_path);
    case Failure::kTargetUnloadable:
      return notifier.FailAndExit(causes, "Couldn't load target xml file (%s)", target_path);
    case Failure::kSourceMissing:
      return notifier.FailAndExit(causes, "Source File \"%s\" doesn't exists.", source_path);
    case Failure::kSourceUnloadable:
      return notifier.FailAndExit(causes, "Couldn't load source xml file (%s)", source_path);
    case Failure::kMode:
      return notifier.FailAndExit(causes, "First argument is invalid.");
    case Failure::kNameEmpty:
      return notifier.FailAndExit(causes, "Invalid project in source file found ('name' is empty)");
    case Failure::kNameTooLong:
      return notifier.FailAndExit(
          causes, "Invalid project in source file found ('name' has more than 512 characters)");
    case Failure::kSave:
      return notifier.FailAndExit(causes, "Could not save '%s'.", target_path);
  }
  return notifier.FailAndExit(causes, "Invalid argument count.");
}

}  // namespace

int RunCommand(platform::System& system, int argc, char** argv) {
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
  const XmlRuntime runtime(system, {.leave_documents_to_exit = true});
  const Stopped stopped = argc != 4 ? Stopped{Failure::kArgumentCount, Status::Ok()}
                                    : EditDatabaseOrStop(system, runtime, argv);
  if (stopped.failure != Failure::kNone) {
    std::vector<std::string> causes;
    if (!stopped.why.cause().empty()) causes.push_back(stopped.why.cause());
    if (stopped.failure == Failure::kArgumentCount) {
      PointAtUsage(argc > 1 ? argc - 1 : 0, argv + 1, causes);
    }
    if (stopped.failure == Failure::kMode) PointAtUsage(1, argv + 1, causes);
    MessageWindow window = PlatformWindow(system);
    return Report(Notifier(system, window), stopped.failure, causes, argc == 4 ? argv[2] : nullptr,
                  argc == 4 ? argv[3] : nullptr);
  }
  // The database is written: whatever befalls the message, the run succeeded.
  try {
    MessageWindow window = PlatformWindow(system);
    Notifier(system, window).ShowInfo("Database of predefined projects successful changed.");
  } catch (const std::exception&) {
    system.WriteStandardError("Database of predefined projects successful changed.\n");
  }
  return 0;
}

}  // namespace tavo
