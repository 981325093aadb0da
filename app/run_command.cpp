#include "app/run_command.h"

#include <algorithm>
#include <cstdio>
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
#include "platform/system.h"
#include "projects/project_edit.h"
#include "xml/xml_element.h"
#include "xml/xml_name.h"
#include "xml/xml_runtime.h"

namespace tavo {
namespace {

constexpr std::string_view kUsage =
    "Usage: tavo-projects add TARGET SOURCE\n"
    "       tavo-projects remove TARGET SOURCE\n"
    "       tavo-projects --create[=ROOT] add TARGET SOURCE\n"
    "       tavo-projects --non-interactive [--create[=ROOT]] add TARGET SOURCE\n"
    "       tavo-projects --non-interactive remove TARGET SOURCE\n"
    "\n"
    "Keeps the database of predefined projects in the XML file TARGET.\n"
    "  add     moves every project of SOURCE into TARGET, each one replacing the first\n"
    "          project of the same name\n"
    "  remove  deletes from TARGET, for each project of SOURCE, the first project of that name\n"
    "  --create[=ROOT]\n"
    "          before add: where TARGET is missing, first creates it as an empty database\n"
    "          whose root element is ROOT (an XML name without a colon; PredefinedProjects\n"
    "          if not given). TARGET's folder must exist. Runs that create at once take\n"
    "          turns: one creates, the others add to what they find. remove never creates.\n"
    "  --non-interactive\n"
    "          before the mode word: opens no window and waits for nobody; the outcome goes\n"
    "          to standard error (as TAVO_NONINTERACTIVE=1).\n"
    "\n"
    "TARGET is written once, at the end, and only if every step succeeded.\n";
// Between them, where this platform shows the outcome.
constexpr std::string_view kUsageEnd =
    "Exit status: 0 when the database was written, 1 after any failure.\n"
    "\n"
    "  -h, --help, /?  show this help\n"
    "  --version       show the version\n";

constexpr std::string_view kVersion = "tavo-projects " TAVO_VERSION "\n";

constexpr std::string_view kCreateOption = "--create";
constexpr std::string_view kNonInteractiveOption = "--non-interactive";
constexpr char kDefaultRoot[] = "PredefinedProjects";

// Whether `arg` is the option --create, with a value or without.
bool IsCreateOption(std::string_view arg) {
  return arg.starts_with(kCreateOption) &&
         (arg.size() == kCreateOption.size() || arg[kCreateOption.size()] == '=');
}

// After a command line that does not hold, the cause lines point the way: the first of `args`
// that looks like an option the tool does not know is named as one, then comes the usage.
void PointAtUsage(std::span<const std::string> args, std::vector<std::string>& causes) {
  for (const std::string_view arg : args) {
    if (arg.size() > 1 && arg[0] == '-' && arg != "--help" && arg != "-h" && arg != "--version" &&
        !IsCreateOption(arg) && arg != kNonInteractiveOption) {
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

// What a command line that holds asks for.
struct Command {
  std::string mode;
  std::string target;
  std::string source;
  // With --create: the root element of the database that add creates where TARGET is missing.
  std::optional<std::string> create_root;
  // --non-interactive: no window and no prompt, as TAVO_NONINTERACTIVE=1.
  bool non_interactive = false;
  // How many options stand before the mode word.
  std::size_t options = 0;
};

// Reads the options before the mode word (`--create[=ROOT]` and `--non-interactive`, in either
// order, each at most once; --create not with remove), then exactly the mode word, the target and
// the source. False where the command line does not hold, with the cause lines that say more than
// the usage does; what it read of the options holds then too.
bool ReadCommandLine(std::span<const std::string> arguments, Command& command,
                     std::vector<std::string>& causes) {
  std::size_t first = 1;
  for (; first < arguments.size(); ++first) {
    const std::string_view option = arguments[first];
    if (option == kNonInteractiveOption) {
      if (command.non_interactive) {
        causes.emplace_back("--non-interactive is given twice");
        return false;
      }
      command.non_interactive = true;
      continue;
    }
    if (!IsCreateOption(option)) break;
    if (command.create_root) {
      causes.emplace_back("--create is given twice");
      return false;
    }
    const std::string root = option.size() == kCreateOption.size()
                                 ? std::string(kDefaultRoot)
                                 : std::string(option.substr(kCreateOption.size() + 1));
    if (!IsNcName(root)) {
      causes.push_back(root.empty() ? "--create=ROOT needs ROOT, the root element's name"
                                    : "--create: '" + root + "' is not an XML name (NCName)");
      return false;
    }
    command.create_root = root;
  }
  for (const std::string_view arg : arguments.subspan(std::min(first, arguments.size()))) {
    if (IsCreateOption(arg) || arg == kNonInteractiveOption) {
      causes.push_back(std::string(arg.substr(0, arg.find('='))) + " goes before the mode word");
      return false;
    }
  }
  command.options = first - 1;
  if (arguments.size() != first + 3) return false;
  command.mode = arguments[first];
  command.target = arguments[first + 1];
  command.source = arguments[first + 2];
  if (command.create_root && command.mode == "remove") {
    causes.emplace_back("--create goes with add only: remove never creates a database");
    return false;
  }
  return true;
}

// The database that --create makes: the XML declaration and the empty root, each on a line, so
// that the projects the first add puts in stand between the root's tags as in any database.
std::string EmptyDatabase(std::string_view root, std::string_view line_end) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
  text.append(line_end).append("<").append(root).append(">").append(line_end);
  text.append("</").append(root).append(">").append(line_end);
  return text;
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

// Creates the missing target as --create asks. Where another run made it meanwhile, this run
// adds to that one.
Status CreateTarget(platform::System& system, const Command& command) {
  const std::string content = EmptyDatabase(*command.create_root, system.LineEnd());
  const std::string_view pieces[] = {content};
  platform::HeldContent held(pieces);
  const Status created = system.CreateFile(command.target.c_str(), held);
  if (created.ok() || created.code() == Status::Code::kExists) return Status::Ok();
  return Status::IoError("could not create it: " + created.cause());
}

// The failure of a walk that stopped at the name check `fault`.
Failure FromNameFault(NameFault fault) {
  switch (fault) {
    case NameFault::kNone:
      break;
    case NameFault::kEmpty:
      return Failure::kNameEmpty;
    case NameFault::kTooLong:
      return Failure::kNameTooLong;
  }
  return Failure::kNone;
}

// Checks, loads, edits and saves. Everything it holds (the lock on the target, both documents)
// is let go when it returns, before any message window opens: a window may wait for a person for
// a long time, and other runs wait for the lock.
//
// `stage` is the failure that the step under way reports if it cannot go on for a reason that
// no check names (memory that runs out, say).
Stopped EditDatabase(platform::System& system, const XmlRuntime& runtime, const Command& command,
                     Failure& stage, std::vector<std::string>& notes, EditCounts& counts) {
  const std::string& mode = command.mode;
  const char* const target_path = command.target.c_str();
  stage = Failure::kTargetUnloadable;
  // Held from before the checks until the new file is in place: runs on one target take turns,
  // and none sees the target in the middle of another's replacing it. Taking it puts back a
  // database that a killed save left beside a missing target, before the target is looked for.
  std::unique_ptr<platform::FileLock> lock = system.LockTarget(target_path);
  notes = lock->notes();
  if (command.create_root && mode == "add" && !system.PathExists(target_path)) {
    if (Status created = CreateTarget(system, command); !created.ok()) {
      return {Failure::kTargetMissing, std::move(created)};
    }
  }
  // On POSIX the lock lives on the file. Where there was none to lock, one may be there now,
  // made by this run or by another that runs at once: the runs take turns on that one.
  if (!lock->Holds() && system.PathExists(target_path)) {
    lock = system.LockTarget(target_path);
    notes.insert(notes.end(), lock->notes().begin(), lock->notes().end());
  }
  // Each file is looked for, then loaded: the target first, then the source.
  CXmlElement target_root;
  CXmlElement source_root;
  // An add moves the source's projects into the target: the load learns what they mean there.
  const CXmlElement none;
  const struct {
    const std::string& path;
    Failure missing;
    Failure unloadable;
    CXmlElement& root;
    const CXmlElement& moving_into;
  } inputs[] = {
      {command.target, Failure::kTargetMissing, Failure::kTargetUnloadable, target_root, none},
      {command.source, Failure::kSourceMissing, Failure::kSourceUnloadable, source_root,
       mode == "add" ? target_root : none},
  };
  for (const auto& input : inputs) {
    stage = input.unloadable;
    if (!system.PathExists(input.path.c_str())) return {input.missing, Status::Ok()};
    if (Status loaded = input.root.LoadRoot(runtime, input.path.c_str(), input.moving_into);
        !loaded.ok()) {
      return {input.unloadable, std::move(loaded)};
    }
  }
  stage = Failure::kSave;
  EditResult edit;
  if (mode == "add") {
    edit = AddProjects(target_root, source_root, &counts);
  } else if (mode == "remove") {
    edit = RemoveProjects(target_root, source_root, &counts);
  } else {
    return {Failure::kMode, Status::Ok()};
  }
  if (!edit.ok()) {
    // A name check says where in the source the project stands.
    return {FromNameFault(edit.fault()), Status::InvalidData(command.source + ":" + edit.cause())};
  }
  if (Status saved = target_root.Save(target_path); !saved.ok()) {
    return {Failure::kSave, std::move(saved)};
  }
  return {Failure::kNone, Status::Ok()};
}

// Whatever stops the run on its way is a failure of the step it was in; everything the run held
// is let go on the way out, and the target is as it was.
Stopped EditDatabaseOrStop(platform::System& system, const XmlRuntime& runtime,
                           const Command& command, std::vector<std::string>& notes,
                           EditCounts& counts) {
  Failure stage = Failure::kNone;
  try {
    return EditDatabase(system, runtime, command, stage, notes, counts);
  } catch (const std::bad_alloc&) {
    return {stage, Status::Error(Status::Code::kNoMemory, "out of memory")};
  } catch (const std::exception& error) {
    return {stage, Status::Error(Status::Code::kIoError, error.what())};
  }
}

// The line that says what a successful run did.
std::string Summary(const Command& command, const EditCounts& counts) {
  const std::string& source = command.source;
  if (counts.source_projects == 0) return "nothing to do: " + source + " has no projects";
  if (command.mode == "add") {
    return "added " + std::to_string(counts.source_projects) + " (" +
           std::to_string(counts.replaced) + " replaced)";
  }
  if (counts.removed == 0) {
    return "nothing to do: no project of " + source + " was in " + command.target;
  }
  std::string line = "removed " + std::to_string(counts.removed);
  if (const std::size_t absent = counts.source_projects - counts.removed; absent > 0) {
    line += " (" + std::to_string(absent) + " of " + source + " not in " + command.target + ")";
  }
  return line;
}

// The message window of this platform for this run.
MessageWindow PlatformWindow(platform::System& system, const Command& command) {
  return MessageWindow(PlatformPresenters(system, command.non_interactive || IsUnattended(system)));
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

int RunCommand(platform::System& system, std::span<const std::string> arguments) {
  if (arguments.size() == 2) {
    const std::string_view option = arguments[1];
    // "/?" as Windows programs take it; on no platform can a lone argument be a run.
    if (option == "--help" || option == "-h" || option == "/?") {
      return PrintToStandardOutput(std::string(kUsage) + std::string(PlatformPresentersHelp()) +
                                   std::string(kUsageEnd));
    }
    if (option == "--version") return PrintToStandardOutput(kVersion);
  }
  // The run ends with the process; its documents need not be taken apart first.
  const XmlRuntime runtime(system, {.leave_documents_to_exit = true});
  Command command;
  std::vector<std::string> causes;
  std::vector<std::string> notes;
  EditCounts counts;
  const Stopped stopped = !ReadCommandLine(arguments, command, causes)
                              ? Stopped{Failure::kArgumentCount, Status::Ok()}
                              : EditDatabaseOrStop(system, runtime, command, notes, counts);
  if (stopped.failure != Failure::kNone) {
    causes.insert(causes.begin(), notes.begin(), notes.end());
    if (!stopped.why.cause().empty()) causes.push_back(stopped.why.cause());
    if (stopped.failure == Failure::kArgumentCount) {
      PointAtUsage(arguments.subspan(std::min<std::size_t>(1, arguments.size())), causes);
    }
    if (stopped.failure == Failure::kMode) {
      PointAtUsage(arguments.subspan(1 + command.options, 1), causes);
    }
    MessageWindow window = PlatformWindow(system, command);
    return Report(Notifier(system, window), stopped.failure, causes, command.target.c_str(),
                  command.source.c_str());
  }
  // The database is written: whatever befalls the message, the run succeeded.
  notes.push_back(Summary(command, counts));
  try {
    MessageWindow window = PlatformWindow(system, command);
    Notifier(system, window).ShowInfo(notes, "Database of predefined projects successful changed.");
  } catch (const std::exception&) {
    system.WriteStandardError("Database of predefined projects successful changed.\n");
    for (const std::string& note : notes) {
      system.WriteStandardError("tavo-projects: " + note + "\n");
    }
  }
  return 0;
}

}  // namespace tavo
