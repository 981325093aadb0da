// Running the built tool as scripts do: no display, standard input from /dev/null, a session of
// its own, in a chosen folder.
#ifndef TAVO_TESTS_PROCESS_H_
#define TAVO_TESTS_PROCESS_H_

#include <string>
#include <vector>

namespace tavo::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string directory;                 // working folder; empty: the test's own
  std::vector<std::string> environment;  // NAME=VALUE added to the clean environment
  long file_size_limit = -1;             // RLIMIT_FSIZE in bytes; negative: none
  long memory_limit = -1;                // RLIMIT_AS in bytes; negative: none
  int time_limit = 60;                   // seconds of CPU before the tool is killed (RLIMIT_CPU)
  bool unprivileged = false;             // run as the user nobody where the tests run as root
};

RunResult RunTool(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts the tool without waiting, its output discarded; WaitTool gives its exit status.
int StartTool(const std::vector<std::string>& args, const RunOptions& options = {});
// The same with standard output and error on the given descriptors.
int StartTool(const std::vector<std::string>& args, const RunOptions& options, int out_fd,
              int err_fd);
int WaitTool(int pid);
// The run's exit status once it has ended by itself, or -1 if it still runs after `seconds` (it is
// then killed).
int WaitToolWithin(int pid, int seconds);

class TempDir;
// Options that run the tool in `dir`.
RunOptions InDir(const TempDir& dir);

// A fresh folder under the system's temporary folder, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
// What the shell command `command` prints on standard output.
std::string Capture(const std::string& command);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace tavo::testing

#endif  // TAVO_TESTS_PROCESS_H_
