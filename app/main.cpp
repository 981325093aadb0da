#include <string>
#include <vector>

#include "app/run_command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tavo::platform::PrepareProcess();
  std::vector<std::string> arguments = tavo::platform::Arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return tavo::RunCommand(static_cast<int>(arguments.size()), pointers.data());
}
