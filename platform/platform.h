// The one way to the operating system: everything the tool needs of it, stated in intent. The
// build picks one implementation (files named *_posix.cpp here); nothing else in the product
// includes a header of the system, and no header carries its types. The calls below that
// System (system.h) also has go to RealSystem().
#ifndef TAVO_PLATFORM_PLATFORM_H_
#define TAVO_PLATFORM_PLATFORM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::platform {

class FileLock;

// Sets the process up once at its start: a write beyond a file-size limit, or to a closed pipe,
// fails like any other write instead of ending the process.
void PrepareProcess();

// The command line, argument 0 included, in UTF-8: here the bytes as given; on Windows the
// wide command line, so that no name outside the code page turns into '?'.
std::vector<std::string> Arguments(int argc, char** argv);

// The command-line argument `argument` as a path for the calls below; nothing if it cannot be
// one. Here paths are the bytes as given; a platform whose command line is in a code page
// converts them.
std::optional<std::string> PathFromArgument(const char* argument);

// Whether `path` names an existing file or directory (symbolic links followed).
bool PathExists(const char* path);

// Which file a path led to when it was read.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Reads the regular file at `path` whole; a FIFO or a device is refused, never waited on, and so
// is a file of more than `max_bytes`, before anything is allocated for it. False, with the
// system's words in `error`, if it cannot.
bool ReadFile(const char* path, std::size_t max_bytes, std::string& bytes, FileIdentity& identity,
              std::string& error);

enum class ReplaceResult { kDone, kFailed, kNotTheFileRead };

// Replaces the file `path` leads to (through symbolic links) as a whole with `pieces` in order, so
// that readers and a crash at any moment see the old content or the new, never a mix. The new file
// keeps what the old one had: mode, owner where the process may keep it, extended attributes
// and access control list. With `expected`, it is written only if the path still leads to that
// file (kNotTheFileRead otherwise). A file this process could not write where it stands is not
// replaced. On failure the old file is as it was, and `error` holds the system's words.
ReplaceResult ReplaceFile(const char* path, std::span<const std::string_view> pieces,
                          const FileIdentity* expected, std::string& error);
inline ReplaceResult ReplaceFile(const char* path, std::string_view bytes,
                                 const FileIdentity* expected, std::string& error) {
  return ReplaceFile(path, {&bytes, 1}, expected, error);
}

// An exclusive lock on the file `path` names, held while the object lives, so that runs on one
// target take turns. Taking it waits for the run that holds it, and makes sure the path still
// names the locked file. Where the lock lives on the file itself (POSIX), it holds nothing if
// the file cannot be opened.
class TargetLock {
 public:
  explicit TargetLock(const char* path);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  std::unique_ptr<FileLock> lock_;
};

// An encoding that the system converts itself (on Windows, one of its code pages), for the XML
// layer where its engine has no converter of its own.
struct SystemEncoding {
  const char* name;     // as an XML declaration names it
  const char* aliases;  // its other names, separated by spaces
  unsigned code_page;
  // Multibyte characters in the EUC form only (bytes from 0xA1 up, 0x8E first), where the code
  // page is a superset of the encoding that would read and write more.
  bool euc_form;
};

// The encodings the system converts: Windows's code pages; none here, where libxml2 has iconv.
std::span<const SystemEncoding> SystemEncodings();

struct Conversion {
  std::size_t read = 0;     // bytes of input, whole characters only
  std::size_t written = 0;  // bytes of output
  // Stopped at input that is no character of its encoding, or at a character that the other
  // encoding cannot hold.
  bool refused = false;
};

// Converts the start of `in` from `encoding` to UTF-8 (`to_utf8`) or from UTF-8 to `encoding`, as
// far as whole characters go and `out` has room: a character cut at the end of `in` is left for
// the next call, which starts with it. Never a substitute for a character.
Conversion ConvertSystemEncoding(const SystemEncoding& encoding, bool to_utf8, std::string_view in,
                                 std::span<char> out);

// The value of the environment variable `name`, if it is set and not empty.
std::optional<std::string> Environment(const char* name);
// The whole environment, as NAME=VALUE.
std::vector<std::string> EnvironmentVariables();

// The full path of `program` on PATH, or empty.
std::string FindProgram(std::string_view program);
// Whether `path` names a socket (a display server's, say).
bool IsSocket(const std::string& path);

struct ProgramRun {
  bool started = false;
  bool exited = false;  // ended by itself rather than by a signal
  int exit_code = 0;
  std::string errors;  // what it wrote to standard error (the start of it)
};

// Starts `path` with the argument vector `argv` (never through a shell) in `environment`, gives
// it `input` on standard input, discards its standard output, and waits for it to end.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::vector<std::string>& environment, std::string_view input);

// The controlling terminal, when standard input is one.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void Write(std::string_view text) = 0;
  // Waits until Enter is pressed (or the terminal goes away).
  virtual void WaitForEnter() = 0;
};
std::unique_ptr<Terminal> OpenTerminal();

// Writes `bytes` to standard error as far as it takes them; a closed pipe is no failure.
void WriteStandardError(std::string_view bytes);
// Whether standard error is a terminal, where a person already sees what a window showed.
bool StandardErrorIsTerminal();

// From now on, an interrupt (Ctrl-C), a hang-up or a termination ends the process at once with
// `status`.
void ExitWithStatusOnInterrupt(int status);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_PLATFORM_H_
