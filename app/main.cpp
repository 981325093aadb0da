#include <csignal>

#include "app/run_command.h"

int main(int argc, char** argv) {
  // Beyond a file-size limit a write fails like any other, and the save reports it.
  std::signal(SIGXFSZ, SIG_IGN);
  // A message that cannot be written (standard error a closed pipe) never changes the status.
  std::signal(SIGPIPE, SIG_IGN);
  return tavo::RunCommand(argc, argv);
}
