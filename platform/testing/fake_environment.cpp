// The environment and the programs of the fake, and where its windows could reach a person.
#include "platform/testing/fake_system.h"

namespace tavo::platform {

void FakeSystem::SetEnvironment(const std::string& name, const std::string& value) {
  environment_[name] = value;
}

// Links two lookups: FindProgram turns the name into the path, and RunProgram finds the function
// by that path. Adding a name again points it to the new path but leaves the old path runnable.
void FakeSystem::AddProgram(const std::string& name, const std::string& path, Program program) {
  program_paths_[name] = path;
  programs_[path] = std::move(program);
}

// A variable set to the empty string reads as unset here, though EnvironmentVariables still lists
// it as "NAME=".
std::optional<std::string> FakeSystem::Environment(const char* name) {
  if (!Enter("Environment").ok()) return std::nullopt;
  const auto value = environment_.find(name);
  if (value == environment_.end() || value->second.empty()) return std::nullopt;
  return value->second;
}

std::vector<std::string> FakeSystem::EnvironmentVariables() {
  if (!Enter("EnvironmentVariables").ok()) return {};
  std::vector<std::string> variables;
  for (const auto& [name, value] : environment_) variables.push_back(name + "=" + value);
  return variables;
}

std::string FakeSystem::FindProgram(std::string_view program) {
  if (!Enter("FindProgram").ok()) return {};
  const auto path = program_paths_.find(std::string(program));
  return path == program_paths_.end() ? std::string() : path->second;
}

bool FakeSystem::IsSocket(const std::string& path) {
  return Enter("IsSocket").ok() && sockets_.contains(path);
}

// A fault and a path nobody added give the same default ProgramRun, so a test tells them apart
// only by its own set-up.
ProgramRun FakeSystem::RunProgram(const std::string& path, const std::vector<std::string>& argv,
                                  const std::vector<std::string>& environment,
                                  std::string_view input) {
  if (!Enter("RunProgram").ok()) return ProgramRun();
  const auto program = programs_.find(path);
  if (program == programs_.end()) return ProgramRun();
  return program->second(argv, environment, input);
}

void FakeSystem::ExitWithStatusOnInterrupt(int status) {
  if (Enter("ExitWithStatusOnInterrupt").ok()) interrupt_status_ = status;
}

bool FakeSystem::WindowStationVisible() {
  // A fault answers true, as if windows could be seen, unlike SessionId, which answers with no
  // value.
  return !Enter("WindowStationVisible").ok() || window_station_visible_;
}

std::optional<unsigned long> FakeSystem::SessionId() {
  if (!Enter("SessionId").ok()) return std::nullopt;
  return session_id_;
}
}  // namespace tavo::platform
