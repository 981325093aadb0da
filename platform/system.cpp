#include "platform/system.h"

namespace tavo::platform {
namespace {

class HeldLock final : public FileLock {
 public:
  explicit HeldLock(const char* path) : lock_(path) {}

 private:
  TargetLock lock_;
};

class Real final : public System {
 public:
  bool PathExists(const char* path) override { return platform::PathExists(path); }
  bool ReadFile(const char* path, std::size_t max_bytes, std::string& bytes, FileIdentity& identity,
                std::string& error) override {
    return platform::ReadFile(path, max_bytes, bytes, identity, error);
  }
  ReplaceResult ReplaceFile(const char* path, std::span<const std::string_view> pieces,
                            const FileIdentity* expected, std::string& error) override {
    return platform::ReplaceFile(path, pieces, expected, error);
  }
  std::unique_ptr<FileLock> LockTarget(const char* path) override {
    return std::make_unique<HeldLock>(path);
  }
  std::optional<std::string> Environment(const char* name) override {
    return platform::Environment(name);
  }
  std::vector<std::string> EnvironmentVariables() override {
    return platform::EnvironmentVariables();
  }
  std::string FindProgram(std::string_view program) override {
    return platform::FindProgram(program);
  }
  bool IsSocket(const std::string& path) override { return platform::IsSocket(path); }
  ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment,
                        std::string_view input) override {
    return platform::RunProgram(path, argv, environment, input);
  }
  std::unique_ptr<Terminal> OpenTerminal() override { return platform::OpenTerminal(); }
  void WriteStandardError(std::string_view bytes) override { platform::WriteStandardError(bytes); }
  bool StandardErrorIsTerminal() override { return platform::StandardErrorIsTerminal(); }
  void ExitWithStatusOnInterrupt(int status) override {
    platform::ExitWithStatusOnInterrupt(status);
  }
};

}  // namespace

System& RealSystem() {
  static Real system;
  return system;
}

}  // namespace tavo::platform
