#include "app/run_command.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  tavo::platform::PrepareProcess();
  return tavo::RunCommand(argc, argv);
}
