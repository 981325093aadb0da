#include <csignal>

#include "app/run_command.h"

int main(int argc, char** argv) {
  // Beyond a file-size limit a write fails like any other, and the save reports it.
  std::signal(SIGXFSZ, SIG_IGN);
  return tavo::RunCommand(argc, argv);
}
