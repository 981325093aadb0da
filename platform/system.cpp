// The free functions of platform.h that System also has, over the system the process runs on.
#include "platform/system.h"

namespace tavo::platform {

// Forwards calls to the System that RealSystem() gives, for callers that hold no System of their
// own. The functions keep no state and add no checks, so limits, waiting and failures are those of
// the System method behind them. A fake System passed elsewhere has no effect on these calls.
bool PathExists(const char* path) { return RealSystem().PathExists(path); }

bool ReadFile(const char* path, std::size_t max_bytes, std::string& bytes, FileIdentity& identity,
              std::string& error) {
  return RealSystem().ReadFile(path, max_bytes, bytes, identity, error);
}

ReplaceResult ReplaceFile(const char* path, std::span<const std::string_view> pieces,
                          const FileIdentity* expected, std::string& error) {
  return RealSystem().ReplaceFile(path, pieces, expected, error);
}

// May block until another run lets go of the target. Construction alone doesn't prove the lock is
// held: on POSIX a file that cannot be opened leaves it holding nothing.
TargetLock::TargetLock(const char* path) : lock_(RealSystem().LockTarget(path)) {}
// Defaulted here rather than in the header because destroying lock_, which releases the target,
// needs the complete FileLock from system.h.
TargetLock::~TargetLock() = default;

std::optional<std::string> Environment(const char* name) { return RealSystem().Environment(name); }
std::vector<std::string> EnvironmentVariables() { return RealSystem().EnvironmentVariables(); }

std::string FindProgram(std::string_view program) { return RealSystem().FindProgram(program); }
bool IsSocket(const std::string& path) { return RealSystem().IsSocket(path); }

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, std::string_view input) {
  return RealSystem().RunProgram(path, argv, environment, input);
}

std::unique_ptr<Terminal> OpenTerminal() { return RealSystem().OpenTerminal(); }
void WriteStandardError(std::string_view bytes) { RealSystem().WriteStandardError(bytes); }
bool StandardErrorIsTerminal() { return RealSystem().StandardErrorIsTerminal(); }
void ExitWithStatusOnInterrupt(int status) { RealSystem().ExitWithStatusOnInterrupt(status); }

}  // namespace tavo::platform
