// The whole run of `tavo-projects MODE TARGET SOURCE`.
#ifndef TAVO_APP_RUN_COMMAND_H_
#define TAVO_APP_RUN_COMMAND_H_

namespace tavo {

namespace platform {
class System;
}

// Checks the command line and both files, applies the mode to the target database in memory and
// writes it back once, reaching the system through `system`. Gives the exit status: 0 after
// success, 1 after a failure, which it has reported. Nothing it calls ends the process.
int RunCommand(platform::System& system, int argc, char** argv);

}  // namespace tavo

#endif  // TAVO_APP_RUN_COMMAND_H_
