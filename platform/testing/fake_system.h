// An in-memory System for tests, as a test VFS is: files whose content survives a crash only once
// flushed, folders whose entries survive it only once the folder is flushed (POSIX) or at once
// (Windows), calls that fail on demand, a power cut at a chosen call, and the Windows rules that
// ReplaceFileW is not one step, that a rename over a file is (where the file system has it),
// that an open handle may keep a file from being replaced, and that a byte-range lock waits for
// the handle that holds it. The save and the lock run the real logic of the chosen platform
// (save_logic.h) on its calls.
#ifndef TAVO_PLATFORM_TESTING_FAKE_SYSTEM_H_
#define TAVO_PLATFORM_TESTING_FAKE_SYSTEM_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_operations.h"
#include "platform/system.h"

namespace tavo::platform {

class FakeSystem final : public System {
 public:
  enum class Flavor { kPosix, kWindows };
  // What a power cut does to the folders' entries that were never flushed (POSIX; on Windows
  // every change of a folder is on disk once its call returns).
  enum class Directories {
    kUnflushedLost,  // as of the folder's last flush
    kAllKept,        // as the file system's journal may have them: every change so far
  };

  explicit FakeSystem(Flavor flavor = Flavor::kPosix);
  ~FakeSystem() override;
  FakeSystem(const FakeSystem&) = delete;
  FakeSystem& operator=(const FakeSystem&) = delete;

  Flavor flavor() const { return flavor_; }

  // --- The files as a test sets them up: on disk at once, no call counted. Paths are absolute,
  // with '/' (a '\' counts as one too). -------------------------------------------------------
  void MakeDirectory(const std::string& path);
  void PutFile(const std::string& path, std::string_view bytes, std::uint32_t mode = 0644);
  // Another program writes `bytes` over the content of the file `path` leads to, in place: the
  // same file, with its new content on disk at once.
  void Rewrite(const std::string& path, std::string_view bytes);
  void MakeSymlink(const std::string& link, const std::string& target);
  void SetAttribute(const std::string& path, const std::string& name, const std::string& value);
  void SetOwner(const std::string& path, std::uint32_t owner, std::uint32_t group);
  // The process's effective user and group (1000 unless set; 0 may give files away).
  void SetProcessOwner(std::uint32_t owner, std::uint32_t group);
  // The process's umask (022 unless set), which the mode of a new file is made with.
  void SetUmask(std::uint32_t mask) { umask_ = mask; }
  // Whether the file system has unnamed temporary files (O_TMPFILE); it has unless told.
  void SetUnnamedTemporaries(bool available) { unnamed_temporaries_ = available; }
  // The most bytes one write takes (a busy disk gives short writes); 0: all of them.
  void SetLargestWrite(std::size_t bytes) { largest_write_ = bytes; }
  // The most bytes ReadFile hands over at a time, however much room it is given; 0: all of them.
  void SetLargestRead(std::size_t bytes) { largest_read_ = bytes; }
  // Windows: whether the file system renames over a file in one step (MoveFileExW with
  // MOVEFILE_REPLACE_EXISTING, as NTFS does); it does unless told. Where it does not, such a
  // move is refused and changes nothing.
  void SetOneStepReplace(bool available) { one_step_replace_ = available; }

  // --- What is there now. ----------------------------------------------------------------------
  // The content of the file `path` leads to, or nothing if it leads to none.
  std::optional<std::string> Content(const std::string& path) const;
  std::optional<std::uint32_t> Mode(const std::string& path) const;
  std::optional<std::string> Attribute(const std::string& path, const std::string& name) const;
  // The names in folder `dir`, sorted.
  std::vector<std::string> Names(const std::string& dir) const;
  // The same, less the empty lock files (.NAME.tavo-lock) that Windows locks leave beside their
  // targets; a lock file with anything in it stays among them.
  std::vector<std::string> NamesBesideLockFiles(const std::string& dir) const;

  // --- Faults. Calls are counted from 1 over the System's own calls, its terminal's and the file
  // calls of the save and lock logic; a Windows replace counts one call for each of its steps
  // ("Replace", "Replace:remove", "Replace:rename"). A Windows move is one step. -------------
  std::size_t CallCount() const { return calls_.size(); }
  const std::vector<std::string>& Calls() const { return calls_; }
  // How many calls named `name` were made (a test of code that must not touch files, say).
  std::size_t CallsNamed(std::string_view name) const;
  // Call number `number` fails with `text`, making no change.
  void FailCall(std::size_t number, std::string text, Status::Code error = Status::Code::kIoError);
  // Every call named `name` fails (a name before ':' stands for all its steps).
  void FailCallsNamed(std::string name, std::string text,
                      Status::Code error = Status::Code::kIoError);
  void ClearFaults();
  // The power goes at call `number` (or at the first call named `name`): that call and every one
  // after it fail and change nothing, until Reboot.
  void CutPowerAtCall(std::size_t number) { cut_at_ = number; }
  void CutPowerAtCallNamed(std::string name) { cut_at_name_ = std::move(name); }
  bool PowerIsOut() const { return power_out_; }
  // Back after the power cut, or as after a crash of the machine at this moment: what was not
  // flushed is lost, every handle, lock and mutex is gone, and the calls count from 1 again.
  void Reboot(Directories directories = Directories::kUnflushedLost);

  // --- Windows: another program holding the file open. Without `share_delete` the file can be
  // neither replaced nor deleted while it is held (a sharing violation). -----------------------
  FileHandle HoldOpen(const std::string& path, bool share_delete);
  void Release(FileHandle handle);
  // The program lets go of `handle` once the calls have slept `milliseconds` in all from now.
  void ReleaseAfterSleeping(FileHandle handle, unsigned milliseconds);
  // How long the calls have slept in all; no test sleeps for real.
  unsigned long long Slept() const { return slept_; }

  // While a lock is waited for: what the run that holds it does before it lets go (it must let
  // go, or the wait fails as the real one would never end). Called once for each wait.
  void WhileLockIsHeld(std::function<void()> holder_finishes) {
    while_lock_is_held_ = std::move(holder_finishes);
  }

  // Runs `runs` together, each on a thread of its own, as processes on one system: one at a time,
  // taking turns at the calls. Before each call, `switch_here` is given how many calls were made
  // so far, and says whether the next run goes on from there instead. A run that waits for a
  // lock that another holds lets the others go on until it is let go; where every run still
  // going waits, the waits fail, as real ones would never end. Returns once all have ended.
  void RunInTurns(const std::vector<std::function<void()>>& runs,
                  std::function<bool(std::size_t)> switch_here);

  // --- The rest of the system. -----------------------------------------------------------------
  void SetEnvironment(const std::string& name, const std::string& value);
  void ClearEnvironment() { environment_.clear(); }
  using Program = std::function<ProgramRun(const std::vector<std::string>& argv,
                                           const std::vector<std::string>& environment,
                                           std::string_view input)>;
  // A program on PATH: FindProgram(`name`) gives `path`, and RunProgram(`path`) runs `program`.
  void AddProgram(const std::string& name, const std::string& path, Program program);
  void AddSocket(const std::string& path) { sockets_.insert(path); }
  void SetStandardErrorIsTerminal(bool terminal) { standard_error_is_terminal_ = terminal; }
  // Whether standard input is a terminal that OpenTerminal gives (it is not unless told). What
  // is written on it ("WriteTerminal") and each wait for Enter ("WaitForEnter", which returns at
  // once, as if Enter were pressed) are calls that fail on demand as the others do.
  void SetTerminal(bool present) { has_terminal_ = present; }
  const std::string& TerminalScreen() const { return terminal_screen_; }
  std::size_t EntersWaited() const { return enters_waited_; }
  const std::string& StandardError() const { return standard_error_; }
  std::optional<int> InterruptStatus() const { return interrupt_status_; }
  // A window station as a service or an installer's custom action has it on Windows: hidden, or
  // in session `session`. By default visible, with no session, as on POSIX.
  void SetWindowStationVisible(bool visible) { window_station_visible_ = visible; }
  void SetSessionId(std::optional<unsigned long> session) { session_id_ = session; }

  // The file calls of each platform, as the logic sees them.
  PosixFileOperations& posix_calls();
  WindowsFileOperations& windows_calls();

  // System.
  bool PathExists(const char* path) override;
  Status ReadFile(const char* path, std::size_t max_bytes, FileSink& sink) override;
  Status ReplaceFile(const char* path, FileContent& content, const FileIdentity* expected) override;
  Status CreateFile(const char* path, FileContent& content) override;
  std::string_view LineEnd() override;
  std::unique_ptr<FileLock> LockTarget(const char* path) override;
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
  void PrepareProcess() override {}
  std::vector<std::string> Arguments(int argc, char** argv) override {
    return std::vector<std::string>(argv, argv + argc);
  }
  // The machine's own: a conversion holds no state to fake.
  const SystemEncodings& Encodings() override { return RealSystem().Encodings(); }
  bool WindowStationVisible() override;
  std::optional<unsigned long> SessionId() override;

 private:
  class PosixCalls;
  class WindowsCalls;
  class Screen;
  friend class PosixCalls;
  friend class WindowsCalls;
  friend class Screen;

  struct Inode {
    std::string data;
    std::string flushed_data;
    std::uint32_t mode = 0644;
    std::uint32_t flushed_mode = 0644;
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::map<std::string, std::string> attributes;
  };
  struct Entry {
    enum class Kind { kFile, kDirectory, kSymlink };
    Kind kind = Kind::kFile;
    std::uint64_t inode = 0;
    std::string link;  // where a symbolic link points
  };
  struct Handle {
    enum class Kind { kFile, kMutex };
    Kind kind = Kind::kFile;
    std::uint64_t inode = 0;
    bool share_delete = true;
    std::u16string mutex;
  };

  // The gate every call passes: counts the call `name`, and gives Ok where it may go on, or its
  // failure where it is made to fail or the power is out (and then it changes nothing). A call
  // that gives no Status goes on only past an Ok.
  Status Enter(std::string_view name);
  // A call through the gate: `made()`, or the gate's failure.
  template <typename Made>
  Status Call(std::string_view name, Made made) {
    Status entered = Enter(name);
    return entered.ok() ? made() : entered;
  }
  static std::unique_ptr<PosixFileOperations> NewPosixCalls(FakeSystem& fake);
  static std::unique_ptr<WindowsFileOperations> NewWindowsCalls(FakeSystem& fake);
  // The calls sleep: time passes for the programs that hold files open.
  void SleepFor(unsigned milliseconds);
  static std::string Normal(const std::string& path);
  static std::string Parent(const std::string& path);
  // `path` with symbolic links followed; itself if it leads nowhere.
  std::string Resolve(const std::string& path) const;
  const Entry* Find(const std::string& path) const;
  bool DirectoryExists(const std::string& path) const;
  std::uint64_t NewInode(std::uint32_t mode);
  // Puts `entry` at `path`, or removes what is there (nullopt), as a folder change.
  void SetEntry(const std::string& path, std::optional<Entry> entry);
  void FlushDirectory(const std::string& dir);
  // Windows: whether a handle other than `except` keeps the file at `path` from being
  // replaced or deleted.
  bool Held(const std::string& path, FileHandle except = kNoHandle) const;
  FileHandle NewHandle(Handle handle);
  Inode* InodeOf(FileHandle file);
  // The calls both platforms have alike.
  Status WriteTo(FileHandle file, std::string_view bytes, std::size_t& written);
  Status FlushFile(const std::string& call, FileHandle file);
  Status CloseFile(FileHandle file);
  // The exclusive lock of the open file `file` (flock on POSIX, LockFileEx on Windows), waited
  // for while another handle holds it; closing the handle or a power cut lets go.
  Status LockWholeFile(const std::string& call, FileHandle file);
  // Waits while `taken_by_another` holds, as long as the lock's holder takes to finish; false if
  // it never lets go.
  bool WaitFor(const std::function<bool()>& taken_by_another);
  // RunInTurns: gives the turn to the next run that has not ended and, unless this one has,
  // waits until it comes back.
  void PassTurn(std::unique_lock<std::mutex>& held);

  struct Turns {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t current = 0;
    std::vector<bool> ended;
    std::vector<bool> waiting;
    std::function<bool(std::size_t)> switch_here;
  };
  std::unique_ptr<Turns> turns_;

  Flavor flavor_;
  std::map<std::string, Entry> entries_;
  std::map<std::string, Entry> flushed_entries_;
  std::map<std::uint64_t, Inode> inodes_;
  std::map<FileHandle, Handle> handles_;
  std::map<std::uint64_t, FileHandle> file_locks_;
  std::map<std::u16string, FileHandle> mutex_holders_;
  std::uint64_t next_inode_ = 1;
  FileHandle next_handle_ = 3;
  std::uint64_t next_unique_ = 1;
  unsigned long long slept_ = 0;
  // Handles that other programs let go of once the calls have slept so long in all.
  std::vector<std::pair<FileHandle, unsigned long long>> releases_;
  std::uint32_t process_owner_ = 1000;
  std::uint32_t process_group_ = 1000;
  std::uint32_t umask_ = 022;
  bool unnamed_temporaries_ = true;
  std::size_t largest_write_ = 0;
  std::size_t largest_read_ = 0;
  bool one_step_replace_ = true;

  std::vector<std::string> calls_;
  struct Fault {
    std::size_t number = 0;  // 0: by name
    std::string name;
    std::string text;
    Status::Code error = Status::Code::kIoError;
  };
  std::vector<Fault> faults_;
  std::size_t cut_at_ = 0;
  std::string cut_at_name_;
  bool power_out_ = false;
  std::function<void()> while_lock_is_held_;

  std::map<std::string, std::string> environment_;
  std::map<std::string, std::string> program_paths_;
  std::map<std::string, Program> programs_;
  std::set<std::string> sockets_;
  std::string standard_error_;
  bool standard_error_is_terminal_ = false;
  bool has_terminal_ = false;
  std::string terminal_screen_;
  std::size_t enters_waited_ = 0;
  std::optional<int> interrupt_status_;
  bool window_station_visible_ = true;
  std::optional<unsigned long> session_id_;

  std::unique_ptr<PosixFileOperations> posix_calls_;
  std::unique_ptr<WindowsFileOperations> windows_calls_;
};

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_TESTING_FAKE_SYSTEM_H_
