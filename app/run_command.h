// The whole run of `tavo-projects MODE TARGET SOURCE`.
#ifndef TAVO_APP_RUN_COMMAND_H_
#define TAVO_APP_RUN_COMMAND_H_

namespace tavo {

// Checks the command line and both files, applies the mode to the target database in memory and
// writes it back once. Returns 0 after success; every failure is reported and ends the process
// with status 1 instead of returning.
int RunCommand(int argc, char** argv);

}  // namespace tavo

#endif  // TAVO_APP_RUN_COMMAND_H_
