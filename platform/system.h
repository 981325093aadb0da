// The operating system as the tool sees it, as one interface: the real one for the platform the
// build is for, or a fake in tests. Everything above the platform reaches the system through a
// System it is given, never through a global.
#ifndef TAVO_PLATFORM_SYSTEM_H_
#define TAVO_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tavo::platform {

// An exclusive lock on a target, held while the object lives.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class System {
 public:
  virtual ~System() = default;

  // Whether `path` names an existing file or directory (symbolic links followed).
  virtual bool PathExists(const char* path) = 0;

  // Reads the regular file at `path` whole, as platform::ReadFile does.
  virtual bool ReadFile(const char* path, std::size_t max_bytes, std::string& bytes,
                        FileIdentity& identity, std::string& error) = 0;

  // Replaces the file `path` leads to as a whole with `pieces` in order, as platform::ReplaceFile
  // does: the old content or the new, never a mix, whatever happens on the way.
  virtual ReplaceResult ReplaceFile(const char* path, std::span<const std::string_view> pieces,
                                    const FileIdentity* expected, std::string& error) = 0;

  // Takes the lock of the target `path`, waiting for the run that holds it.
  virtual std::unique_ptr<FileLock> LockTarget(const char* path) = 0;

  // The value of the environment variable `name`, if it is set and not empty.
  virtual std::optional<std::string> Environment(const char* name) = 0;
  // The whole environment, as NAME=VALUE.
  virtual std::vector<std::string> EnvironmentVariables() = 0;

  // The full path of `program` on PATH, or empty.
  virtual std::string FindProgram(std::string_view program) = 0;
  // Whether `path` names a socket (a display server's, say).
  virtual bool IsSocket(const std::string& path) = 0;
  // Starts a program and waits for it, as platform::RunProgram does.
  virtual ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment,
                                std::string_view input) = 0;

  // The controlling terminal, when standard input is one.
  virtual std::unique_ptr<Terminal> OpenTerminal() = 0;
  // Writes `bytes` to standard error as far as it takes them.
  virtual void WriteStandardError(std::string_view bytes) = 0;
  virtual bool StandardErrorIsTerminal() = 0;
  // From now on, an interrupt or a hang-up ends the process at once with `status`.
  virtual void ExitWithStatusOnInterrupt(int status) = 0;
};

// The system the process runs on.
System& RealSystem();

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_SYSTEM_H_
