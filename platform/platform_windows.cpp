// The platform seam on Windows: UTF-16 paths (also longer than MAX_PATH), the wide command line,
// a whole-file replace with ReplaceFileW, and a named mutex as the target's lock.
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>
// The seam's ReplaceFile is not the system's, whose name windows.h makes a macro.
#undef ReplaceFile

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>

#include "platform/platform.h"
#include "platform/write_pieces.h"

namespace tavo::platform {
namespace {

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
  if (length <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      wide.data(), length);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length,
                      nullptr, nullptr);
  return utf8;
}

// A path for the wide file calls: made absolute, and in the \\?\ form that lifts MAX_PATH.
std::wstring SystemPath(const char* path) {
  const std::wstring wide = Wide(path != nullptr ? path : "");
  if (wide.empty()) return wide;
  const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  full.resize(written);
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string SystemError(DWORD code) {
  wchar_t* message = nullptr;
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
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  void Reset(HANDLE handle = INVALID_HANDLE_VALUE) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

bool IdentityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

volatile LONG interrupt_status = 1;

BOOL WINAPI ExitOnInterrupt(DWORD /*event*/) {
  ExitProcess(static_cast<UINT>(interrupt_status));
  return TRUE;
}

std::uint64_t Fnv1a(std::wstring_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const wchar_t c : text) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

}  // namespace

void PrepareProcess() {
  // What --help and --version print ends lines with LF, as on every other platform.
  _setmode(_fileno(stdout), _O_BINARY);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> PathFromArgument(const char* argument) {
  if (argument == nullptr) return std::nullopt;
  return std::string(argument);
}

bool PathExists(const char* path) {
  const std::wstring system = SystemPath(path);
  return !system.empty() && GetFileAttributesW(system.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReadFile(const char* path, std::size_t max_bytes, std::string& bytes, FileIdentity& identity,
              std::string& error) {
  const std::wstring system = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(system.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "Is a directory";
    return false;
  }
  const Handle file(CreateFileW(system.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = SystemError(GetLastError());
    return false;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    error = "not a regular file";
    return false;
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || !IdentityOf(file.get(), identity)) {
    error = SystemError(GetLastError());
    return false;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > max_bytes) {
    error = "File too large";
    return false;
  }
  bytes.assign(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t used = 0;
  while (used < bytes.size()) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - used, 1 << 30));
    if (!::ReadFile(file.get(), bytes.data() + used, chunk, &read, nullptr)) {
      error = SystemError(GetLastError());
      return false;
    }
    if (read == 0) break;
    used += read;
  }
  bytes.resize(used);
  return true;
}

ReplaceResult ReplaceFile(const char* path, std::span<const std::string_view> pieces,
                          const FileIdentity* expected, std::string& error) {
  const std::wstring target = SystemPath(path);
  {
    // The file written is the one that was read; it is closed again before it is replaced,
    // since no handle may hold it open then.
    const Handle old(CreateFileW(target.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FileIdentity identity;
    if (!old || !IdentityOf(old.get(), identity)) {
      error = SystemError(GetLastError());
      return ReplaceResult::kFailed;
    }
    if (expected != nullptr &&
        (identity.device != expected->device || identity.inode != expected->inode)) {
      return ReplaceResult::kNotTheFileRead;
    }
  }
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    error = SystemError(ERROR_ACCESS_DENIED);
    return ReplaceResult::kFailed;
  }
  const std::size_t slash = target.find_last_of(L"\\/");
  const std::wstring dir = target.substr(0, slash);
  const std::wstring name = target.substr(slash + 1);
  std::wstring temporary;
  Handle file;
  for (int attempt = 0; attempt < 100 && !file; ++attempt) {
    wchar_t unique[16];
    std::swprintf(unique, 16, L"%06X",
                  static_cast<unsigned>((GetTickCount64() * 2654435761u + attempt) & 0xFFFFFF));
    temporary = dir + L"\\." + name + L".tavo-save-" + unique;
    file.Reset(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!file) {
    error = SystemError(GetLastError());
    return ReplaceResult::kFailed;
  }
  bool ok = WritePieces(pieces,
                        [&file](std::string_view block) { return WriteAll(file.get(), block); }) &&
            FlushFileBuffers(file.get());
  DWORD code = ok ? 0 : GetLastError();
  file.Reset();
  if (ok) {
    // ReplaceFileW keeps the target's attributes and access control list.
    ok = ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr) ||
         MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) code = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temporary.c_str());
    error = SystemError(code);
    return ReplaceResult::kFailed;
  }
  return ReplaceResult::kDone;
}

TargetLock::TargetLock(const char* path) {
  // Named after the target's folder as the system resolves it, and the file's name: the folder
  // is there also while another run replaces the file (a replace is not one step here).
  const std::wstring system = SystemPath(path);
  const std::size_t slash = system.find_last_of(L"\\/");
  const std::wstring dir = system.substr(0, slash);
  std::wstring canonical;
  const Handle folder(CreateFileW(dir.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (folder) {
    canonical.resize(32768);
    const DWORD length =
        GetFinalPathNameByHandleW(folder.get(), canonical.data(), 32768, FILE_NAME_NORMALIZED);
    canonical.resize(length > 0 && length < 32768 ? length : 0);
  }
  if (canonical.empty()) canonical = dir;
  canonical += L"\\" + system.substr(slash + 1);
  for (wchar_t& c : canonical) c = static_cast<wchar_t>(std::towlower(c));
  wchar_t name[64];
  std::swprintf(name, 64, L"tavo-projects-%016llx",
                static_cast<unsigned long long>(Fnv1a(canonical)));
  // Global, so that installers in other sessions see it, where this process may make one.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\") + name).c_str());
  if (mutex == nullptr)
    mutex = CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + name).c_str());
  if (mutex == nullptr) return;
  const DWORD waited = WaitForSingleObject(mutex, INFINITE);
  // A run that died holding it has released it: abandoned counts as taken.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(mutex);
}

TargetLock::~TargetLock() {
  if (handle_ == -1) return;
  HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

std::optional<std::string> Environment(const char* name) {
  const std::wstring wide = Wide(name);
  const DWORD needed = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (needed <= 1) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide.c_str(), value.data(), needed);
  value.resize(written);
  if (value.empty()) return std::nullopt;
  return Narrow(value);
}

std::vector<std::string> EnvironmentVariables() {
  std::vector<std::string> variables;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return variables;
  for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    variables.push_back(Narrow(entry));
  }
  FreeEnvironmentStringsW(block);
  return variables;
}

// Windows shows its messages in its own message box; no dialog program is started.
std::string FindProgram(std::string_view /*program*/) { return std::string(); }
bool IsSocket(const std::string& /*path*/) { return false; }
ProgramRun RunProgram(const std::string& /*path*/, const std::vector<std::string>& /*argv*/,
                      const std::vector<std::string>& /*environment*/, std::string_view /*input*/) {
  return ProgramRun();
}
std::unique_ptr<Terminal> OpenTerminal() { return nullptr; }

void WriteStandardError(std::string_view bytes) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) {
    const std::wstring wide = Wide(bytes);
    DWORD written = 0;
    WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  WriteAll(error, bytes);
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void ExitWithStatusOnInterrupt(int status) {
  interrupt_status = status;
  SetConsoleCtrlHandler(ExitOnInterrupt, TRUE);
}

}  // namespace tavo::platform
