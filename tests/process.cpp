#include "tests/process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "gtest/gtest.h"

namespace tavo::testing {

namespace {

constexpr uid_t kNobody = 65534;

// Root's tests run the tool as nobody, who may not reach the build: a clone often sits under a
// folder that only its owner may enter (root's home, a folder from mktemp -d). Nobody gets a copy
// of the binary in a folder made for it, beside the tests' own temporary folders, which it must
// reach anyway.
class NobodysCopy {
 public:
  explicit NobodysCopy(const std::string& binary) : owner_(getpid()), dir_(new TempDir) {
    std::error_code error;
    std::filesystem::permissions(dir_->path(),
                                 std::filesystem::perms::owner_all |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 error);
    const std::filesystem::path copy =
        std::filesystem::path(dir_->path()) / std::filesystem::path(binary).filename();
    if (!error && std::filesystem::copy_file(binary, copy, error)) {
      std::filesystem::permissions(copy,
                                   std::filesystem::perms::owner_all |
                                       std::filesystem::perms::group_exec |
                                       std::filesystem::perms::others_exec,
                                   error);
    }
    if (error) {
      problem_ =
          "cannot copy " + binary + " for nobody into " + dir_->path() + ": " + error.message();
    }
    path_ = copy.string();
  }
  ~NobodysCopy() {
    // A child forked by a test that ends with exit() must not take the copy away.
    if (getpid() == owner_) delete dir_;
  }
  NobodysCopy(const NobodysCopy&) = delete;
  NobodysCopy& operator=(const NobodysCopy&) = delete;
  const std::string& path() const { return path_; }
  const std::string& problem() const { return problem_; }

 private:
  pid_t owner_;
  TempDir* dir_;
  std::string path_;
  std::string problem_;
};

const NobodysCopy& CopyForNobody(const std::string& binary) {
  static const NobodysCopy copy(binary);
  return copy;
}

// What a child that could not become the tool says on its way out, to the parent that waits on
// `report_fd` (closed on exec, so that a successful start reads as nothing). Nothing is allocated
// after the fork: another thread may have held the allocator's lock.
[[noreturn]] void FailToStart(int report_fd, int status, const std::string& what) {
  const char* reason = std::strerror(errno);
  for (const std::string_view part :
       {std::string_view(what), std::string_view(": "), std::string_view(reason)}) {
    [[maybe_unused]] const ssize_t written = write(report_fd, part.data(), part.size());
  }
  _exit(status);
}

// Forks and runs the tool as scripts do, with standard output and error on `out_fd`, `err_fd`.
// A tool that does not start is a failure of the test that says why, never an empty run.
pid_t SpawnTool(const std::vector<std::string>& args, const RunOptions& options, int out_fd,
                int err_fd) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  for (const char* keep :
       {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "WINEPREFIX", "WINEDEBUG", "HOME"}) {
    if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
  }
  for (const std::string& setting : options.environment) {
    const std::string name = setting.substr(0, setting.find('=') + 1);
    std::erase_if(env, [&name](const std::string& e) { return e.starts_with(name); });
    env.push_back(setting);
  }
  // The same tests run another build of the tool through a runner: TAVO_TEST_RUNNER (wine, say)
  // with TAVO_TEST_BINARY (the .exe).
  const char* runner = std::getenv("TAVO_TEST_RUNNER");
  const char* binary = std::getenv("TAVO_TEST_BINARY");
  // A runner reads the command line in the locale's encoding: UTF-8, as the tests write it.
  if (runner != nullptr) {
    std::erase_if(env, [](const std::string& e) { return e.starts_with("LC_ALL="); });
    env.push_back("LC_ALL=C.UTF-8");
  }
  if (binary == nullptr) binary = TAVO_BINARY;
  const bool as_nobody = options.unprivileged && geteuid() == 0;
  if (as_nobody && runner == nullptr) {
    const NobodysCopy& copy = CopyForNobody(binary);
    if (!copy.problem().empty()) ADD_FAILURE() << copy.problem();
    binary = copy.path().c_str();
  }
  std::vector<char*> argv;
  if (runner != nullptr) argv.push_back(const_cast<char*>(runner));
  argv.push_back(const_cast<char*>(binary));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string as_whom = as_nobody ? "as nobody, " : "";
  const std::string cannot_become = "cannot become the user nobody";
  const std::string cannot_enter =
      as_whom + "cannot enter " + options.directory +
      (as_nobody ? " (the temporary folder must be one that other users may enter)" : "");
  const std::string cannot_start = as_whom + "cannot start " + argv[0];
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    close(report[0]);
    setsid();
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (options.file_size_limit >= 0) {
      const rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                            static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    // A runner's address space is its own business (wine reserves much of it at its start).
    if (options.memory_limit >= 0 && std::getenv("TAVO_TEST_RUNNER") == nullptr) {
      const rlimit limit = {static_cast<rlim_t>(options.memory_limit),
                            static_cast<rlim_t>(options.memory_limit)};
      setrlimit(RLIMIT_AS, &limit);
    }
    const rlimit cpu = {static_cast<rlim_t>(options.time_limit),
                        static_cast<rlim_t>(options.time_limit)};
    setrlimit(RLIMIT_CPU, &cpu);
    // Root passes every permission check; what a user meets is met as nobody.
    if (as_nobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      FailToStart(report[1], 125, cannot_become);
    }
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) {
      FailToStart(report[1], 126, cannot_enter);
    }
    execve(argv[0], argv.data(), envp.data());
    FailToStart(report[1], 127, cannot_start);
  }
  close(report[1]);
  std::string failure;
  char buffer[1024];
  ssize_t n;
  while ((n = read(report[0], buffer, sizeof buffer)) != 0) {
    if (n > 0) failure.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  close(report[0]);
  if (!failure.empty()) ADD_FAILURE() << "the tool did not start: " << failure;
  return pid;
}

}  // namespace

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const pid_t pid = SpawnTool(args, options, out_pipe[1], err_pipe[1]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunOptions InDir(const TempDir& dir) {
  RunOptions options;
  options.directory = dir.path();
  return options;
}

int StartTool(const std::vector<std::string>& args, const RunOptions& options) {
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = SpawnTool(args, options, null_fd, null_fd);
  close(null_fd);
  return pid;
}

int StartTool(const std::vector<std::string>& args, const RunOptions& options, int out_fd,
              int err_fd) {
  return SpawnTool(args, options, out_fd, err_fd);
}

int WaitTool(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int WaitToolWithin(int pid, int seconds) {
  int status = 0;
  for (int tenths = 0; tenths < seconds * 10; ++tenths) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    usleep(100 * 1000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace tavo::testing
