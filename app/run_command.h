// The whole run of `tavo-projects MODE TARGET SOURCE`.
#ifndef TAVO_APP_RUN_COMMAND_H_
#define TAVO_APP_RUN_COMMAND_H_

#include <span>
#include <string>

namespace tavo {

namespace platform {
class System;
}

// Checks the command line `arguments` (argument 0 included) and both files, applies the mode to the
// target database in memory and writes it back once, reaching the system through `system`. Gives
// the exit status: 0 after success, 1 after a failure, which it has reported. Nothing it calls ends
// the process.
int RunCommand(platform::System& system, std::span<const std::string> arguments);

}  // namespace tavo

#endif  // TAVO_APP_RUN_COMMAND_H_
