#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/run_command.h"
#include "platform/platform.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  // Nothing ends the tool but a status of 0 or 1: whatever escapes the run (which reports every
  // failure it knows of, and writes the target only as its last step) is a failure.
  try {
    tavo::platform::PrepareProcess();
    std::vector<std::string> arguments = tavo::platform::Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return tavo::RunCommand(tavo::platform::RealSystem(), static_cast<int>(arguments.size()),
                            pointers.data());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tavo-projects: %s\n", error.what());
  } catch (...) {
    std::fputs("tavo-projects: the run stopped\n", stderr);
  }
  return 1;
}
