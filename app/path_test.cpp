/*
 * Probes paths with stat and copies their bytes into strings; a null path gives false or nothing.
 */
#include "app/path_test.h"

#include <sys/stat.h>

namespace tavo {

bool PathExists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

std::optional<std::string> PathConverter::Convert(const char* path) const {
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

}  // namespace tavo
