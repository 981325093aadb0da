// Whether a path names something that exists, and the form in which paths reach the XML layer.
#ifndef TAVO_APP_PATH_TEST_H_
#define TAVO_APP_PATH_TEST_H_

#include <optional>
#include <string>

namespace tavo {

// True when `path` names an existing file or directory (symbolic links followed).
bool PathExists(const char* path);

// Turns command-line paths into the text the XML layer takes. Paths are bytes here and pass
// unchanged; a platform whose command line is in a code page converts them.
class PathConverter {
 public:
  static PathConverter ForCurrentThread() { return PathConverter(); }
  // Nothing when the path cannot be converted.
  std::optional<std::string> Convert(const char* path) const;
};

}  // namespace tavo

#endif  // TAVO_APP_PATH_TEST_H_
