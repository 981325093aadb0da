// Serialises runs on the same target database, so that two installers that edit it at once do
// not lose each other's changes.
#ifndef TAVO_APP_TARGET_LOCK_H_
#define TAVO_APP_TARGET_LOCK_H_

namespace tavo {

// Takes an exclusive lock on the file `path` names, waiting for any other run that holds it, and
// makes sure that the path still names the locked file (a run that finished meanwhile has renamed
// a new file over it). Does nothing if the file cannot be opened; loading it will then fail.
// The lock is held by this process until ReleaseTargetLock, which every message window calls
// first, so that a window waiting for a person never blocks another run.
void LockTarget(const char* path);
void ReleaseTargetLock();

}  // namespace tavo

#endif  // TAVO_APP_TARGET_LOCK_H_
