// The platform seam on Windows: UTF-16 paths (also longer than MAX_PATH), the wide command line,
// and the real calls behind the save and the lock of save_logic.h (ReplaceFileW, a named mutex).
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
// The seam's ReplaceFile and CreateFile are not the system's, whose names windows.h makes macros.
#undef ReplaceFile
#undef CreateFile

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "platform/file_operations.h"
#include "platform/platform.h"
#include "platform/save_logic.h"
#include "platform/system.h"

namespace tavo::platform {
namespace {

// Converts in two passes, the first to measure and the second to fill. Malformed UTF-8 gives the
// same empty string as empty input, so callers that treat empty as an error cover both cases.
std::wstring Wide(std::string_view utf8) {
  // MultiByteToWideChar reports a length of zero as an error, so empty text is answered before the
  // call.
  if (utf8.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  return wide;
}

// The reverse of Wide, but more lenient: with no flags set, a lone surrogate becomes U+FFFD and
// the call still succeeds. A file name holding one therefore does not survive the way to UTF-8 and
// back.
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

// A path for the wide file calls: made absolute, and in the \\?\ form that lifts MAX_PATH. A
// path given in that form already, or in the device form \\.\ (\\.\C:\ProgramData\...), names
// the same file in the \\?\ form; a UNC path \\server\share\... becomes \\?\UNC\server\....
std::wstring SystemPath(const char* path) {
  // A null path is handled as an empty one, and both come back empty for the caller to refuse.
  const std::wstring wide = Wide(path != nullptr ? path : "");
  if (wide.empty()) return wide;
  // With no buffer the call returns the size including the terminator, and with one it returns the
  // length without it. For C:\a.txt that is 9 and then 8, so the resize below drops the
  // terminator.
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  full.resize(written);
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\.\\", 0) == 0) return L"\\\\?\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// `path` with its last part as the folder holds it: a path that names a file in another case
// (a case-insensitive file system finds it all the same) replaces it under its own name.
std::wstring StoredName(const std::wstring& path) {
  // Without a separator this is npos, and slash + 1 wraps to 0: the whole string is then the last
  // part and the prefix kept below is empty.
  const std::size_t slash = path.find_last_of(L"\\/");
  if (path.find_first_of(L"*?", slash + 1) != std::wstring::npos) return path;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path.c_str(), &found);
  // A file that does not exist yet keeps the name it was given.
  if (search == INVALID_HANDLE_VALUE) return path;
  FindClose(search);
  // If the folder holds ReadMe.txt, then C:\Docs\README.TXT becomes C:\Docs\ReadMe.txt. The
  // folders before the last part keep the spelling of the caller.
  return path.substr(0, slash + 1) + found.cFileName;
}

// Gives the system's message for the code without its closing period and line break, so that it
// can stand inside a longer message. A code with no message gives text such as "system error 5".
std::string SystemError(DWORD code) {
  wchar_t* message = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
  // pointer; LocalFree releases it and accepts the null left by a failure. IGNORE_INSERTS is
  // needed because no arguments are passed for placeholders such as %1.
  FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::wstring text = message != nullptr ? message : L"";
  LocalFree(message);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
    text.pop_back();
  }
  return text.empty() ? "system error " + std::to_string(code) : Narrow(text);
}

// A handle, closed when its owner goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~Handle() { Reset(); }
  // A copy would close the same handle a second time, when the number may already belong to
  // another object.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  // CreateFileW reports failure as INVALID_HANDLE_VALUE and other calls as null, so both count as
  // holding nothing.
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

// Reads the volume serial number and the file index, which together are the same for every path
// and hard link to one file. On false the cause is still in GetLastError for the caller.
bool HandleIdentity(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity.device = info.dwVolumeSerialNumber;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// WriteFile takes a 32-bit count and may write less than asked, so the text goes out in pieces of
// at most 1 GiB and each round drops what was really written. A successful write of zero bytes
// counts as failure, because the loop would otherwise not end.
bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// Set by ExitWithStatusOnInterrupt and read by the handler, which the system runs on a thread of
// its own.
volatile LONG interrupt_status = 1;

// The event is not looked at, so Ctrl+C, Ctrl+Break and closing the console all end the process
// with the same status. ExitProcess does not return; the return statement just completes the
// signature.
BOOL WINAPI ExitOnInterrupt(DWORD /*event*/) {
  ExitProcess(static_cast<UINT>(interrupt_status));
  return TRUE;
}

// Sorts system codes into the kinds a caller can branch on and keeps the system's own text as the
// message. A code not listed here becomes kIoError.
Status FromError(DWORD code) {
  Status::Code error = Status::Code::kIoError;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      error = Status::Code::kNotFound;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      error = Status::Code::kExists;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      error = Status::Code::kInUse;
      break;
    case ERROR_ACCESS_DENIED:
      error = Status::Code::kAccessDenied;
      break;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      error = Status::Code::kNotSupported;
      break;
    default:
      break;
  }
  return Status::Error(error, SystemError(code));
}

// Has to come straight after the failed call, since any other system call in between may overwrite
// the code.
Status LastError() { return FromError(GetLastError()); }

// These two casts carry the handle value through the seam's own type without taking ownership;
// whoever receives a FileHandle must still close it.
HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
FileHandle AsFileHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// The real calls behind the Windows save and lock (save_logic.h).
class WindowsFileCalls final : public WindowsFileOperations {
 public:
  Status TargetPath(const std::string& path, std::string& target) override {
    const std::wstring system = StoredName(SystemPath(path.c_str()));
    // Empty means a null or empty path or one that is not valid UTF-8; it is reported as an
    // invalid name.
    if (system.empty()) return FromError(ERROR_INVALID_NAME);
    target = Narrow(system);
    return Status::Ok();
  }
  Status IdentityOf(const std::string& path, FileIdentity& identity) override {
    // Access 0 asks for neither reading nor writing, so a file can be identified although this
    // process may not read it or another handle holds it without sharing.
    const Handle file(CreateFileW(Wide(path).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The status is built before the Handle's destructor runs, so closing the file cannot change
    // the error it reports.
    if (!file || !HandleIdentity(file.get(), identity)) return LastError();
    return Status::Ok();
  }
  Status CheckWritable(const std::string& path) override {
    // Looks at the read-only attribute alone, not at the access control list. A file that is
    // missing or cannot be queried passes, and a later call reports the real trouble.
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return FromError(ERROR_ACCESS_DENIED);
    }
    return Status::Ok();
  }
  bool Exists(const std::string& path) override {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  Status ListDirectory(const std::string& dir, std::vector<std::string>& names) override {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((Wide(dir) + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return LastError();
    // Cleared after the folder has opened, so a failure leaves the caller's list as it was.
    // FindFirstFileW has already filled the first entry, hence a loop that tests at its end.
    names.clear();
    do {
      const std::wstring_view name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(Narrow(name));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return Status::Ok();
  }
  Status CreateNew(const std::string& path, FileHandle& file) override {
    // CREATE_NEW makes the test for an existing file and the creation one step; an existing name
    // comes back as kExists. Sharing 0 keeps others from opening the file until Close.
    const HANDLE created = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE) return LastError();
    file = AsFileHandle(created);
    return Status::Ok();
  }
  Status Write(FileHandle file, std::string_view bytes, std::size_t& written) override {
    // One call writes at most 1 GiB and possibly less, so the caller has to go on from the count
    // in `written` until everything is out.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD done = 0;
    if (!WriteFile(AsHandle(file), bytes.data(), chunk, &done, nullptr)) return LastError();
    written = done;
    return Status::Ok();
  }
  Status Flush(FileHandle file) override {
    return FlushFileBuffers(AsHandle(file)) ? Status::Ok() : LastError();
  }
  Status Close(FileHandle file) override {
    return CloseHandle(AsHandle(file)) ? Status::Ok() : LastError();
  }
  Status CopyAccessControl(const std::string& from, const std::string& to) override {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The owner and the DACL point into the descriptor, which is therefore freed after both have
    // been applied. This call returns its error code directly, so GetLastError is not asked.
    const DWORD got = GetNamedSecurityInfoW(Wide(from).c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) return FromError(got);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // Entries inherited from the folder come again from the same folder.
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    std::wstring name = Wide(to);
    const DWORD set =
        SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance,
                              nullptr, nullptr, dacl, nullptr);
    // Only a process with the right to restore files may give a file away; others keep it.
    if (set == ERROR_SUCCESS && owner != nullptr) {
      SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr,
                            nullptr, nullptr);
    }
    LocalFree(descriptor);
    return set == ERROR_SUCCESS ? Status::Ok() : FromError(set);
  }
  Status CopyAttributes(const std::string& from, const std::string& to) override {
    const DWORD attributes = GetFileAttributesW(Wide(from).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    // The read-only flag is among those left behind: a file with read-only and archive (0x21)
    // passes on archive alone (0x20). When nothing remains, FILE_ATTRIBUTE_NORMAL stands for no
    // attributes.
    const DWORD kept = attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                     FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    return SetFileAttributesW(Wide(to).c_str(), kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL)
               ? Status::Ok()
               : LastError();
  }
  Status Replace(const std::string& replaced, const std::string& replacement) override {
    // ReplaceFileW needs an existing file to replace and carries that file's attributes and access
    // control over to the new content. No backup is kept, and failing to merge those properties
    // does not fail the replacement.
    return ReplaceFileW(Wide(replaced).c_str(), Wide(replacement).c_str(), nullptr,
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               ? Status::Ok()
               : LastError();
  }
  Status Move(const std::string& from, const std::string& to) override {
    // WRITE_THROUGH holds the return until the move has reached the disk. Without
    // MOVEFILE_COPY_ALLOWED a move to another volume fails instead of turning into a copy, which
    // could be seen half done.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return Status::Ok();
    }
    // Saved at once, because the probe below sets a new last error.
    const DWORD code = GetLastError();
    // A rename over a file that another handle holds without sharing its deletion is refused
    // as access denied; a handle asking to delete it tells that apart from a file this process
    // may not replace, since it meets the other handle as a sharing violation.
    if (code == ERROR_ACCESS_DENIED) {
      // The probe asks for the right to delete but deletes nothing; if it opens, it is closed
      // again and the first error is reported.
      const Handle probe(CreateFileW(Wide(to).c_str(), DELETE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!probe && GetLastError() == ERROR_SHARING_VIOLATION) {
        return FromError(ERROR_SHARING_VIOLATION);
      }
    }
    return FromError(code);
  }
  // Without the replace flag an existing target makes the move fail, which gives kExists instead
  // of overwriting a file that appeared in the meantime.
  Status MoveNew(const std::string& from, const std::string& to) override {
    return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? Status::Ok()
                                                                                     : LastError();
  }
  Status Delete(const std::string& path) override {
    return DeleteFileW(Wide(path).c_str()) ? Status::Ok() : LastError();
  }
  // Milliseconds since the system started. Calls within one timer tick return the same number, and
  // CreateNew refuses a name already taken.
  std::uint64_t UniqueNumber() override { return GetTickCount64(); }
  // The leading colons reach the system's function; without them the method would call itself.
  void Sleep(unsigned milliseconds) override { ::Sleep(milliseconds); }

  Status OpenLockFile(const std::string& path, FileHandle& file) override {
    // Read access is what LockFileEx needs; the sharing keeps the target's folder free for
    // every rename and deletion, this file's own included.
    const HANDLE opened = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return LastError();
    file = AsFileHandle(opened);
    return Status::Ok();
  }
  Status LockRange(FileHandle file) override {
    OVERLAPPED at = {};  // offset 0; a range past the end of a file may be locked
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the byte is free. The lock belongs to
    // the handle and goes when the handle is closed, also when the process dies.
    return LockFileEx(AsHandle(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) ? Status::Ok()
                                                                             : LastError();
  }

  // Builds one key for the different spellings of a path: the folder is resolved through links and
  // short names by asking the system for its final path, the last part is added, and everything is
  // put in lower case.
  std::u16string LockKey(const std::string& path) override {
    const std::wstring system = SystemPath(path.c_str());
    const std::size_t slash = system.find_last_of(L"\\/");
    const std::wstring dir = system.substr(0, slash);
    std::wstring canonical;
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder at all.
    const Handle folder(CreateFileW(dir.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (folder) {
      canonical.resize(32768);
      const DWORD length =
          GetFinalPathNameByHandleW(folder.get(), canonical.data(), 32768, FILE_NAME_NORMALIZED);
      // The call returns 0 on failure and the size it needs when the buffer is too small; both
      // empty the string, and the folder's path as written is used instead.
      canonical.resize(length > 0 && length < 32768 ? length : 0);
    }
    if (canonical.empty()) canonical = dir;
    canonical += L"\\" + system.substr(slash + 1);
    for (wchar_t& c : canonical) c = static_cast<wchar_t>(std::towlower(c));
    // wchar_t is 16 bits wide on Windows, so each unit is copied unchanged.
    return std::u16string(canonical.begin(), canonical.end());
  }
  Status OpenMutex(const std::u16string& name, FileHandle& mutex) override {
    // For tests only: with the mutex out of play, the lock file alone orders the runs.
    wchar_t off[2] = {};
    // A value that fits returns its length without the terminator, so 1 means exactly one
    // character. An unset variable returns 0 and "10" returns 3, the size it would need.
    if (GetEnvironmentVariableW(L"TAVO_TEST_NO_MUTEX", off, 2) == 1 && off[0] == L'1') {
      return Status::Error(Status::Code::kNotSupported, "TAVO_TEST_NO_MUTEX is set");
    }
    const std::wstring wide(name.begin(), name.end());
    // Opens the mutex if another process has already created one of this name. FALSE means that it
    // is not yet held, so WaitMutex must follow before it protects anything.
    const HANDLE opened = CreateMutexW(nullptr, FALSE, wide.c_str());
    if (opened == nullptr) return LastError();
    mutex = AsFileHandle(opened);
    return Status::Ok();
  }
  Status WaitMutex(FileHandle mutex) override {
    const DWORD waited = WaitForSingleObject(AsHandle(mutex), INFINITE);
    // A run that died holding it has released it: abandoned counts as taken.
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return Status::Ok();
    return LastError();
  }
  // Ends both the hold and the handle, so CloseMutex must not follow. Windows accepts the release
  // only from the thread that waited for the mutex.
  void ReleaseMutex(FileHandle mutex) override {
    ::ReleaseMutex(AsHandle(mutex));
    CloseHandle(AsHandle(mutex));
  }
  // For a mutex that was opened but is not held.
  void CloseMutex(FileHandle mutex) override { CloseHandle(AsHandle(mutex)); }
};

WindowsFileCalls& RealWindowsFileCalls() {
  static WindowsFileCalls calls;
  return calls;
}

// The system as it is.
class WindowsSystem final : public System {
 public:
  bool PathExists(const char* path) override;
  Status ReadFile(const char* path, std::size_t max_bytes, FileSink& sink) override;
  Status ReplaceFile(const char* path, FileContent& content,
                     const FileIdentity* expected) override {
    return ReplaceFileWithWindowsCalls(RealWindowsFileCalls(), path, content, expected);
  }
  Status CreateFile(const char* path, FileContent& content) override {
    return CreateFileWithWindowsCalls(RealWindowsFileCalls(), path, content);
  }
  std::string_view LineEnd() override { return "\r\n"; }
  std::unique_ptr<FileLock> LockTarget(const char* path) override {
    return LockTargetWithWindowsCalls(RealWindowsFileCalls(), path);
  }
  void PrepareProcess() override;
  std::vector<std::string> Arguments(int argc, char** argv) override;
  const SystemEncodings& Encodings() override;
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
  bool WindowStationVisible() override;
  std::optional<unsigned long> SessionId() override;
};

}  // namespace

// In text mode the C runtime would write every LF to stdout as CR LF.
void WindowsSystem::PrepareProcess() {
  // What --help and --version print ends lines with LF, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
}

// The argv of the C runtime is in the ANSI code page and loses characters outside it, so the wide
// command line is split again. The given argv serves only if that fails.
std::vector<std::string> WindowsSystem::Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  // The pointers and the strings are a single block, so one call frees them all.
  LocalFree(wide);
  return arguments;
}

bool WindowsSystem::PathExists(const char* path) {
  const std::wstring system = SystemPath(path);
  return !system.empty() && GetFileAttributesW(system.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Reads at most the size the file had when it was opened, handing the bytes to the sink in pieces.
// Start comes before the first Room, and each Room is followed by Filled with the count really
// read.
Status WindowsSystem::ReadFile(const char* path, std::size_t max_bytes, FileSink& sink) {
  const std::wstring system = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(system.c_str());
  // Asked first because CreateFileW refuses a folder with a plain access error, which would hide
  // the cause.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Status::IoError("Is a directory");
  }
  const Handle file(CreateFileW(system.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    return Status::IoError(SystemError(GetLastError()));
  }
  // Pipes, consoles and devices can be opened by name too, but have no file size to plan the
  // reading by.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Status::IoError("not a regular file");
  }
  LARGE_INTEGER size;
  FileIdentity identity;
  // Size and identity come from the open handle, so they describe the very file whose bytes
  // follow, even if the path is given to another file meanwhile.
  if (!GetFileSizeEx(file.get(), &size) || !HandleIdentity(file.get(), identity)) {
    return Status::IoError(SystemError(GetLastError()));
  }
  // The limit is inclusive: a file of exactly max_bytes is read.
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    return Status::IoError("File too large");
  }
  const std::size_t wanted = static_cast<std::size_t>(size.QuadPart);
  sink.Start(identity, wanted);
  std::size_t used = 0;
  while (used < wanted) {
    const std::span<char> room = sink.Room(std::min<std::size_t>(wanted - used, 1 << 30));
    DWORD read = 0;
    // The length of the room decides how much is read, so the sink may offer less than was asked
    // for.
    if (!::ReadFile(file.get(), room.data(), static_cast<DWORD>(room.size()), &read, nullptr)) {
      return Status::IoError(SystemError(GetLastError()));
    }
    // A file that has shrunk since its size was taken ends early without an error; the sink knows
    // the true length from the Filled calls.
    if (read == 0) break;
    used += read;
    if (Status filled = sink.Filled(read); !filled.ok()) return filled;
  }
  return Status::Ok();
}

namespace {

// Names as XML declarations and iconv give them; Shift_JIS is Windows's own (code page 932, where
// 0x5C is a backslash).
constexpr SystemEncoding kCodePages[] = {
    {"windows-1250", "CP1250 MS-EE", 1250, false},
    {"windows-1251", "CP1251 MS-CYRL", 1251, false},
    {"windows-1252", "CP1252 MS-ANSI", 1252, false},
    {"windows-1253", "CP1253 MS-GREEK", 1253, false},
    {"windows-1254", "CP1254 MS-TURK", 1254, false},
    {"windows-1255", "CP1255 MS-HEBR", 1255, false},
    {"windows-1256", "CP1256 MS-ARAB", 1256, false},
    {"windows-1257", "CP1257 WINBALTRIM", 1257, false},
    {"windows-1258", "CP1258", 1258, false},
    {"ISO-8859-1", "ISO8859-1 ISO_8859-1 LATIN1 L1 CP819 IBM819 ISO-IR-100 CSISOLATIN1", 28591,
     false},
    {"ISO-8859-2", "ISO8859-2 ISO_8859-2 LATIN2 L2 ISO-IR-101 CSISOLATIN2", 28592, false},
    {"ISO-8859-3", "ISO8859-3 ISO_8859-3 LATIN3 L3 ISO-IR-109 CSISOLATIN3", 28593, false},
    {"ISO-8859-4", "ISO8859-4 ISO_8859-4 LATIN4 L4 ISO-IR-110 CSISOLATIN4", 28594, false},
    {"ISO-8859-5", "ISO8859-5 ISO_8859-5 CYRILLIC ISO-IR-144 CSISOLATINCYRILLIC", 28595, false},
    {"ISO-8859-6", "ISO8859-6 ISO_8859-6 ARABIC ASMO-708 ECMA-114 ISO-IR-127", 28596, false},
    {"ISO-8859-7", "ISO8859-7 ISO_8859-7 GREEK GREEK8 ECMA-118 ELOT_928 ISO-IR-126", 28597, false},
    {"ISO-8859-8", "ISO8859-8 ISO_8859-8 HEBREW ISO-IR-138 CSISOLATINHEBREW", 28598, false},
    {"ISO-8859-9", "ISO8859-9 ISO_8859-9 LATIN5 L5 ISO-IR-148 CSISOLATIN5", 28599, false},
    {"ISO-8859-13", "ISO8859-13 ISO_8859-13 LATIN7 L7 ISO-IR-179", 28603, false},
    {"ISO-8859-15", "ISO8859-15 ISO_8859-15 LATIN-9 LATIN9 ISO-IR-203", 28605, false},
    {"Shift_JIS", "SHIFT-JIS SJIS MS_KANJI CSSHIFTJIS CP932 MS932 WINDOWS-31J", 932, false},
    {"EUC-JP", "EUCJP UJIS CSEUCPKDFMTJAPANESE", 20932, true},
    {"GBK", "CP936 MS936 WINDOWS-936", 936, false},
    {"GB2312", "EUC-CN EUCCN CSGB2312", 936, true},
    {"Big5", "BIG-5 BIG-FIVE BIGFIVE CN-BIG5 CSBIG5 CP950", 950, false},
    {"EUC-KR", "EUCKR CSEUCKR", 949, true},
    {"CP949", "UHC", 949, false},
    {"KOI8-R", "CSKOI8R", 20866, false},
    {"KOI8-U", "", 21866, false},
    // The names libxml2 looks for to read an EBCDIC declaration.
    {"IBM037", "CP037 EBCDIC-CP-US EBCDIC-CP-CA EBCDIC-CP-WT EBCDIC-CP-NL CSIBM037 EBCDIC IBM-037",
     37, false},
};

// Whether every multibyte character of `bytes` is in the EUC form: a byte below 0x80 is a
// character of its own, and the others come in pairs from 0xA1 up (0x8E first for the second set).
bool IsEucForm(std::string_view bytes) {
  // The bytes B0 A1 pass as a pair. 81 40 fails, since 40 is below A1, and so does a lead byte at
  // the very end with nothing after it.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) continue;
    const bool pair = i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xA1;
    if (!pair || (lead < 0xA1 && lead != 0x8E)) return false;
    ++i;
  }
  return true;
}

// Converts whole characters, through UTF-16: false where a byte sequence is no character of its
// encoding or a character has no form of its own in the other (no best fit, no default).
bool ConvertCharacters(const SystemEncoding& encoding, bool to_utf8, std::string_view in,
                       std::string& out) {
  const UINT from = to_utf8 ? encoding.code_page : CP_UTF8;
  const UINT to = to_utf8 ? CP_UTF8 : encoding.code_page;
  const int length = static_cast<int>(in.size());
  std::wstring wide(in.size(), L'\0');  // one unit at most for each byte here
  // Malformed input fails here instead of becoming replacement characters. Empty input fails as
  // well.
  const int units =
      MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), length, wide.data(), length);
  if (units <= 0) return false;
  // WideCharToMultiByte rejects this flag and the pointer to used_default when the target is
  // UTF-8, so both are left out there. For a code page, the flag keeps a similar-looking character
  // from being put in unnoticed.
  const DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* const check = to == CP_UTF8 ? nullptr : &used_default;
  const int bytes = WideCharToMultiByte(to, flags, wide.data(), units, nullptr, 0, nullptr, check);
  // The measuring pass already reports a default character, so `out` is still untouched when this
  // returns false.
  if (bytes <= 0 || used_default) return false;
  out.resize(static_cast<std::size_t>(bytes));
  WideCharToMultiByte(to, flags, wide.data(), units, out.data(), bytes, nullptr, check);
  // The check is made on the code page's side: the input when decoding, the output when encoding.
  // GBK and GB2312 share page 936, and this is what refuses 81 40 for GB2312 while GBK accepts it.
  // On false, `out` may be filled and must not be used.
  return !encoding.euc_form || IsEucForm(to_utf8 ? in : std::string_view(out));
}

// Windows's code pages, as MultiByteToWideChar and WideCharToMultiByte convert them.
class CodePages final : public SystemEncodings {
 public:
  std::span<const SystemEncoding> List() const override { return kCodePages; }
  Conversion Convert(const SystemEncoding& encoding, bool to_utf8, std::string_view in,
                     std::span<char> out) const override;
};

Conversion CodePages::Convert(const SystemEncoding& encoding, bool to_utf8, std::string_view in,
                              std::span<char> out) const {
  CPINFO info;
  // A code page that is not installed is refused with nothing read or written.
  if (!GetCPInfo(encoding.code_page, &info)) return Conversion{.refused = true};
  auto character_length = [&](unsigned char lead) -> std::size_t {
    // The length is judged from the first byte, just to cut pieces between characters; whether the
    // bytes are valid is found by ConvertCharacters. A stray UTF-8 continuation byte counts as 1
    // and fails there.
    if (to_utf8) return info.MaxCharSize > 1 && IsDBCSLeadByteEx(encoding.code_page, lead) ? 2 : 1;
    return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  };
  // Pieces of many characters at a time; one that fails is halved until the character that
  // stops the conversion is found.
  std::size_t limit = 4096;
  Conversion done;
  std::string converted;
  // Of ten characters with the seventh bad, the piece of 10 fails and the limit becomes 5. The
  // first 5 convert, the next 5 fail, then 2 fail, then the sixth converts alone and the seventh
  // is refused. The limit does not grow again within the call.
  while (done.read < in.size()) {
    std::size_t end = done.read;
    std::size_t count = 0;
    for (; count < limit && end < in.size(); ++count) {
      const std::size_t length = character_length(static_cast<unsigned char>(in[end]));
      // A character cut off by the end of the input is left out of the piece.
      if (end + length > in.size()) break;
      end += length;
    }
    // What is left is the start of one character. It stays unread and is not refused, so the
    // caller can supply it again with the bytes that follow.
    if (count == 0) break;
    const bool ok =
        ConvertCharacters(encoding, to_utf8, in.substr(done.read, end - done.read), converted);
    // A piece too large for the remaining room is halved just like a bad one, so the output is
    // filled up to the last whole character that fits.
    if (!ok || converted.size() > out.size() - done.written) {
      if (count > 1) {
        limit = count / 2;
        continue;
      }
      // Distinguishes the two ways a single character can stop the loop: refused for a bad one,
      // not refused when the output is full.
      done.refused = !ok;
      break;
    }
    std::copy(converted.begin(), converted.end(), out.begin() + done.written);
    done.written += converted.size();
    // Moved on after the copy, so `read` and `written` stand for the same characters wherever the
    // loop ends.
    done.read = end;
  }
  return done;
}

}  // namespace

const SystemEncodings& WindowsSystem::Encodings() {
  static const CodePages code_pages;
  return code_pages;
}

std::optional<std::string> WindowsSystem::Environment(const char* name) {
  const std::wstring wide = Wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  // The size includes the terminator: 0 is an unset variable and 1 an empty one, and both count as
  // absent. The value abc needs 4 here and writes 3 below.
  if (needed <= 1) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide.c_str(), value.data(), needed);
  value.resize(written);
  if (value.empty()) return std::nullopt;
  return Narrow(value);
}

std::vector<std::string> WindowsSystem::EnvironmentVariables() {
  std::vector<std::string> variables;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return variables;
  // The block is a row of terminated strings closed by an empty one, as in A=1, B=2 and then a
  // lone terminator. Each step goes over the string and its terminator.
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    variables.push_back(Narrow(entry));
  }
  FreeEnvironmentStringsW(block);
  return variables;
}

// Windows shows its messages in its own message box; no dialog program is started.
std::string WindowsSystem::FindProgram(std::string_view /*program*/) { return std::string(); }
bool WindowsSystem::IsSocket(const std::string& /*path*/) { return false; }
ProgramRun WindowsSystem::RunProgram(const std::string& /*path*/,
                                     const std::vector<std::string>& /*argv*/,
                                     const std::vector<std::string>& /*environment*/,
                                     std::string_view /*input*/) {
  // Nothing is run; the caller gets a default result.
  return ProgramRun();
}
// No terminal is offered here, so callers have to accept null.
std::unique_ptr<Terminal> WindowsSystem::OpenTerminal() { return nullptr; }

void WindowsSystem::WriteStandardError(std::string_view bytes) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  // A process without a console may have no error handle at all; the text is then dropped.
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds for a console and fails for a file or pipe. The console gets UTF-16,
  // so its code page does not matter, while redirected output gets the bytes unchanged.
  if (GetConsoleMode(error, &mode)) {
    const std::wstring wide = Wide(bytes);
    DWORD written = 0;
    WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteAll(error, bytes);
}

bool WindowsSystem::StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// Tells whether a window could be seen by a user: services normally run in a window station that
// is not visible. The handle is borrowed from the process and must not be closed.
bool WindowsSystem::WindowStationVisible() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags = {};
  // A station that cannot be asked about counts as visible: the message box then decides.
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr)) {
    return true;
  }
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

// Session 0 is a real session, so failure is reported as nullopt and not as a number.
std::optional<unsigned long> WindowsSystem::SessionId() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::nullopt;
  return session;
}

void WindowsSystem::ExitWithStatusOnInterrupt(int status) {
  // Stored before the handler is registered, so an interrupt arriving in between cannot end the
  // process with the initial status.
  interrupt_status = status;
  SetConsoleCtrlHandler(ExitOnInterrupt, TRUE);
}

// One object for the whole process, built at the first call, so it can be used from other static
// initialisers.
System& RealSystem() {
  static WindowsSystem system;
  return system;
}

}  // namespace tavo::platform
