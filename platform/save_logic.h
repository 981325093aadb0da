// How each platform replaces a file as a whole and locks a target, written once against its file
// calls (file_operations.h): the real systems run it on their own calls, the tests on the fake's,
// so that what a crash or a failing call leaves behind is tested for both platforms anywhere.
#ifndef TAVO_PLATFORM_SAVE_LOGIC_H_
#define TAVO_PLATFORM_SAVE_LOGIC_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_operations.h"
#include "platform/system.h"

namespace tavo::platform {

// The POSIX way, as System::ReplaceFile promises: a new file beside the one `path` leads to
// (through symbolic links), unnamed until it is whole where the file system allows, flushed,
// given the old file's mode, owner (where the process may) and extended attributes, and renamed
// over it in one step; the folder is flushed after. Files that a killed save of this target left
// are removed first. `error` holds the words of the first call that failed.
ReplaceResult ReplaceFileWithPosixCalls(PosixFileOperations& calls, const char* path,
                                        std::span<const std::string_view> pieces,
                                        const FileIdentity* expected, std::string& error);

// The POSIX creation, as System::CreateFile promises: an unnamed file in the folder, written,
// given the mode of a new file and flushed, then linked to `path` (a named one, linked and
// removed again, where the file system lacks unnamed ones or /proc is missing); the folder is
// flushed after.
CreateResult CreateFileWithPosixCalls(PosixFileOperations& calls, const char* path,
                                      std::span<const std::string_view> pieces, std::string& error);

// The POSIX lock: an advisory lock on the file itself, taken again on the file the path names
// after the wait if a save replaced it meanwhile. Holds nothing if the file cannot be opened.
std::unique_ptr<FileLock> LockTargetWithPosixCalls(PosixFileOperations& calls, const char* path);

// The Windows way: a new file beside the target, flushed, closed (no handle may be open on a
// file that is replaced), renamed to the one name that only a whole new file has, and put in
// the target's place with ReplaceFileW, or MoveFileExW where that fails. Neither call is one
// step: a save cut short between their steps is completed by the next lock or save of the
// target (RecoverInterruptedSave).
ReplaceResult ReplaceFileWithWindowsCalls(WindowsFileOperations& calls, const char* path,
                                          std::span<const std::string_view> pieces,
                                          const FileIdentity* expected, std::string& error);

// The Windows creation: a new file beside the target, written and flushed as a save's, then moved
// to the target's name with MoveFileExW without replacing.
CreateResult CreateFileWithWindowsCalls(WindowsFileOperations& calls, const char* path,
                                        std::span<const std::string_view> pieces,
                                        std::string& error);

// The Windows lock: a named mutex, named after the target's folder and name (the folder is there
// also while another run replaces the file). Once taken, a save of the target that a crash cut
// short is completed.
std::unique_ptr<FileLock> LockTargetWithWindowsCalls(WindowsFileOperations& calls,
                                                     const char* path);

// Where the target `target` (as TargetPath gives it) is missing and a whole new file waits under
// its ready name, that file takes its place; where the target is there, a ready file that never
// took its place is removed, and the target stays as it was.
void RecoverInterruptedSave(WindowsFileOperations& calls, const std::string& target);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_SAVE_LOGIC_H_
