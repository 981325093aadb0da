// The operating system as the tool sees it, as one interface: the real one for the platform the
// build is for, or a fake in tests. Everything above the platform reaches the system through a
// System it is given, never through a global.
#ifndef TAVO_PLATFORM_SYSTEM_H_
#define TAVO_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status.h"
#include "platform/platform.h"

namespace tavo::platform {

// An exclusive lock on a target, held while the object lives.
class FileLock {
 public:
  virtual ~FileLock() = default;
  // Whether the lock is held: where it lives on the file itself, a missing file has none.
  virtual bool Holds() const = 0;
  // What taking the lock found and did that the user should hear of, one line each: a save that
  // a crash cut short and that was completed, a leftover kept under a name of its own.
  const std::vector<std::string>& notes() const { return notes_; }
  void AddNote(std::string note) { notes_.push_back(std::move(note)); }

 private:
  std::vector<std::string> notes_;
};

// What a new file holds, made as it is written: WriteTo hands it to `write` a chunk at a time,
// each chunk written before the next is made, so that the whole need never be held. `write`
// gives whether the chunk was written; where it was not, the content stops there. A save may
// write one content more than once (into a second file where the first could not be named), and
// each time it gives the same bytes. Where a content cannot be made whole, it gives why, and the
// file written is not put in place.
class FileContent {
 public:
  virtual ~FileContent() = default;
  virtual Status WriteTo(const std::function<bool(std::string_view)>& write) = 0;
};

// A content held in memory as pieces in order, which live as long as it: small pieces are
// written gathered in blocks of about a mebibyte, large ones as they are.
class HeldContent final : public FileContent {
 public:
  explicit HeldContent(std::span<const std::string_view> pieces) : pieces_(pieces) {}
  Status WriteTo(const std::function<bool(std::string_view)>& write) override;

 private:
  std::span<const std::string_view> pieces_;
};

class System {
 public:
  virtual ~System() = default;

  // Whether `path` names an existing file or directory (symbolic links followed).
  virtual bool PathExists(const char* path) = 0;

  // Reads the regular file at `path` into `sink`, front to back, a chunk at a time: which file
  // it is and its size first, then its bytes (FileBytes keeps them whole). A FIFO or a device is
  // refused, never waited on, and so is a file of more than `max_bytes`, before the sink is told
  // of it; a file that grows past the limit while it is read is refused there. Where it cannot
  // be read, the status's cause holds the system's words; where the sink stops it, the sink's.
  virtual Status ReadFile(const char* path, std::size_t max_bytes, FileSink& sink) = 0;

  // Replaces the file `path` leads to (through symbolic links) as a whole with `content`,
  // so that readers and a crash at any moment see the old content or the new, never a mix. The
  // new file keeps what the old one had: mode, owner where the process may keep it, extended
  // attributes and access control list. With `expected`, it is written only if the path still
  // leads to that file (kChanged otherwise). A file this process could not write where it stands
  // is not replaced. On failure the old file is as it was, and the cause holds the system's words,
  // or the content's where it could not be made.
  virtual Status ReplaceFile(const char* path, FileContent& content,
                             const FileIdentity* expected) = 0;

  // Makes the file `path` with `content` where nothing is there, and never replaces
  // anything: the content is written whole and flushed under a unique name in the folder, and
  // then given the name `path` in one step that fails where the name is taken (kExists; a
  // symbolic link there counts, also one that leads nowhere). The file gets what any new file
  // there gets (on POSIX the mode 0666 less the umask). The folder is not made: where it is
  // missing, or on any other failure, nothing is at `path` and the cause says why.
  virtual Status CreateFile(const char* path, FileContent& content) = 0;
  // How a line ends in a text file that the tool makes here: "\n", or "\r\n" on Windows.
  virtual std::string_view LineEnd() = 0;

  // An exclusive lock on the file `path` names, held while the object lives, so that runs on one
  // target take turns. Taking it waits for the run that holds it, and makes sure the path still
  // names the locked file. Where the lock lives on the file itself (POSIX), it holds nothing if
  // the file cannot be opened. Once it is taken, what a killed save of the target left is dealt
  // with (Windows: a whole new file that never took the target's place), and the lock's notes
  // say what was done.
  virtual std::unique_ptr<FileLock> LockTarget(const char* path) = 0;

  // Sets the process up once at its start: a write beyond a file-size limit, or to a closed pipe,
  // fails like any other write instead of ending the process.
  virtual void PrepareProcess() = 0;
  // The command line, argument 0 included, in UTF-8: on POSIX the bytes as given; on Windows
  // the wide command line, so that no name outside the code page turns into '?'.
  virtual std::vector<std::string> Arguments(int argc, char** argv) = 0;
  // The encodings the system converts itself.
  virtual const SystemEncodings& Encodings() = 0;

  // The value of the environment variable `name`, if it is set and not empty.
  virtual std::optional<std::string> Environment(const char* name) = 0;
  // The whole environment, as NAME=VALUE.
  virtual std::vector<std::string> EnvironmentVariables() = 0;

  // The full path of `program` on PATH, or empty.
  virtual std::string FindProgram(std::string_view program) = 0;
  // Whether `path` names a socket (a display server's, say).
  virtual bool IsSocket(const std::string& path) = 0;
  // Starts `path` with the argument vector `argv` (never through a shell) in `environment`, gives
  // it `input` on standard input, discards its standard output, and waits for it to end.
  virtual ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                                const std::vector<std::string>& environment,
                                std::string_view input) = 0;

  // The controlling terminal, when standard input is one.
  virtual std::unique_ptr<Terminal> OpenTerminal() = 0;
  // Writes `bytes` to standard error as far as it takes them; a closed pipe is no failure.
  virtual void WriteStandardError(std::string_view bytes) = 0;
  // Whether standard error is a terminal, where a person already sees what a window showed.
  virtual bool StandardErrorIsTerminal() = 0;
  // From now on, an interrupt (Ctrl-C), a hang-up or a termination ends the process at once with
  // `status`, and ends a program that RunProgram is waiting for with it.
  virtual void ExitWithStatusOnInterrupt(int status) = 0;

  // Where a window could reach a person. On Windows: whether the process's window station is
  // the visible one (WSF_VISIBLE) and its session's id, where session 0 holds services and the
  // custom actions of installers, whose windows nobody sees. Elsewhere a visible station and no
  // session: a display and a terminal decide there.
  virtual bool WindowStationVisible() = 0;
  virtual std::optional<unsigned long> SessionId() = 0;
};

// The system the process runs on.
System& RealSystem();

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_SYSTEM_H_
