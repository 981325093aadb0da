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
// over it in one step; the folder is flushed after. A failure gives the first call's that failed.
Status ReplaceFileWithPosixCalls(PosixFileOperations& calls, const char* path, FileContent& content,
                                 const FileIdentity* expected);

// The POSIX creation, as System::CreateFile promises: an unnamed file in the folder, written,
// given the mode of a new file and flushed, then linked to `path` (a named one, linked and
// removed again, where the file system lacks unnamed ones or /proc is missing); the folder is
// flushed after.
Status CreateFileWithPosixCalls(PosixFileOperations& calls, const char* path, FileContent& content);

// The POSIX lock: an advisory lock on the file itself, taken again on the file the path names
// after the wait if a save replaced it meanwhile. Holds nothing if the file cannot be opened.
// Once it holds, the temporaries that killed saves of the target left are removed.
std::unique_ptr<FileLock> LockTargetWithPosixCalls(PosixFileOperations& calls, const char* path);

// The Windows way: a new file beside the target, flushed, closed (no handle may be open on a file
// that is moved), given the target's access control list, owner (where the process may) and
// attributes, renamed to a ready name that records which file it replaces, and renamed over the
// target in one step (MoveFileExW). Where the file system refuses that, ReplaceFileW, which is
// not one step: a save cut short between its steps is completed by the next lock of the target.
Status ReplaceFileWithWindowsCalls(WindowsFileOperations& calls, const char* path,
                                   FileContent& content, const FileIdentity* expected);

// The Windows creation: a new file beside the target, written and flushed as a save's, then moved
// to the target's name with MoveFileExW without replacing.
Status CreateFileWithWindowsCalls(WindowsFileOperations& calls, const char* path,
                                  FileContent& content);

// The Windows lock: the exclusive byte-range lock of the lock file beside the target
// (.TARGET.tavo-lock, empty, made where it is missing and left there), which every process that
// opens the file sees, on this machine or on another over a file share, in any session and at any
// level of rights. It is taken after a named mutex, named after the target's folder and name,
// where the process may make one: runs of one session wait there first, and where the folder does
// not let the lock file be made, the mutex alone orders the runs that share it. Once it is taken,
// what killed saves left is dealt with, and never so that the only copy of a database is lost:
// where the target is missing, a ready file takes its place; beside the target, a ready file
// written to replace that very file goes, and any other is kept under a name of its own
// (.TARGET.tavo-recovered-...) that the lock's notes give; temporaries go.
std::unique_ptr<FileLock> LockTargetWithWindowsCalls(WindowsFileOperations& calls,
                                                     const char* path);

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_SAVE_LOGIC_H_
