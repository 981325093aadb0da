// The real file calls of a POSIX system that a save and a target's lock make (file_operations.h).
// Every call is virtual, so that the tests against the real file system can put faults in.
#ifndef TAVO_PLATFORM_REPLACE_FILE_POSIX_H_
#define TAVO_PLATFORM_REPLACE_FILE_POSIX_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_operations.h"

namespace tavo::platform {

class PosixFileCalls : public PosixFileOperations {
 public:
  Status ResolvePath(const std::string& path, std::string& resolved) override;
  Status StatusOf(const std::string& path, bool follow_links, FileStatus& status) override;
  Status CheckWritable(const std::string& path) override;
  void ProcessOwner(std::uint32_t& owner, std::uint32_t& group) override;
  std::uint32_t CreationMode() override;
  Status ListDirectory(const std::string& dir, std::vector<std::string>& names) override;
  Status OpenTemporary(const std::string& dir, const std::string& prefix, bool unnamed,
                       FileHandle& file, std::string& named) override;
  Status Write(FileHandle file, std::string_view bytes, std::size_t& written) override;
  Status SetOwner(FileHandle file, std::uint32_t owner, std::uint32_t group) override;
  Status SetMode(FileHandle file, std::uint32_t mode) override;
  Status CopyAttributes(const std::string& from, FileHandle to) override;
  Status Sync(FileHandle file) override;
  Status Link(FileHandle file, const std::string& path) override;
  Status LinkName(const std::string& from, const std::string& to) override;
  Status Close(FileHandle file) override;
  Status Rename(const std::string& from, const std::string& to) override;
  Status Unlink(const std::string& path) override;
  Status SyncDirectory(const std::string& dir) override;
  Status OpenForLock(const std::string& path, FileHandle& file) override;
  Status LockExclusive(FileHandle file) override;
  Status IdentityOfHandle(FileHandle file, FileIdentity& identity) override;
};

// The calls as the system makes them, shared by the process (they hold no state).
PosixFileCalls& RealPosixFileCalls();

}  // namespace tavo::platform

#endif  // TAVO_PLATFORM_REPLACE_FILE_POSIX_H_
