// The platform seam on POSIX systems.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "platform/replace_file_posix.h"
#include "platform/save_logic.h"
#include "platform/system.h"

extern char** environ;

namespace tavo::platform {
namespace {

// A file descriptor, closed when its owner goes.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool IsExecutable(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

volatile sig_atomic_t interrupt_status = 1;
// The process group of the program RunProgram waits for (a dialog), or 0.
volatile sig_atomic_t program_group = 0;

// A dialog ends with the run: it stands in a process group of its own, which the run ends before
// it goes. (The group rather than the kernel's parent-death signal, so that the dialog's own
// helpers go too, and posix_spawn can still start it.)
void ExitOnInterrupt(int /*signal*/) {
  if (program_group > 0) kill(-static_cast<pid_t>(program_group), SIGTERM);
  _exit(interrupt_status);
}

// The signals that end a run, blocked while it lives: between starting a program and knowing its
// group, an interrupt would leave the program behind.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) sigaddset(&interrupts, signal);
    sigprocmask(SIG_BLOCK, &interrupts, &before_);
  }
  ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  const sigset_t& before() const { return before_; }

 private:
  sigset_t before_;
};

class PosixTerminal : public Terminal {
 public:
  explicit PosixTerminal(int fd) : tty_(fd) {}
  void Write(std::string_view text) override { WriteAll(tty_.get(), text); }
  void WaitForEnter() override {
    char c = 0;
    for (;;) {
      const ssize_t n = read(tty_.get(), &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n' || c == '\r') break;
    }
  }

 private:
  Descriptor tty_;
};

// libxml2 converts every encoding through iconv here.
class NoSystemEncodings final : public SystemEncodings {
 public:
  std::span<const SystemEncoding> List() const override { return {}; }
  Conversion Convert(const SystemEncoding& /*encoding*/, bool /*to_utf8*/, std::string_view /*in*/,
                     std::span<char> /*out*/) const override {
    return Conversion{.refused = true};
  }
};

// The system as it is: every call goes to the kernel.
class PosixSystem final : public System {
 public:
  bool PathExists(const char* path) override;
  Status ReadFile(const char* path, std::size_t max_bytes, FileSink& sink) override;
  Status ReplaceFile(const char* path, FileContent& content,
                     const FileIdentity* expected) override {
    return ReplaceFileWithPosixCalls(RealPosixFileCalls(), path, content, expected);
  }
  Status CreateFile(const char* path, FileContent& content) override {
    return CreateFileWithPosixCalls(RealPosixFileCalls(), path, content);
  }
  std::string_view LineEnd() override { return "\n"; }
  std::unique_ptr<FileLock> LockTarget(const char* path) override;
  void PrepareProcess() override;
  std::vector<std::string> Arguments(int argc, char** argv) override;
  const SystemEncodings& Encodings() override {
    static const NoSystemEncodings none;
    return none;
  }
  std::optional<std::string> Environment(const char* name) override;
  std::vector<std::string> EnvironmentVariables() override;
  std::string FindProgram(std::string_view program) override;
  bool IsSocket(const std::string& path) override;
  ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                        const std::vector<std::string>& environment,
                        std::string_view input) override;
  std::unique_ptr<Terminal> OpenTerminal() override;
  void WriteStandardError(std::string_view bytes) override;
  bool StandardErrorIsTerminal() override;
  void ExitWithStatusOnInterrupt(int status) override;
  bool WindowStationVisible() override { return true; }
  std::optional<unsigned long> SessionId() override { return std::nullopt; }
};

}  // namespace

void PosixSystem::PrepareProcess() {
  // Beyond a file-size limit a write fails like any other, and the save reports it.
  signal(SIGXFSZ, SIG_IGN);
  // A message that cannot be written (standard error a closed pipe) never changes the status.
  signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> PosixSystem::Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

bool PosixSystem::PathExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

Status PosixSystem::ReadFile(const char* path, std::size_t max_bytes, FileSink& sink) {
  // Non-blocking, so that a FIFO given as a path is refused rather than waited on.
  const Descriptor fd(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return Status::IoError(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    return Status::IoError(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    return Status::IoError(std::strerror(EFBIG));
  }
  sink.Start({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
             static_cast<std::size_t>(st.st_size));
  // The file may hold more than its size said (it grew, or the system gives none): it is read
  // to its end, with room for one byte past the limit, which refuses it.
  std::size_t used = 0;
  for (;;) {
    if (used > max_bytes) return Status::IoError(std::strerror(EFBIG));
    const std::span<char> room = sink.Room(max_bytes + 1 - used);
    const ssize_t n = read(fd.get(), room.data(), room.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::IoError(std::strerror(errno));
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
    if (Status filled = sink.Filled(static_cast<std::size_t>(n)); !filled.ok()) return filled;
  }
  return Status::Ok();
}

std::unique_ptr<FileLock> PosixSystem::LockTarget(const char* path) {
  return LockTargetWithPosixCalls(RealPosixFileCalls(), path);
}

std::optional<std::string> PosixSystem::Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') return std::nullopt;
  return std::string(value);
}

std::vector<std::string> PosixSystem::EnvironmentVariables() {
  std::vector<std::string> variables;
  for (char** setting = environ; *setting != nullptr; ++setting) variables.emplace_back(*setting);
  return variables;
}

std::string PosixSystem::FindProgram(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::string();
  std::string_view dirs = path;
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(program);
    if (IsExecutable(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::string();
    dirs.remove_prefix(colon + 1);
  }
}

bool PosixSystem::IsSocket(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

ProgramRun PosixSystem::RunProgram(const std::string& path, const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environment,
                                   std::string_view input) {
  ProgramRun run;
  int input_pipe[2];
  if (pipe2(input_pipe, O_CLOEXEC) != 0) return run;
  Descriptor input_read(input_pipe[0]);
  Descriptor input_write(input_pipe[1]);
  int error_pipe[2];
  if (pipe2(error_pipe, O_CLOEXEC) != 0) return run;
  Descriptor errors_read(error_pipe[0]);
  Descriptor errors_write(error_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors_write.get(), STDERR_FILENO);
  // The run ignores a broken pipe; the program gets the default back.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A group of its own, which an interrupt of the run ends; the run's signal mask as it was.
  posix_spawnattr_setpgroup(&attributes, 0);
  std::optional<InterruptsHeld> held(std::in_place);
  posix_spawnattr_setsigmask(&attributes, &held->before());
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> arguments;
  for (const std::string& arg : argv) arguments.push_back(const_cast<char*>(arg.c_str()));
  arguments.push_back(nullptr);
  std::vector<std::string> settings = environment;
  std::vector<char*> envp;
  for (std::string& setting : settings) envp.push_back(setting.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, arguments.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  input_read.Reset();
  errors_write.Reset();
  if (spawned != 0) return run;
  program_group = pid;
  held.reset();
  run.started = true;
  WriteAll(input_write.get(), input);
  input_write.Reset();
  // Read to the end, so that a talkative program never blocks on a full pipe; keep the start.
  constexpr std::size_t kKeptErrors = 1 << 16;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(errors_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (run.errors.size() < kKeptErrors) run.errors.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      program_group = 0;
      return run;
    }
  }
  program_group = 0;
  run.exited = WIFEXITED(status);
  run.exit_code = run.exited ? WEXITSTATUS(status) : 0;
  return run;
}

std::unique_ptr<Terminal> PosixSystem::OpenTerminal() {
  if (!isatty(STDIN_FILENO)) return nullptr;
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return nullptr;
  return std::make_unique<PosixTerminal>(tty);
}

void PosixSystem::WriteStandardError(std::string_view bytes) { WriteAll(STDERR_FILENO, bytes); }

bool PosixSystem::StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void PosixSystem::ExitWithStatusOnInterrupt(int status) {
  interrupt_status = status;
  struct sigaction action = {};
  action.sa_handler = ExitOnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGHUP, SIGTERM}) sigaction(signal, &action, nullptr);
}

System& RealSystem() {
  static PosixSystem system;
  return system;
}

}  // namespace tavo::platform
