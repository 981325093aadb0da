// The refusals that the fake's calls give, in the words of the system whose rules they follow.
// Internal to the fake.
#ifndef TAVO_PLATFORM_TESTING_FAKE_ERRORS_H_
#define TAVO_PLATFORM_TESTING_FAKE_ERRORS_H_

#include <cstdint>

#include "base/status.h"
#include "platform/testing/fake_system.h"

namespace tavo::platform::fake {

// The one device that the fake's files are on.
inline constexpr std::uint64_t kDevice = 1;

inline Status NotFound(FakeSystem::Flavor flavor) {
  return Status::Error(Status::Code::kNotFound, flavor == FakeSystem::Flavor::kWindows
                                                    ? "The system cannot find the file specified"
                                                    : "No such file or directory");
}

inline Status SharingViolation() {
  return Status::Error(
      Status::Code::kInUse,
      "The process cannot access the file because it is being used by another process");
}

inline Status BadHandle() { return Status::Error(Status::Code::kIoError, "Bad file descriptor"); }

}  // namespace tavo::platform::fake

#endif  // TAVO_PLATFORM_TESTING_FAKE_ERRORS_H_
