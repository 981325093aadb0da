#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/run_command.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  // Nothing ends the tool but a status of 0 or 1: whatever escapes the run (which reports every
  // failure it knows of, and writes the target only as its last step) is a failure.
  try {
    tavo::platform::System& system = tavo::platform::RealSystem();
    system.PrepareProcess();
    const std::vector<std::string> arguments = system.Arguments(argc, argv);
    return tavo::RunCommand(system, arguments);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavo-projects: %s\n", error.what());
  } catch (...) {
    std::fputs("tavo-projects: the run stopped\n", stderr);
  }
  return 1;
}
