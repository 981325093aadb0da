// Serialises runs on the same target database, so that two installers that edit it at once do
// not lose each other's changes.
#ifndef TAVO_APP_TARGET_LOCK_H_
#define TAVO_APP_TARGET_LOCK_H_

namespace tavo {

// An exclusive lock on the file `path` names, held while the object lives. Taking it waits for
// any other run that holds it, and makes sure that the path still names the locked file (a run
// that finished meanwhile has renamed a new file over it). Holds nothing if the file cannot be
// opened; loading it will then fail.
class TargetLock {
 public:
  explicit TargetLock(const char* path);
  ~TargetLock();
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tavo

#endif  // TAVO_APP_TARGET_LOCK_H_
