#include "tests/process.h"

#include <fcntl.h>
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

namespace tavo::testing {

namespace {

// Forks and runs the tool as scripts do, with standard output and error on `out_fd`, `err_fd`.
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
  std::vector<char*> argv;
  if (runner != nullptr) argv.push_back(const_cast<char*>(runner));
  argv.push_back(const_cast<char*>(binary));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    setsid();
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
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
    constexpr uid_t kNobody = 65534;
    if (options.unprivileged && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(125);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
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
